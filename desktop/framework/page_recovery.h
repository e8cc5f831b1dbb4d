#pragma once

#include <chrono>
#include <deque>
#include <functional>

#include "platform/linux/web_process.h"

namespace vyk {

// What a window does once the web process behind its page has ended.
enum class RecoveryStep {
  none,     // the program ended it itself: nothing to recover
  reload,   // load the application's page again, in a new web process
  give_up,  // the page keeps bringing its process down: show a message in place of the page, for good
};

// Decides what follows the end of a window's web process. A crash or an exceeded memory limit reloads
// the page, unless the process has ended `limit` times within `span`: a page that brings its process
// down again and again would otherwise spin, so the window gives up and stays given up.
class PageRecovery {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PageRecovery(std::function<Clock::time_point()> now = Clock::now, int limit = 3,
                        Clock::duration span = std::chrono::minutes(1));

  RecoveryStep on_end(platform::WebProcessEnd end);

  int limit() const { return limit_; }
  Clock::duration span() const { return span_; }

 private:
  std::function<Clock::time_point()> now_;
  int limit_;
  Clock::duration span_;
  std::deque<Clock::time_point> recent_ends_;
  bool given_up_ = false;
};

}  // namespace vyk
