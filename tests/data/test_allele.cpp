#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "data/haplotype.h"

namespace {

AlleleVector parse(const std::string& types, const std::string& text, int count,
                   size_t* consumed = nullptr) {
    Haplotype h;
    const char* end = h.parseAlleles(types, text.c_str(), count);
    if (consumed) *consumed = static_cast<size_t>(end - text.c_str());
    return h.alleles;
}

const int X = MissingAllele;

} // namespace

TEST(ParseAlleles, Table) {
    struct Case {
        std::string types, text;
        int count;
        AlleleVector expected;
    } cases[] = {
        {"MMMMMM", "12x 0 -3 ? abc +7", 0, {12, X, X, X, X, 7}},
        {"SSSS", "A?-9", 0, {65, X, X, 57}},
        {"SS", " A  B", 0, {65, 66}},
        {"SSSS", "ACGT", 0, {65, 67, 71, 84}},
        {"MS", "12A B", 0, {12, 66}},     // the integer token runs to the blank
        {"MMM", "1 2 3 4", 0, {1, 2, 3}}, // count 0: one per type character
        {"MMMM", "5", 3, {5, X, X}},      // short text fills with missing
        {"SSS", "A", 3, {65, X, X}},
        {"MM", "x12 12x", 0, {X, 12}},
        {"MM", "\t3\r\n4\n", 0, {3, 4}}, // all four separators
        {"S", "0", 0, {48}},
        {"S", "\xff", 0, {255}},                     // read as an unsigned byte
        {"M", "99999999999999999999", 0, {INT_MAX}}, // saturates
        {"M", "+", 0, {X}},
        {"", "1 2", 0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.types, c.text, c.count), c.expected) << "'" << c.text << "'";
}

TEST(ParseAlleles, ReturnsPositionAfterLastAllele) {
    size_t consumed = 0;
    parse("MM", "1 2 0.75", 2, &consumed);
    EXPECT_EQ(consumed, 3u); // the caller reads further columns from here
    parse("MMM", "5", 3, &consumed);
    EXPECT_EQ(consumed, 1u);
    parse("SSS", "A", 3, &consumed);
    EXPECT_EQ(consumed, 1u);
    parse("", "1 2", 0, &consumed);
    EXPECT_EQ(consumed, 0u);
}

TEST(ParseAllelesDeathTest, TypeStringShorterThanCount) {
    EXPECT_EXIT(parse("MMM", "1 2 3 4", 4), testing::ExitedWithCode(1),
                "^ERROR: Incomplete allele type information!\n$");
}

TEST(FormatAlleles, WithAndWithoutTypes) {
    Haplotype h;
    h.alleles = {7, X};
    std::string buffer = "old";
    EXPECT_EQ(h.formatAlleles("MS", buffer), "7 ? ");
    EXPECT_EQ(h.formatAlleles(buffer), "7 -1 ");
    h.alleles = {65, 321, X};
    EXPECT_EQ(h.formatAlleles("SSM", buffer), "A A -1 "); // low eight bits of 321
    h.alleles.clear();
    EXPECT_EQ(h.formatAlleles("MS", buffer), "");
}

TEST(FormatAlleles, RoundTripsThroughParse) {
    const std::string types = "MSMSM";
    Haplotype h;
    h.alleles = {1, 'C', X, X, 123456};
    std::string text;
    h.formatAlleles(types, text);
    EXPECT_EQ(parse(types, text, 0), h.alleles);
}

TEST(MatchesSegment, HaplotypeCases) {
    Haplotype h;
    h.alleles = {1, 2, X, 4};
    struct Case {
        AlleleVector pattern;
        int start, patternStart, length;
        bool expected;
    } cases[] = {
        {{1, 2}, 0, 0, 2, true},
        {{9, 2, 3}, 1, 1, 2, true},  // missing in the haplotype fits everything
        {{2, X, 5}, 1, 0, 3, false}, // 4 vs 5
        {{X, X}, 2, 0, 2, true},
        {{1}, 4, 0, 0, true},     // length 0 at the end is fine
        {{1}, 5, 0, 0, false},    // a start beyond the vectors is not
        {{1, 2}, 3, 0, 2, false}, // runs past the haplotype
        {{1, 2}, 0, 1, 2, false}, // runs past the pattern
    };
    for (const Case& c : cases)
        EXPECT_EQ(h.matchesSegment(c.pattern, c.start, c.patternStart, c.length), c.expected)
            << c.start << "," << c.patternStart << "," << c.length;
}
