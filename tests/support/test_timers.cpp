/*
 * Checks the global timer table: each entry's id matches its index, a never-started timer reports
 * zero, and stopping records the wall-clock span of the last start only. Starting again resets the
 * reading, and reporting a running timer stops it first. At debug level 5 a start prints a line to
 * stderr, and long names are cut.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/log.h"
#include "support/timers.h"

namespace {

// Debug level 5 makes the report print; the level is restored before the captured text is read, so
// later tests see the old level.
std::string reportAtDebugLevel(int timer) {
    int saved = debugLevel;
    setDebugLevel(5);
    testing::internal::CaptureStderr();
    reportTimer(timer);
    setDebugLevel(saved);
    return testing::internal::GetCapturedStderr();
}

} // namespace

TEST(Timers, NumberedInArrayOrder) {
    for (int i = 0; i < TimerCount; ++i) EXPECT_EQ(timers[i].id, i);
}

TEST(Timers, NeverStartedReportsZero) {
    EXPECT_EQ(reportAtDebugLevel(9), "TIMER 9:  = 0.000000 seconds\n");
}

TEST(Timers, MeasuresWallClockAndOnlyTheLastSpan) {
    startTimer(7, "sleeping");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    stopTimer(7);
    double first = timers[7].elapsedSeconds;
    // After a 30 ms sleep the reading must be at least 0.029 seconds.
    EXPECT_GE(first, 0.029);
    EXPECT_LT(first, 5.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stopTimer(7); // a second stop adds nothing
    EXPECT_EQ(timers[7].elapsedSeconds, first);

    startTimer(7, "again"); // resets the reading
    EXPECT_EQ(timers[7].elapsedSeconds, 0.0);
    EXPECT_TRUE(timers[7].running);
    std::string line = reportAtDebugLevel(7); // stops a running timer first
    EXPECT_FALSE(timers[7].running);
    EXPECT_EQ(line.rfind("TIMER 7: again = ", 0), 0u) << line;
    // The new span has no sleep, so it should be shorter than the first.
    EXPECT_LT(timers[7].elapsedSeconds, first);
}

TEST(Timers, StartLineAtDebugLevelAndLongNamesCut) {
    int saved = debugLevel;
    setDebugLevel(5);
    testing::internal::CaptureStderr();
    startTimer(8, "Pattern search");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "TIMER 8: Pattern search ...\n");
    setDebugLevel(saved);

    std::string longName(200, 'x');
    startTimer(8, longName.c_str());
    // A 200-character name is kept as its first 79 characters.
    EXPECT_EQ(std::string(timers[8].name), std::string(79, 'x'));
    stopTimer(8);
}
