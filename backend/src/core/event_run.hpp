#pragma once
// A run of like events (failed accepts, connections refused, bodies given up) is logged as a few lines
// with counts rather than a line for each: one client repeating a fault must not fill the log.
//
// The first event of a run is logged in full by its caller; later ones are only counted, and the count
// is logged as one line once `window` has passed since the run's last line (at the next event, or when
// the owner calls flush() from a timer), and when the run ends (end(): the fault is over, or flush()
// after a window without events). Safe to call from any thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace vyk {

class EventRun {
 public:
  using Clock = std::chrono::steady_clock;

  explicit EventRun(Clock::duration window) : window_(window) {}

  struct Step {
    bool first = false;           // the event opens a run: log it in full
    std::uint64_t summarised = 0;  // events to log now as one line with this count (0: nothing to log)
  };
  // Counts one event.
  Step add(Clock::time_point now = Clock::now()) {
    std::lock_guard lock(mutex_);
    if (!running_) {
      running_ = true;
      lastLine_ = now;
      lastEvent_ = now;
      counted_ = 0;
      return {true, 0};
    }
    lastEvent_ = now;
    ++counted_;
    if (now - lastLine_ < window_) return {};
    return {false, take(now)};
  }

  // Ends the run: answers the events counted since its last line (none when no run was open, or
  // nothing was counted).
  std::optional<std::uint64_t> end() {
    if (!running_.load(std::memory_order_relaxed)) return std::nullopt;  // the usual case, without the lock
    std::lock_guard lock(mutex_);
    if (!running_) return std::nullopt;
    running_ = false;
    return counted_;
  }

  // For runs without an event that ends them: logs what a window has counted, and ends a run that has
  // seen no event for a window. Answers the events to log now as one line (0: nothing to log).
  std::uint64_t flush(Clock::time_point now = Clock::now()) {
    std::lock_guard lock(mutex_);
    if (!running_) return 0;
    if (now - lastEvent_ >= window_) running_ = false;
    if (counted_ == 0 || (running_ && now - lastLine_ < window_)) return 0;
    return take(now);
  }

 private:
  std::uint64_t take(Clock::time_point now) {
    const std::uint64_t n = counted_;
    counted_ = 0;
    lastLine_ = now;
    return n;
  }

  const Clock::duration window_;
  mutable std::mutex mutex_;
  std::atomic<bool> running_ = false;
  std::uint64_t counted_ = 0;     // events since the run's last line
  Clock::time_point lastLine_;    // when the run's last line was logged
  Clock::time_point lastEvent_;
};

}  // namespace vyk
