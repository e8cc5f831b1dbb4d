/*
 * Implements EventRun, which folds repeated events into per-window counts under one mutex, and
 * LoggedRun, which turns its answers into spdlog lines. add() opens a run or, once a window has
 * passed, hands back the pending count before counting the new event. end() and flush() close or
 * drain a run. take() is the one place a line starts a new window and clears the named sources.
 */
#include "vyk/run_log.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace vyk {

EventRun::Step EventRun::add(std::string_view source, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  Step step;
  if (!running_) {
    running_ = true;
    lastLine_ = now;
    counted_ = 0;
    named_.clear();
  } else if (now - lastLine_ >= window_) {
    step.summarised = take(now);
  }
  lastEvent_ = now;
  // An empty source is a name like any other, so sourceless events name only the window's first
  // event.
  const bool known = std::find(named_.begin(), named_.end(), source) != named_.end();
  if (!known && named_.size() < namedPerWindow_) {
    named_.emplace_back(source);
    step.first = true;
  } else {
    ++counted_;
  }
  return step;
}

std::optional<std::uint64_t> EventRun::end(bool* wasOpen) {
  if (wasOpen) *wasOpen = false;
  // A fast path without the lock. running_ is checked again under the lock, since another thread
  // may end the run in between.
  if (!running_.load(std::memory_order_relaxed)) return std::nullopt;  // the usual case, without the lock
  std::lock_guard lock(mutex_);
  if (!running_) return std::nullopt;
  running_ = false;
  if (wasOpen) *wasOpen = true;
  const std::uint64_t n = counted_;
  counted_ = 0;
  named_.clear();
  // A run whose every event was named has nothing pending and answers no value, though wasOpen is
  // set.
  if (n == 0) return std::nullopt;
  return n;
}

std::uint64_t EventRun::flush(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (!running_) return 0;
  // A quiet run ends here. Its count is then due at once, without waiting for a window since the
  // last line. Example: a line at 60 s, then events at 75 s and 76 s: flush at 100 s answers 0,
  // flush at 136 s ends the run and answers 1.
  if (now - lastEvent_ >= window_) running_ = false;
  if (counted_ == 0 || (running_ && now - lastLine_ < window_)) return 0;
  return take(now);
}

std::uint64_t EventRun::take(Clock::time_point now) {
  const std::uint64_t n = counted_;
  counted_ = 0;
  lastLine_ = now;
  named_.clear();
  return n;
}

LoggedRun::LoggedRun(Level level, std::string counted, std::string prefix, EventRun::Clock::duration window)
    : run_(window), level_(level), counted_(std::move(counted)), prefix_(std::move(prefix)) {}

void LoggedRun::end() {
  if (const auto n = run_.end()) logCount(*n);
}

bool LoggedRun::endWith(std::string_view again) {
  bool wasOpen = false;
  const auto n = run_.end(&wasOpen);
  if (!wasOpen) return false;
  if (n) {
    // Appends the pending count to the recovery line in parentheses instead of logging it
    // separately.
    spdlog::info("{}{} ({} {} before)", prefix_, again, *n, counted_);
  } else {
    spdlog::info("{}{}", prefix_, again);
  }
  return true;
}

void LoggedRun::logCount(std::uint64_t n) const {
  if (n == 0) return;
  spdlog::log(level_ == Level::error ? spdlog::level::err : spdlog::level::warn, "{}{} {}", prefix_, n, counted_);
}

}  // namespace vyk
