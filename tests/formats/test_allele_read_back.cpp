// Every writer either writes alleles that its reader takes back as the same data (up to the
// renamings the readers make, such as symbols as numbers) or refuses before opening its file.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fstream>

#include "format_test_support.h"
#include "read_back_check.h"
#include "support/strings.h"

namespace {

const int X = MissingAllele;

testing::AssertionResult sameUpToRenaming(const GenotypeData& written, const GenotypeData& read) {
    const std::string mismatch = readBackMismatch(written, read);
    if (mismatch.empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << mismatch;
}

class AlleleReadBack : public FormatTest {
protected:
    std::vector<std::string> files() const { return {path("out"), path("out.markers")}; }
};

// Every data set of the sweep either reads back the same up to renaming, or the writer finds
// an allele that would not; the first such set of each format and kind of marker is then given
// to the writer itself, which must stop before it opens its file.
TEST_F(AlleleReadBack, SweepOfAlleleValuesThroughEveryFormat) {
    std::vector<int> values = {-5, INT_MAX, INT_MAX - 1, 1000, 4096 + 49, 65535, 1 << 20};
    for (int v = 0; v <= 600; ++v) values.push_back(v);
    for (const char* format : {"PHASE", "HPM", "HPM2", "BENCH2"}) {
        for (char type : {'S', 'M'}) {
            // Partners that stand as '1' and 'B' at either kind of marker, beside the swept value.
            int one = type == 'S' ? '1' : 1, eleven = type == 'S' ? 'B' : 11;
            size_t refused = 0;
            for (int v : values) {
                GenotypeData data =
                    makeData(std::string(3, type), {{"g", {v, v, v}, {X, one, eleven}},
                                                    {"h", {v, one, eleven}, {v, v, X}}});
                auto writer = makeFormat(format, files());
                PhaseFormat::AllelePlace place;
                if (writer->findUnwritableAllele(data, place)) {
                    if (refused++ == 0) {
                        EXPECT_EXIT(writer->write(data, ""), testing::ExitedWithCode(1),
                                    "^ERROR: Can not write allele -?[0-9]+ of genotype [gh] at "
                                    "marker M[1-3] in " +
                                        std::string(format) + " format!\n$")
                            << format << " " << type << " " << v;
                    }
                    EXPECT_FALSE(std::ifstream(path("out")).good()) << format << " " << v;
                    continue;
                }
                writer->write(data, "");
                EXPECT_TRUE(sameUpToRenaming(data, readAs(format, files())))
                    << format << " " << type << " allele " << v;
                std::remove(path("out").c_str());
            }
            // Neither verdict is left untested: most byte values pass everywhere.
            EXPECT_GT(values.size() - refused, 150u) << format << " " << type;
            EXPECT_GT(refused, 0u) << format << " " << type;
        }
    }
}

// The faults found by hand: each would have been written and read back as other data.
TEST_F(AlleleReadBack, WritersRefuseAllelesThatWouldChange) {
    // clang-format off
    struct Case {
        const char* format;
        std::string types;
        std::vector<GenotypeSpec> genotypes;
        std::string message;
    } cases[] = {
        // 100 would be 'd' (13), 49 would be '1' (1).
        {"HPM2", "MM", {{"a", {1, 100}, {2, 36}}, {"b", {1, 49}, {2, 100}}},
         "Can not write allele 100 of genotype a at marker M2 in HPM2 format!"},
        {"HPM2", "MM", {{"a", {1, 2}, {2, 36}}, {"b", {1, 49}, {2, 3}}},
         "Can not write allele 49 of genotype b at marker M2 in HPM2 format!"},
        {"HPM2", "S", {{"a", {'1'}, {'0'}}},
         "Can not write allele 48 of genotype a at marker M1 in HPM2 format!"},
        {"HPM2", "S", {{"a", {'a'}, {'A'}}},
         "Can not write allele 65 of genotype a at marker M1 in HPM2 format!"},
        {"HPM2", "M", {{"a", {256}, {1}}},
         "Can not write allele 256 of genotype a at marker M1 in HPM2 format!"},
        {"HPM", "SS", {{"a", {'1', 'b'}, {'2', 'B'}}},
         "Can not write allele 66 of genotype a at marker M2 in HPM format!"},
        {"HPM", "S", {{"a", {1}, {'1'}}},
         "Can not write allele 49 of genotype a at marker M1 in HPM format!"},
        {"HPM", "M", {{"a", {0}, {1}}},
         "Can not write allele 0 of genotype a at marker M1 in HPM format!"},
        {"PHASE", "MS", {{"a", {1, ' '}, {2, 'C'}}},
         "Can not write allele 32 of genotype a at marker M2 in PHASE format!"},
        {"PHASE", "S", {{"a", {'A'}, {'?'}}},
         "Can not write allele 63 of genotype a at marker M1 in PHASE format!"},
        {"PHASE", "S", {{"a", {'-'}, {'A'}}},
         "Can not write allele 45 of genotype a at marker M1 in PHASE format!"},
        {"PHASE", "S", {{"a", {'A'}, {'\n'}}},
         "Can not write allele 10 of genotype a at marker M1 in PHASE format!"},
        {"PHASE", "S", {{"a", {'A'}, {256 + 'A'}}},
         "Can not write allele 321 of genotype a at marker M1 in PHASE format!"},
        {"PHASE", "M", {{"a", {0}, {1}}},
         "Can not write allele 0 of genotype a at marker M1 in PHASE format!"},
        {"BENCH2", "M", {{"a", {1}, {257}}},
         "Can not write allele 257 of genotype a at marker M1 in BENCH2 format!"},
        {"BENCH2", "M", {{"a", {1}, {48}}},
         "Can not write allele 48 of genotype a at marker M1 in BENCH2 format!"},
    };
    // clang-format on
    for (const Case& c : cases) {
        GenotypeData data = makeData(c.types, c.genotypes);
        EXPECT_EXIT(writeAs(c.format, files(), data), testing::ExitedWithCode(1),
                    errorLine(c.message))
            << c.format;
        EXPECT_FALSE(std::ifstream(path("out")).good()) << c.message;
    }
    // The further file's name makes the format BENCH3.
    GenotypeData data = makeData("S", {{"a", {'1'}, {'9'}}});
    EXPECT_EXIT(writeAs("BENCH3", {path("out"), path("out.markers"), path("out.extra")}, data),
                testing::ExitedWithCode(1),
                errorLine("Can not write allele 57 of genotype a at marker M1 in BENCH3 format!"));
}

// A marker of many distinct alleles is checked through maps instead of a short list; two of
// its alleles that read back as one are still found, whichever comes first.
TEST_F(AlleleReadBack, ManyAllelesOfAMarkerStillStayApart) {
    for (bool letterFirst : {true, false}) {
        std::vector<GenotypeSpec> genotypes;
        for (int i = 0; i < 20; ++i)
            genotypes.push_back({"g" + intToString(i), {100 + 2 * i}, {101 + 2 * i}});
        // 'A' stands for 10 as a symbol; 10 is written as the number itself.
        genotypes.push_back(letterFirst ? GenotypeSpec{"z", {'A'}, {10}}
                                        : GenotypeSpec{"z", {10}, {'A'}});
        GenotypeData data = makeData("S", genotypes);
        PhaseFormat::AllelePlace place;
        ASSERT_TRUE(makeFormat("HPM", files())->findUnwritableAllele(data, place));
        EXPECT_EQ(place.genotype, 20);
        EXPECT_EQ(place.haplotype, 1);
        genotypes.pop_back();
        EXPECT_FALSE(
            makeFormat("HPM", files())->findUnwritableAllele(makeData("S", genotypes), place));
    }
}

// Single characters from PHASE, letters in either case, keep going through every format.
TEST_F(AlleleReadBack, CharacterDataKeepsItsRoundTrips) {
    GenotypeData phase = readAs("PHASE", {writeFile("in.phase",
                                                    "3\n5\nSSSSM\n"
                                                    "a\nA c 1 * 12\nG c 2 % 30\n"
                                                    "b\nA t ? * 7\nA t 1 z 12\n"
                                                    "c\nG c 2 % 1\nG ? 1 z 7\n")});
    for (const char* format : {"PHASE", "HPM", "HPM2", "BENCH2"}) {
        writeAs(format, files(), phase);
        EXPECT_TRUE(sameUpToRenaming(phase, readAs(format, files()))) << format;
    }
}

} // namespace
