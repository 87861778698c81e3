/*
 * Tests the HPM and HPM2 formats: header parsing, the mapping between allele numbers and
 * one-character symbols, row-pair reading, the optional CONFIDENCE weight column, and the errors
 * that end the process. HPM rows hold integer tokens, while HPM2 rows hold single characters, with
 * or without blanks between them. Reading decides for each marker whether its alleles become
 * symbols ('S') or keep their numbers ('M'), and several tests write the result and read it back
 * to check that every allele survives. Expected sets are built with makeData and compared with
 * sameData.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "format_test_support.h"
#include "formats/hpm2_format.h"
#include "formats/hpm_format.h"

namespace {

const int X = MissingAllele;

// Weights are given in row order: entry i goes to individual i/2, haplotype i%2, so {0.5, 2.0}
// sets both haplotypes of the first individual. Allele frequencies are then recomputed, since they
// are derived after the weights change.
GenotypeData withWeights(GenotypeData data, const std::vector<double>& weights) {
    for (size_t i = 0; i < weights.size(); ++i)
        data.genotypes[i / 2].haplotypes[i % 2].weight = weights[i];
    data.updateAlleleFrequencies();
    return data;
}

// Gives the expected set the marker names its header lists.
GenotypeData named(GenotypeData data, const std::vector<std::string>& names) {
    data.markerNames = names;
    return data;
}

} // namespace

// Leading columns are Id and the reserved words Status and CONFIG_ID that follow it. Names then
// run until a reserved word. CONFIDENCE sets the flag only when it directly follows the names: "Id
// CONFIDENCE A B" counts it as a second leading column, and "Id A B Status C CONFIDENCE" stops at
// Status, dropping C. An empty or blank line still counts the Id column.
TEST(HpmHeader, LeadingColumnsNamesAndConfidence) {
    struct Case {
        const char* line;
        int leading;
        std::vector<std::string> names;
        bool confidence;
    } cases[] = {
        {"Id", 1, {}, false},
        {"", 1, {}, false},
        {" \t ", 1, {}, false},
        {"Id A B C", 1, {"A", "B", "C"}, false},
        {"Id\tStatus\tCONFIG_ID\tA B", 3, {"A", "B"}, false},
        {"Id A B CONFIDENCE", 1, {"A", "B"}, true},
        {"Id CONFIDENCE A B", 2, {"A", "B"}, false},
        {"Id A B Status C CONFIDENCE", 1, {"A", "B"}, false},
        {"Id Status CONFIDENCE", 3, {}, false},
        {"Id id status", 1, {"id", "status"}, false}, // reserved words are case-sensitive
    };
    for (const Case& c : cases) {
        HpmFormat format("unused");
        format.parseHeader(c.line);
        EXPECT_EQ(format.numLeadingColumns, c.leading) << c.line;
        EXPECT_EQ(format.data.markerNames, c.names) << c.line;
        EXPECT_EQ(format.data.numMarkers, static_cast<int>(c.names.size())) << c.line;
        EXPECT_EQ(format.hasConfidenceColumn, c.confidence) << c.line;
    }
}

// Alleles 1 to 9 map to their digits and 10 to 35 to 'A' to 'Z'. Anything else, including 0, 36
// and the missing value, is left as it is. In reverse, lower-case letters give the same numbers as
// capitals, and '0', '*' and the missing value stay unchanged.
TEST(HpmSymbols, MappingBothWays) {
    HpmFormat format("unused");
    struct Case {
        int allele, symbol;
    } toSymbol[] = {{1, '1'}, {9, '9'}, {10, 'A'}, {35, 'Z'}, {0, 0}, {36, 36}, {X, X}};
    for (const Case& c : toSymbol) {
        int value = c.allele;
        format.alleleToSymbol(value);
        EXPECT_EQ(value, c.symbol) << c.allele;
    }
    Case toAllele[] = {{1, '1'},  {9, '9'},   {10, 'A'},  {35, 'Z'}, {10, 'a'},
                       {35, 'z'}, {'0', '0'}, {'*', '*'}, {X, X}};
    for (const Case& c : toAllele) {
        int value = c.symbol;
        format.symbolToAllele(value);
        EXPECT_EQ(value, c.allele) << c.symbol;
    }
}

using HpmRead = FormatTest;

// In HPM the tokens 0, -1, ? and x are missing, and a number ends at its first non-digit, so "12x"
// reads as 12. Marker A, all missing, becomes a symbol marker. Marker B has three different
// alleles, 12, 3 and 4, and keeps its numbers. Each individual takes two rows and the first row's
// id, and a row with too few tokens leaves the rest missing.
TEST_F(HpmRead, ReaderCases) {
    struct Case {
        const char* what;
        const char* format;
        std::string text;
        GenotypeData expected;
    } cases[] = {
        {"integer tokens: 0, -1, ? and x missing, 12x is 12", "HPM",
         "Id A B\ng 0 12x\ng -1 3\nh ? 4\nh x 3\n",
         named(makeData("SM", {{"g", {X, 12}, {X, 3}}, {"h", {X, 4}, {X, 3}}}), {"A", "B"})},
        {"short rows give missing alleles, longer rows are cut", "HPM", "Id A B\ng 1\ng 2 1 7 8\n",
         named(makeData("SS", {{"g", {'1', X}, {'2', '1'}}}), {"A", "B"})},
        {"the second row's id is not used", "HPM", "Id A\nfirst 1\nsecond 2\n",
         named(makeData("S", {{"first", {'1'}, {'2'}}}), {"A"})},
        {"three alleles keep their numbers", "HPM", "Id A B\ng 10 1\ng 11 2\nh 12 1\nh 10 2\n",
         named(makeData("MS", {{"g", {10, '1'}, {11, '2'}}, {"h", {12, '1'}, {10, '2'}}}),
               {"A", "B"})},
        {"ten and eleven become A and B", "HPM", "Id A\ng 10\ng 11\n",
         named(makeData("S", {{"g", {'A'}, {'B'}}}), {"A"})},
        {"symbols with and without blanks", "HPM2", "Id A B C D\ng 1 a 0 *\ng 2A-?\n",
         named(makeData("SSSS", {{"g", {'1', 'A', X, '*'}, {'2', 'A', X, X}}}),
               {"A", "B", "C", "D"})},
        {"lower-case letters come back as capitals", "HPM2", "Id A\ng a\ng b\n",
         named(makeData("S", {{"g", {'A'}, {'B'}}}), {"A"})},
        {"a file without rows makes every marker a symbol marker", "HPM", "Id A B\n",
         named(makeData("SS", {}), {"A", "B"})},
        {"a header without markers", "HPM2", "\ng\ng\n", makeData("", {{"g", {}, {}}})},
        {"weights", "HPM", "Id A CONFIDENCE\ng 1 0.5\ng 2 2\n",
         withWeights(named(makeData("S", {{"g", {'1'}, {'2'}}}), {"A"}), {0.5, 2.0})},
        {"leading columns are passed over", "HPM", "Id Status CONFIG_ID A\ng 9 9 1\ng 9 9 2\n",
         named(makeData("S", {{"g", {'1'}, {'2'}}}), {"A"})},
    };
    for (const Case& c : cases) {
        // Each case is written to its own file and read with the named format.
        GenotypeData read = readAs(c.format, {writeFile("in", c.text)});
        EXPECT_TRUE(sameData(c.expected, read)) << c.what;
    }
}

// A marker becomes a symbol marker only when each of its alleles has a symbol of its own. The
// second case shows the edge: 35 maps to 'Z', but 36 has no symbol, so marker B keeps its numbers.
TEST_F(HpmRead, RecodesOnlyMarkersWhoseAllelesHaveSymbolsOfTheirOwn) {
    struct Case {
        const char* what;
        const char* format;
        std::string text;
        GenotypeData expected;
    } cases[] = {
        // 1 and 49 would both become '1'; 100 would become 'd', which stands for 13.
        {"alleles above 35 keep the marker's numbers", "HPM",
         "Id M1 M2\na 1 100\na 49 3\nb 49 100\nb 1 3\n",
         named(makeData("MM", {{"a", {1, 100}, {49, 3}}, {"b", {49, 100}, {1, 3}}}), {"M1", "M2"})},
        {"35 is the last symbol", "HPM", "Id A B\ng 35 36\ng 1 1\n",
         named(makeData("SM", {{"g", {'Z', 36}, {'1', 1}}}), {"A", "B"})},
        {"a marker of all missing alleles still becomes a symbol marker", "HPM",
         "Id A B\ng 0 1000\ng ? 1000\n",
         named(makeData("SM", {{"g", {X, 1000}, {X, 1000}}}), {"A", "B"})},
        {"HPM2 characters stay characters", "HPM2", "Id A\ng *\ng 1\n",
         named(makeData("S", {{"g", {'*'}, {'1'}}}), {"A"})},
    };
    for (const Case& c : cases) {
        GenotypeData read = readAs(c.format, {writeFile("in", c.text)});
        EXPECT_TRUE(sameData(c.expected, read)) << c.what;
        // Written and read again, every allele comes back as it was.
        writeAs(c.format, {path("out")}, read);
        EXPECT_TRUE(sameData(read, readAs(c.format, {path("out")}))) << c.what;
    }
}

// sample.hpm carries four weights in row order. In sample.hpm2, '*' stays a character on the
// second marker of y.
TEST_F(HpmRead, Fixtures) {
    GenotypeData hpm = withWeights(
        makeData("MSS", {{"a", {1, '2', 'A'}, {2, '2', 'B'}}, {"b", {1, X, 'B'}, {3, X, 'A'}}}),
        {0.5, 0.25, 1.0, 1e-3});
    EXPECT_TRUE(sameData(hpm, readAs("HPM", {fixture("sample.hpm")})));
    GenotypeData hpm2 = makeData(
        "MMSS", {{"x", {1, 2, 'A', X}, {2, 2, 'B', X}}, {"y", {1, '*', 'A', X}, {3, 1, 'A', '1'}}});
    EXPECT_TRUE(sameData(hpm2, readAs("HPM2", {fixture("sample.hpm2")})));
    for (const char* name : {"sample.hpm", "sample.hpm2"}) {
        std::string crlf = writeFile("crlf", withCrLf(readWholeFile(fixture(name))));
        const char* format = std::string(name) == "sample.hpm" ? "HPM" : "HPM2";
        // The CRLF copy must read the same, so a trailing '\r' never joins the last token.
        EXPECT_TRUE(sameData(readAs(format, {fixture(name)}), readAs(format, {crlf}))) << name;
    }
}

TEST_F(HpmRead, ErrorsEndTheProgram) {
    for (const char* format : {"HPM", "HPM2"}) {
        // "ID" is not the reserved "Id", so the header is refused.
        EXPECT_EXIT(readAs(format, {writeFile("bad", "ID A\ng 1\ng 1\n")}),
                    testing::ExitedWithCode(1), errorLine("Not a valid HPM file!"));
        EXPECT_EXIT(readAs(format, {writeFile("bad", "Id A\ng 1\ng 1\nh 1\n")}),
                    testing::ExitedWithCode(1), errorLine("Incorrect haplotype data in line 5!"));
        // A file that cannot be opened adds the system error text as a second line.
        EXPECT_EXIT(
            readAs(format, {path("missing")}), testing::ExitedWithCode(1),
            errorLine("Can not open file " + path("missing") + "!", "No such file or directory"));
    }
}

// The weight is the number at the start of the token after the alleles, and only where the
// header ends its names with "CONFIDENCE".
TEST_F(HpmRead, WeightsAboveZeroAreTaken) {
    // Only the number at the start of the token counts: "0.5x" reads 0.5, and "+.25 9" reads 0.25
    // with the later token ignored. Without a closing CONFIDENCE column every weight stays 1.0,
    // even when a row carries an extra 0.
    struct Case {
        const char* what;
        std::string text;
        double first, second;
    } cases[] = {
        {"integer, decimal and exponent", "Id A CONFIDENCE\ng 1 1\ng 2 1e-3\n", 1.0, 1e-3},
        {"the rest of the token is passed over", "Id A CONFIDENCE\ng 1 0.5x\ng 2 +.25 9\n", 0.5,
         0.25},
        {"without the column no weight is read", "Id A\ng 1\ng 2 0\n", 1.0, 1.0},
        {"CONFIDENCE as a leading column", "Id CONFIDENCE A\ng x 1\ng x 2\n", 1.0, 1.0},
        {"another reserved word ends the names", "Id A Status CONFIDENCE\ng 1\ng 2\n", 1.0, 1.0},
        {"a header without markers", "Id CONFIDENCE\ng\ng\n", 1.0, 1.0},
    };
    for (const char* format : {"HPM", "HPM2"}) {
        for (const Case& c : cases) {
            GenotypeData read = readAs(format, {writeFile("in", c.text)});
            ASSERT_EQ(read.numGenotypes, 1) << format << ": " << c.what;
            EXPECT_EQ(read.genotypes[0].haplotypes[0].weight, c.first) << format << ": " << c.what;
            EXPECT_EQ(read.genotypes[0].haplotypes[1].weight, c.second) << format << ": " << c.what;
        }
    }
}

// A haplotype of weight zero would have no share of the frequencies, and the engine no
// pattern for it.
TEST_F(HpmRead, RowsWithoutAWeightAboveZeroAreRefused) {
    struct Case {
        std::string text;
        std::string message; // up to " of FILE!"
    } cases[] = {
        {"Id\tStatus\tM1 M2 M3\tCONFIDENCE\na\t0\t2 2 1\nb\t0\t1 ? 1\t1\n",
         "Missing CONFIDENCE weight in line 2"},
        {"Id A B CONFIDENCE\ng 1 2 1\ng 2\n", "Missing CONFIDENCE weight in line 3"},
        {"Id A CONFIDENCE\ng 1 1\ng 2 1\nh 1 \t\r\nh 2 1\n", "Missing CONFIDENCE weight in line 4"},
        {"Id A CONFIDENCE\ng 1 abc\ng 2 1\n",
         "CONFIDENCE weight \"abc\" is not a number above zero in line 2"},
        {"Id A CONFIDENCE\ng 1 1\ng 2 0\n",
         "CONFIDENCE weight \"0\" is not a number above zero in line 3"},
        {"Id A CONFIDENCE\ng 1 1\ng 2 0.0e5\n",
         "CONFIDENCE weight \"0.0e5\" is not a number above zero in line 3"},
        {"Id A CONFIDENCE\ng 1 -0.5\ng 2 1\n",
         "CONFIDENCE weight \"-0.5\" is not a number above zero in line 2"},
        {"Id A CONFIDENCE\ng 1 nan\ng 2 1\n",
         "CONFIDENCE weight \"nan\" is not a number above zero in line 2"},
        {"Id A CONFIDENCE\ng 1 inf\ng 2 1\n",
         "CONFIDENCE weight \"inf\" is not a number above zero in line 2"},
        {"Id A CONFIDENCE\ng 1 1e999\ng 2 1\n",
         "CONFIDENCE weight \"1e999\" is not a number above zero in line 2"},
        {"Id A CONFIDENCE\ng 1 .\ng 2 1\n",
         "CONFIDENCE weight \".\" is not a number above zero in line 2"},
    };
    // Both formats share one weight rule, so each case runs under both.
    for (const char* format : {"HPM", "HPM2"}) {
        for (const Case& c : cases) {
            std::string file = writeFile("weights.hpm", c.text);
            EXPECT_EXIT(readAs(format, {file}), testing::ExitedWithCode(1),
                        errorLine(c.message + " of " + file + "!"))
                << format << ": " << c.message;
        }
    }
}

using HpmWrite = FormatTest;

// HPM writes symbols by their numbers ('A' as 10, 'z' as 35, like 'Z') and missing values as ? or
// -1, depending on the marker. HPM2 writes number 12 as 'C' and every missing allele as 0. Each
// row is an id, a tab, then alleles each followed by a blank.
TEST_F(HpmWrite, WritesTheLayoutByteForByte) {
    GenotypeData data =
        makeData("SMS", {{"g", {'1', 12, 'A'}, {X, X, 'z'}}, {"h", {'9', 3, '*'}, {'2', 1, X}}});
    writeAs("HPM", {path("out")}, data, ".reconstructed");
    // Symbols are written as their numbers, so that the integer reader takes them back.
    EXPECT_EQ(readFile("out.reconstructed"),
              "Id\tM1 M2 M3 \ng\t1 12 10 \ng\t? -1 35 \nh\t9 3 42 \nh\t2 1 ? \n");
    writeAs("HPM2", {path("out")}, data);
    EXPECT_EQ(readFile("out"), "Id\tM1 M2 M3 \ng\t1 C A \ng\t0 0 z \nh\t9 3 * \nh\t2 1 0 \n");
}

TEST_F(HpmWrite, WithoutMarkersRowsEndWithTheTab) {
    // The number of primary genotypes is set to 0, yet every row is still written; with no markers
    // a row is just the id and its tab.
    GenotypeData data = makeData("", {{"g", {}, {}}});
    data.numPrimaryGenotypes = 0; // written whole all the same
    writeAs("HPM", {path("out")}, data);
    EXPECT_EQ(readFile("out"), "Id\t\ng\t\ng\t\n");
}

// The weight column follows a tab, and each weight is written in exponent notation with six
// decimals; reading back restores the same weights.
TEST_F(HpmWrite, WithConfidenceAddsTheWeightColumn) {
    GenotypeData data = withWeights(makeData("S", {{"g", {'1'}, {'2'}}}), {0.5, 0.25});
    for (const char* name : {"HPM", "HPM2"}) {
        auto format = makeFormat(name, {path("out")});
        // Hpm2Format is also an HpmFormat, so one cast serves both names.
        static_cast<HpmFormat&>(*format).writeWithConfidence(data, "");
        EXPECT_EQ(readFile("out"),
                  "Id\tM1 \tCONFIDENCE\ng\t1 \t5.000000e-01\ng\t2 \t2.500000e-01\n");
        EXPECT_TRUE(sameData(data, readAs(name, {path("out")}))) << name;
    }
}

TEST_F(HpmWrite, FileErrorsEndTheProgram) {
    GenotypeData data = makeData("M", {{"a", {1}, {1}}});
    // The suffix is added to the path before opening, and the error names the full path.
    EXPECT_EXIT(writeAs("HPM2", {path("no/such")}, data, ".reconstructed"),
                testing::ExitedWithCode(1),
                errorLine("Can not open file " + path("no/such.reconstructed") + "!",
                          "No such file or directory"));
    EXPECT_EXIT(writeAs("HPM", {"/dev/full"}, data), testing::ExitedWithCode(1),
                errorLine("Can not write file /dev/full!", "No space left on device"));
}

// A row's first token is its name: a name that is not one token would take alleles with it.
TEST_F(HpmWrite, NamesThatAreNoTokenAreRefused) {
    // A name that is empty or holds a blank, a tab or '\r' is refused. It is set on the second
    // haplotype, so every row's name is checked, not only the first. The message names the
    // genotype g and the format.
    for (const char* format : {"HPM", "HPM2"}) {
        for (const std::string name : {"", "a b", "a\tb", "tail\r"}) {
            GenotypeData data = makeData("M", {{"g", {1}, {2}}});
            data.genotypes[0].haplotypes[1].name = name;
            EXPECT_EXIT(writeAs(format, {path("out")}, data), testing::ExitedWithCode(1),
                        errorLine("Can not write name \"" + name + "\" of genotype g in " + format +
                                  " format!"))
                << format << " [" << name << "]";
            // The check runs before the file is created, so a refused write leaves no file behind.
            EXPECT_FALSE(std::ifstream(path("out")).good()) << format << " [" << name << "]";
        }
    }
}
