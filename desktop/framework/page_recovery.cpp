/*
 * Counts unplanned web process ends in a sliding window and gives up for good once `limit` fall
 * within `span`.
 */
#include "framework/page_recovery.h"

#include <utility>

namespace vyk {

PageRecovery::PageRecovery(std::function<Clock::time_point()> now, int limit, Clock::duration span)
    : now_(std::move(now)), limit_(limit), span_(span) {}

RecoveryStep PageRecovery::on_end(platform::WebProcessEnd end) {
  if (end == platform::WebProcessEnd::ended_by_program || given_up_) return RecoveryStep::none;
  const Clock::time_point now = now_();
  while (!recent_ends_.empty() && now - recent_ends_.front() >= span_) recent_ends_.pop_front();
  recent_ends_.push_back(now);
  if (static_cast<int>(recent_ends_.size()) < limit_) return RecoveryStep::reload;
  given_up_ = true;
  return RecoveryStep::give_up;
}

}  // namespace vyk
