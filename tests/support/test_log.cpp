/*
 * Tests the log functions by capturing what they write to standard output and the error stream.
 * logAllAt sets a debug level, calls each log function once and puts the old level back, so one
 * case's level does not carry into the next. The death tests run in child processes where standard
 * output is fully buffered and shares the error stream's pipe. They check that a result line
 * written earlier still comes out before a later error-stream line, and that fatalError prints its
 * line and exits with code 1.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/log.h"

namespace {

struct Captured {
    std::string out, err;
};

// Calls every log function once with the same message at the given level.
Captured logAllAt(int level) {
    int saved = debugLevel;
    setDebugLevel(level);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    logError("e%d", 1);
    logWarning("w%s", "2");
    logMessage("m");
    logInfo("i");
    logProgress("p");
    logDebug("d");
    Captured c;
    c.out = testing::internal::GetCapturedStdout();
    c.err = testing::internal::GetCapturedStderr();
    setDebugLevel(saved);
    return c;
}

} // namespace

TEST(Log, StartsAtLevelThree) { EXPECT_EQ(debugLevel, 3); }

TEST(Log, LevelsStreamsPrefixesAndEndings) {
    // The progress line ends with trailing spaces and a carriage return instead of a newline, and
    // it appears only from level 4 on.
    const std::string progress = "p               \r";
    struct Case {
        int level;
        std::string out, err;
    } cases[] = {
        {0, "", ""},
        {1, "", "ERROR: e1\n"},
        {2, "", "ERROR: e1\nWARNING: w2\n"},
        {3, "m\n", "ERROR: e1\nWARNING: w2\n"},
        {4, "m\n", "ERROR: e1\nWARNING: w2\ni\n" + progress},
        {9, "m\n", "ERROR: e1\nWARNING: w2\ni\n" + progress + "d\n"},
    };
    for (const Case& c : cases) {
        Captured got = logAllAt(c.level);
        EXPECT_EQ(got.out, c.out) << "level " << c.level;
        EXPECT_EQ(got.err, c.err) << "level " << c.level;
    }
}

TEST(Log, OutsideTextIsNeverAFormat) {
    testing::internal::CaptureStderr();
    // The text is passed as an argument to "%s", so its percent signs must come out literally
    // instead of being read as conversions.
    logError("%s", "100% %s %n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: 100% %s %n\n");
}

TEST(LogDeathTest, FatalErrorPrintsAndExitsWithOne) {
    EXPECT_EXIT(fatalError("Bad %s at line %d!", "thing", 5), testing::ExitedWithCode(1),
                "^ERROR: Bad thing at line 5!\n$");
}

namespace {

// In a death test's child: standard output joins the error stream's pipe and is fully buffered,
// as when a log is taken with 2>&1.
void joinStreamsBuffered() {
    // Flushing first sends anything already buffered to the old standard output before the
    // descriptor is replaced.
    std::fflush(stdout);
    dup2(fileno(stderr), fileno(stdout));
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
}

[[noreturn]] void messageThenErrorStreamLine(void (*log)(const char*, ...)) {
    joinStreamsBuffered();
    // At level 5 logDebug prints too, so every case in the table writes its line.
    setDebugLevel(5);
    logMessage("result");
    // If the buffered "result" were not flushed before this line, exit would flush it afterwards,
    // and the expected pattern would fail.
    log("%s", "next");
    std::exit(0);
}

} // namespace

// A result line must come out before the error-stream line written after it.
TEST(LogDeathTest, ErrorStreamLinesFollowEarlierMessages) {
    struct Case {
        const char* name;
        void (*log)(const char*, ...);
        const char* expected;
    } cases[] = {
        {"error", logError, "^result\nERROR: next\n$"},
        {"warning", logWarning, "^result\nWARNING: next\n$"},
        {"info", logInfo, "^result\nnext\n$"},
        {"progress", logProgress, "^result\nnext               \r$"},
        {"debug", logDebug, "^result\nnext\n$"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(messageThenErrorStreamLine(c.log), testing::ExitedWithCode(0), c.expected)
            << c.name;
    }
}

TEST(LogDeathTest, FatalErrorFollowsEarlierMessages) {
    EXPECT_EXIT(
        {
            joinStreamsBuffered();
            logMessage("result");
            fatalError("%s", "stop");
        },
        testing::ExitedWithCode(1), "^result\nERROR: stop\n$");
}
