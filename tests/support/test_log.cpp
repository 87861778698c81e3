#include <gtest/gtest.h>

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
    logError("%s", "100% %s %n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: 100% %s %n\n");
}

TEST(LogDeathTest, FatalErrorPrintsAndExitsWithOne) {
    EXPECT_EXIT(fatalError("Bad %s at line %d!", "thing", 5), testing::ExitedWithCode(1),
                "^ERROR: Bad thing at line 5!\n$");
}
