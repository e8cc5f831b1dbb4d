// The run logic on its own clock: who is named, what is counted, and when counts are due.
#include <gtest/gtest.h>

#include <vyk/run_log.hpp>

using namespace vyk;
using namespace std::chrono_literals;

namespace {

const EventRun::Clock::time_point t0{};

struct Expected {
  bool first;
  std::uint64_t summarised;
};

void expectStep(const EventRun::Step& step, Expected expected, const char* what) {
  EXPECT_EQ(step.first, expected.first) << what;
  EXPECT_EQ(step.summarised, expected.summarised) << what;
}

}  // namespace

// Each source's first event in a window is named, however many events another source has had; the
// count of the others is due once a window has passed, and the window after it names everyone again.
TEST(EventRun, NamesEachSourcesFirstEventPerWindow) {
  EventRun run(60s);
  expectStep(run.add("127.0.0.1", t0), {true, 0}, "the run's first event");
  expectStep(run.add("127.0.0.1", t0 + 1s), {false, 0}, "the same source again");
  expectStep(run.add("127.0.0.1", t0 + 2s), {false, 0}, "the same source again");
  expectStep(run.add("127.0.0.2", t0 + 3s), {true, 0}, "another source's first event");
  expectStep(run.add("127.0.0.2", t0 + 4s), {false, 0}, "that source again");
  expectStep(run.add("127.0.0.1", t0 + 61s), {true, 3}, "a window later: the count is due, the source named again");
  expectStep(run.add("127.0.0.2", t0 + 62s), {true, 0}, "named again in the new window");
  expectStep(run.add("127.0.0.1", t0 + 63s), {false, 0}, "counted in the new window");
}

// Only so many sources are named per window; the rest are counted.
TEST(EventRun, NamesABoundedNumberOfSources) {
  EventRun run(60s, 3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(run.add("10.0.0." + std::to_string(i), t0).first) << i;
  for (int i = 3; i < 10; ++i) EXPECT_FALSE(run.add("10.0.0." + std::to_string(i), t0).first) << i;
  EXPECT_EQ(run.end(), std::optional<std::uint64_t>(7));
}

// end() answers what is pending, and no value at all when nothing is: no run was open, or every event
// of the run was named. Whether a run was open is told apart.
TEST(EventRun, EndAnswersOnlyWhatIsPending) {
  EventRun run(60s);
  bool wasOpen = true;
  EXPECT_EQ(run.end(&wasOpen), std::nullopt);
  EXPECT_FALSE(wasOpen);

  run.add({}, t0);
  EXPECT_EQ(run.end(&wasOpen), std::nullopt) << "a run of one event has nothing pending";
  EXPECT_TRUE(wasOpen);

  EXPECT_TRUE(run.add({}, t0 + 1s).first) << "an event after the end opens a new run";
  run.add({}, t0 + 2s);
  run.add({}, t0 + 3s);
  EXPECT_EQ(run.end(&wasOpen), std::optional<std::uint64_t>(2));
  EXPECT_EQ(run.end(&wasOpen), std::nullopt);
  EXPECT_FALSE(wasOpen) << "ended twice";

  // What a line has already logged is not pending any more.
  run.add({}, t0 + 10s);
  run.add({}, t0 + 11s);
  EXPECT_EQ(run.add({}, t0 + 80s).summarised, 1u) << "the event at 11 s; the one at 80 s is named";
  EXPECT_EQ(run.end(), std::nullopt);
}

// flush() logs a window's count when it is due, and ends a run that has had no event for a window.
TEST(EventRun, FlushLogsDueCountsAndEndsQuietRuns) {
  EventRun run(60s);
  EXPECT_EQ(run.flush(t0), 0u) << "no run";
  run.add("a", t0);
  run.add("a", t0 + 10s);
  run.add("a", t0 + 20s);
  EXPECT_EQ(run.flush(t0 + 30s), 0u) << "not due before a window has passed";
  EXPECT_EQ(run.flush(t0 + 60s), 2u);
  EXPECT_EQ(run.flush(t0 + 70s), 0u) << "counted once";
  EXPECT_TRUE(run.add("a", t0 + 75s).first) << "the line began a window, in which the source is named again";
  run.add("a", t0 + 76s);
  EXPECT_EQ(run.flush(t0 + 100s), 0u) << "not due: the window began with the last line";
  EXPECT_EQ(run.flush(t0 + 136s), 1u) << "a window without events ends the run with its count";
  EXPECT_TRUE(run.add("a", t0 + 137s).first) << "the run ended: the next event opens another";
}
