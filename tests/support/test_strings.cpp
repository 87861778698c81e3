#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "support/strings.h"

TEST(Strings, ReplaceAll) {
    struct Case {
        std::string text, search, replacement, expected;
    } cases[] = {
        {"a b  c", " ", "_", "a_b__c"}, {"abc", " ", "_", "abc"}, {"", " ", "_", ""},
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

// The readers' counts reject what lies outside int, their alleles and positions take the
// nearest int, and each reader goes on right after the characters the parser took.
TEST(Strings, ParseInt) {
    struct Case {
        const char* text;
        size_t taken;
        bool hasDigits, inRange;
        int value;
    } cases[] = {
        {"42 7", 2, true, true, 42},
        {"+5x", 2, true, true, 5},
        {"-0012", 5, true, true, -12},
        {"2147483647", 10, true, true, INT_MAX},
        {"2147483648", 10, true, false, INT_MAX},
        {"-2147483648", 11, true, true, INT_MIN},
        {"-2147483649", 11, true, false, INT_MIN},
        {"99999999999999999999", 20, true, false, INT_MAX},
        {"00000000000000000003", 20, true, true, 3},
        {"-", 1, false, true, 0},
        {"+-5", 1, false, true, 0},
        {"5-3", 1, true, true, 5},
        {" 5", 0, false, true, 0}, // white space is the caller's
        {"", 0, false, true, 0},
    };
    for (const Case& c : cases) {
        IntParser number;
        EXPECT_EQ(parseInt(c.text, number) - c.text, static_cast<long>(c.taken)) << c.text;
        EXPECT_EQ(number.hasDigits(), c.hasDigits) << c.text;
        EXPECT_EQ(number.inRange(), c.inRange) << c.text;
        EXPECT_EQ(number.value(), c.value) << c.text;
    }
}
