#pragma once
// Runs of like events (failed accepts, connections refused, bodies given up) are logged as a few lines
// with counts rather than a line for each: one client repeating a fault must not fill the log, nor hide
// another client's.
//
// The first event of each source (a peer address; sources are optional) in a window is logged in full,
// up to a bounded number of sources per window; the others are only counted. The count is logged as one
// line once `window` has passed since the run's last line (at the next event, or when the owner calls
// flush() from a timer), and when the run ends (end(): the fault is over or the program stops, or flush()
// after a window without events). Each line starts a new window, in which every source may be named
// again. Safe to call from any thread.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyk {

class EventRun {
 public:
  using Clock = std::chrono::steady_clock;
  // Sources named in full per window: enough to see who is at fault, too few to flood the log.
  static constexpr std::size_t kNamedPerWindow = 20;

  explicit EventRun(Clock::duration window, std::size_t namedPerWindow = kNamedPerWindow)
      : window_(window), namedPerWindow_(namedPerWindow) {}

  struct Step {
    bool first = false;            // log the event in full: it opens the run, or is its source's first
    std::uint64_t summarised = 0;  // events to log now as one line with this count (0: nothing to log)
  };
  // Counts one event of `source` (empty for events without one).
  Step add(std::string_view source = {}, Clock::time_point now = Clock::now());

  // Ends the run: answers the events counted since its last line, none when nothing is pending (no run
  // was open, or nothing was counted). `wasOpen`, when given, tells whether a run was open.
  std::optional<std::uint64_t> end(bool* wasOpen = nullptr);

  // For runs without an event that ends them: answers what a window has counted, to log now as one line
  // (0: nothing to log), and ends a run that has seen no event for a window.
  std::uint64_t flush(Clock::time_point now = Clock::now());

 private:
  std::uint64_t take(Clock::time_point now);

  const Clock::duration window_;
  const std::size_t namedPerWindow_;
  std::mutex mutex_;
  std::atomic<bool> running_ = false;
  std::uint64_t counted_ = 0;        // events since the run's last line
  Clock::time_point lastLine_;       // when the run's last line was logged (its window began)
  Clock::time_point lastEvent_;
  std::vector<std::string> named_;   // sources named in full in this window
};

// An EventRun and the lines it logs: "<prefix><count> <counted>", e.g. "3 more accepts failed".
class LoggedRun {
 public:
  enum class Level { warn, error };
  LoggedRun(Level level, std::string counted, std::string prefix = {},
            EventRun::Clock::duration window = std::chrono::minutes(1));

  // Counts an event of `source`; `logFirst()` logs it in full when the run names it.
  template <class LogFirst>
  void add(std::string_view source, LogFirst&& logFirst) {
    const auto step = run_.add(source);
    if (step.first) logFirst();
    logCount(step.summarised);
  }
  void flush() { logCount(run_.flush()); }
  // Ends the run, logging what it has counted since its last line.
  void end();
  // Ends the run as its fault is over: when one was open, logs `again` at level info, with the count of
  // the events not yet logged, and answers true.
  bool endWith(std::string_view again);

 private:
  void logCount(std::uint64_t n) const;

  EventRun run_;
  const Level level_;
  const std::string counted_;
  const std::string prefix_;
};

}  // namespace vyk
