/*
 * Tests reading and writing PHASE files. A file holds the counts of individuals and markers, an
 * optional P line of positions, a line of allele types, then an id line and two haplotype lines
 * for each individual. The reader cases show which layouts are tolerated. The error cases show
 * that bad counts or types, and an early end of file, exit with code 1. The writer tests compare
 * exact bytes, including '#' on ids, '_' for blanks, and all genotypes written.
 */
#include <gtest/gtest.h>

#include "format_test_support.h"
#include "formats/phase_format.h"

namespace {

const int X = MissingAllele;

// Replaces the expected positions; the reader fills positions the P line lacks with 0.
GenotypeData withPositions(GenotypeData data, const std::vector<int>& positions) {
    data.markerPositions = positions;
    return data;
}

} // namespace

using PhaseRead = FormatTest;

TEST_F(PhaseRead, ReaderCases) {
    GenotypeData twoByThree =
        makeData("MMM", {{"a", {1, 2, 3}, {3, 2, 1}}, {"b", {1, 1, 1}, {X, X, 2}}});
    // "-" and "?" are missing alleles, as b's second haplotype shows.
    const std::string body = "a\n1 2 3\n3 2 1\nb\n1 1 1\n- ? 2\n";
    struct Case {
        const char* what;
        std::string text;
        GenotypeData expected;
    } cases[] = {
        {"counts on one line", "2 3\nMMM\n" + body, twoByThree},
        {"counts on two lines", "2\n3\nMMM\n" + body, twoByThree},
        {"empty lines after the counts", "2\n\n3\n\n\n  MMM\n" + body, twoByThree},
        {"types with blanks", "2 3\nM M  M\n" + body, twoByThree},
        {"types beyond the last marker", "2 3\nMMMSS\n" + body, twoByThree},
        {"positions, fewer than markers", "2 3\nP 100 200\nMMM\n" + body,
         withPositions(twoByThree, {100, 200, 0})},
        {"positions after any P token, extra ignored", "2 3\n Pos -5 x7 30 40\nMMM\n" + body,
         withPositions(twoByThree, {-5, 0, 30})},
        {"allele-type line after positions may begin with P", "1 2\nP 1 2\nPS\nid\n1 A\n2 C\n",
         withPositions(makeData("PS", {{"id", {1, 'A'}, {2, 'C'}}}), {1, 2})},
        {"ids: first token, # kept, empty id", "3 1\nS\nSample 1\nA\nC\n#7\nA\nA\n\n?\nG\n",
         makeData("S", {{"Sample", {'A'}, {'C'}}, {"#7", {'A'}, {'A'}}, {"", {X}, {'G'}}})},
        {"short haplotype lines are completed with missing alleles", "1 3\nSMS\nid\nA\n\n",
         makeData("SMS", {{"id", {'A', X, X}, {X, X, X}}})},
        {"lines after the last individual are not read", "1 1\nM\ni\n4\n5\nrest\nof file\n",
         makeData("M", {{"i", {4}, {5}}})},
    };
    for (const Case& c : cases) {
        GenotypeData read = readAs("PHASE", {writeFile("in.phase", c.text)});
        EXPECT_TRUE(sameData(c.expected, read)) << c.what;
    }
}

// Missing alleles are left out of the allele table: marker 2 has four known alleles, two each of 3
// and 12, so allele 3 has frequency 0.5.
TEST_F(PhaseRead, FixtureHoldsEveryLineKind) {
    GenotypeData expected =
        withPositions(makeData("SMMS", {{"id1", {'A', 1, 12, 'C'}, {'G', 2, X, X}},
                                        {"#7", {'A', 1, 3, 'C'}, {'A', 1, 12, 'C'}},
                                        {"", {X, 2, 3, 'T'}, {'A', X, X, 'T'}}}),
                      {100, 200, 300, 400});
    GenotypeData read = readAs("PHASE", {fixture("sample.phase")});
    EXPECT_TRUE(sameData(expected, read));
    ASSERT_EQ(read.alleleTables[2].size(), 2u);
    EXPECT_EQ(read.alleleTables[2][0].allele, 3);
    EXPECT_DOUBLE_EQ(read.alleleTables[2][0].frequency, 0.5);
}

TEST_F(PhaseRead, CrLfLineEndsReadTheSame) {
    std::string crlf = writeFile("crlf.phase", withCrLf(readWholeFile(fixture("sample.phase"))));
    EXPECT_TRUE(sameData(readAs("PHASE", {fixture("sample.phase")}), readAs("PHASE", {crlf})));
}

// Each haplotype line holds 150000 tokens "3 " and 150000 tokens "12 ", 750000 characters in all.
// The last allele, k = 299999, is 12. The lines must also survive a write and a second read.
TEST_F(PhaseRead, LinesLongerThanTheOldBufferReadWhole) {
    const int numMarkers = 300000; // every line well beyond 409600 characters
    std::string types(numMarkers, 'M'), alleles;
    for (int k = 0; k < numMarkers; ++k) alleles += k % 2 ? "12 " : "3 ";
    std::string text = "2 " + std::to_string(numMarkers) + "\n" + types + "\n";
    text += "first\n" + alleles + "\n" + alleles + "\nsecond\n" + alleles + "\n" + alleles + "\n";
    GenotypeData read = readAs("PHASE", {writeFile("long.phase", text)});
    ASSERT_EQ(read.numGenotypes, 2);
    ASSERT_EQ(read.numMarkers, numMarkers);
    EXPECT_EQ(read.genotypes[1].id, "second");
    EXPECT_EQ(read.genotypes[1].haplotypes[1].alleles[numMarkers - 1], 12);
    writeAs("PHASE", {path("long.out")}, read);
    EXPECT_TRUE(sameData(read, readAs("PHASE", {path("long.out")})));
}

// Zero individuals, a negative marker count, text, a lone count and a count too large for its type
// all give "Invalid file type". A type line shorter than the marker count is incomplete. A file
// that ends before the type line, or before every individual is read, reports its end, even when
// the count far exceeds the rows present.
TEST_F(PhaseRead, ErrorsEndTheProgram) {
    struct Case {
        const char* text;
        const char* message; // "%s" stands for the file's name
    } cases[] = {
        {"0 3\nMMM\n", "Invalid file type!"},
        {"2 -1\nMMM\n", "Invalid file type!"},
        {"x\n", "Invalid file type!"},
        {"2\n", "Invalid file type!"},
        {"99999999999 1\nM\n", "Invalid file type!"},
        {"1 3\nSM\n", "Incomplete allele type information!"},
        {"1 3\nP 1 2 3\n", "Unexpected end of file %s!"},
        {"1 3\n", "Unexpected end of file %s!"},
        {"2 1\nM\na\n1\n1\nb\n1\n", "Unexpected end of file %s!"},
        {"1000000000 1\nM\na\n1\n1\n", "Unexpected end of file %s!"},
    };
    for (const Case& c : cases) {
        std::string file = writeFile("bad.phase", c.text);
        std::string message = c.message;
        // The placeholder is swapped for the path of the file the case wrote.
        if (message.find("%s") != std::string::npos) message.replace(message.find("%s"), 2, file);
        EXPECT_EXIT(readAs("PHASE", {file}), testing::ExitedWithCode(1), errorLine(message))
            << c.text;
    }
    EXPECT_EXIT(
        readAs("PHASE", {path("missing.phase")}), testing::ExitedWithCode(1),
        errorLine("Can not open file " + path("missing.phase") + "!", "No such file or directory"));
}

using PhaseWrite = FormatTest;

TEST_F(PhaseWrite, WritesTheLayoutByteForByte) {
    GenotypeData data = makeData("MS", {{"12", {1, 'A'}, {X, X}}, {"x y", {3, 'C'}, {2, 'A'}}});
    // Counts are written on separate lines. With no positions set, the P line reads "P 0 1000". Id
    // "12" is written as "#12" and "x y" as "x_y". A missing numeric allele is written -1 and a
    // missing symbol ?, and every allele is followed by a blank.
    writeAs("PHASE", {path("out")}, data, ".reconstructed");
    EXPECT_EQ(readFile("out.reconstructed"),
              "2\n2\nP 0 1000\nMS\n#12\n1 A \n-1 ? \nx_y\n3 C \n2 A \n");
    data.markerPositions = {5, -7};
    data.genotypes[1].id = "";
    // Set positions are written as they are, negative too, and an empty id becomes an empty line.
    writeAs("PHASE", {path("out")}, data);
    EXPECT_EQ(readFile("out"), "2\n2\nP 5 -7\nMS\n#12\n1 A \n-1 ? \n\n3 C \n2 A \n");
}

TEST_F(PhaseWrite, WritesEveryGenotypeNotOnlyThePrimaryOnes) {
    GenotypeData data = makeData("M", {{"a", {1}, {1}}, {"b", {2}, {2}}});
    // Only the first genotype is marked primary, yet the count and rows still cover both.
    data.numPrimaryGenotypes = 1;
    writeAs("PHASE", {path("out")}, data);
    EXPECT_EQ(readFile("out"), "2\n1\nP 0\nM\na\n1 \n1 \nb\n2 \n2 \n");
}

TEST_F(PhaseWrite, FileErrorsEndTheProgram) {
    GenotypeData data = makeData("M", {{"a", {1}, {1}}});
    // An unopenable path exits naming the path with the suffix added.
    EXPECT_EXIT(writeAs("PHASE", {path("no/such")}, data, ".reconstructed"),
                testing::ExitedWithCode(1),
                errorLine("Can not open file " + path("no/such.reconstructed") + "!",
                          "No such file or directory"));
    // The device accepts the open and fails every write: the error shows when the file is closed.
    EXPECT_EXIT(writeAs("PHASE", {"/dev/full"}, data), testing::ExitedWithCode(1),
                errorLine("Can not write file /dev/full!", "No space left on device"));
}
