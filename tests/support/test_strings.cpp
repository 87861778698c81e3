#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "support/strings.h"

TEST(Strings, ReplaceAll) {
    struct Case {
        std::string text, search, replacement, expected;
    } cases[] = {
        {"a b  c", " ", "_", "a_b__c"},
        {"abc", " ", "_", "abc"},
        {"", " ", "_", ""},
        {"aa", "a", "aa", "aaaa"}, // inserted text is not searched again
        {" x ", " ", "", "x"},
    };
    for (Case c : cases) {
        replaceAll(c.text, c.search, c.replacement);
        EXPECT_EQ(c.text, c.expected);
    }
}

TEST(Strings, IntToString) {
    EXPECT_EQ(intToString(0), "0");
    EXPECT_EQ(intToString(7), "7");
    EXPECT_EQ(intToString(-12), "-12");
    EXPECT_EQ(intToString(1000), "1000");
    EXPECT_EQ(intToString(INT_MAX), "2147483647");
    EXPECT_EQ(intToString(INT_MIN), "-2147483648");
}
