/*
 * Checks that each genotype format reads back what it wrote, and that data passed from one format
 * through another keeps its alleles, ids and positions. The known losses are written into the
 * expected data: plain HPM drops weights, PHASE and HPM give default marker names and positions,
 * and HPM recodes integer markers of two alleles to characters. The fixture's through helper
 * writes with an ".out" suffix and reads those suffixed files back.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "format_test_support.h"
#include "support/strings.h"

namespace {

// Marks a missing allele in the makeData rows below.
const int X = MissingAllele;

// Marker names and positions of the default markers, as PHASE and HPM read them back.
GenotypeData withDefaultMarkers(GenotypeData data) {
    // Gives names M1, M2, ... at k * DefaultMarkerSpacing; for example, the third marker becomes
    // "M3" at 2 * DefaultMarkerSpacing.
    for (int k = 0; k < data.numMarkers; ++k) {
        data.markerNames[k] = "M" + intToString(k + 1);
        data.markerPositions[k] = k * DefaultMarkerSpacing;
    }
    return data;
}

} // namespace

class RoundTrip : public FormatTest {
protected:
    // Writes data in the format and reads it back from the written files.
    GenotypeData through(const std::string& format, const GenotypeData& data) {
        // The second name is only used by formats with a marker file; the read list must name the
        // same files with the ".out" suffix writeAs adds.
        std::vector<std::string> files = {path("trip"), path("trip.markers")};
        writeAs(format, files, data, ".out");
        return readAs(format, {path("trip.out"), path("trip.markers.out")});
    }
};

TEST_F(RoundTrip, EachFormatReadsBackWhatItWrote) {
    struct Case {
        const char* format;
        std::vector<std::string> files;
    } cases[] = {
        {"PHASE", {fixture("sample.phase")}},
        {"HPM", {fixture("sample.hpm")}},
        {"HPM2", {fixture("sample.hpm2")}},
        {"BENCH2", {fixture("sample.hap"), fixture("sample.markers")}},
    };
    for (const Case& c : cases) {
        GenotypeData read = readAs(c.format, c.files);
        // The expected data is the first read, so the test checks that a second trip changes
        // nothing further.
        GenotypeData expected = read;
        if (std::string(c.format) == "HPM") { // the weights stay behind in plain HPM
            for (Genotype& genotype : expected.genotypes)
                for (Haplotype& haplotype : genotype.haplotypes) haplotype.weight = 1.0;
            // Recomputed after the reset so the expected frequencies follow the weights of 1.0.
            expected.updateAlleleFrequencies();
        }
        EXPECT_TRUE(sameData(expected, through(c.format, read))) << c.format;
    }
}

TEST_F(RoundTrip, PhaseKeepsTheHashBeforeNumericIds) {
    // The numeric id "12" comes back as "#12", also as the haplotype name, while "x" stays as it
    // is.
    GenotypeData data = makeData("M", {{"12", {1}, {2}}, {"x", {3}, {3}}});
    GenotypeData back = through("PHASE", data);
    EXPECT_EQ(back.genotypes[0].id, "#12");
    EXPECT_EQ(back.genotypes[0].haplotypes[1].name, "#12");
    EXPECT_EQ(back.genotypes[1].id, "x");
}

TEST_F(RoundTrip, SingleCharacterAllelesSurviveHpm) {
    // Nucleotides and symbols at markers of two alleles; numbers at a marker of three.
    GenotypeData data = makeData("SSMS", {{"a", {'A', 'C', 1, 'B'}, {'G', 'T', 5, '1'}},
                                          {"b", {'A', X, 12, '1'}, {'G', 'C', 1, X}}});
    GenotypeData phase = withDefaultMarkers(data);
    // Whatever the order of formats, the result must match the data with default markers.
    EXPECT_TRUE(sameData(phase, through("PHASE", through("HPM", data))));
    EXPECT_TRUE(sameData(phase, through("HPM", through("PHASE", data))));
    EXPECT_TRUE(sameData(phase, through("HPM2", through("HPM", data))));
}

TEST_F(RoundTrip, HpmRecodesIntegerMarkersOfTwoAlleles) {
    GenotypeData data = makeData("MM", {{"a", {1, 10}, {2, 11}}, {"b", {2, 12}, {X, 10}}});
    // The first marker, with the two integer alleles 1 and 2, becomes type S with '1' and '2'; the
    // second, with 10, 11 and 12, stays M.
    GenotypeData expected =
        makeData("SM", {{"a", {'1', 10}, {'2', 11}}, {"b", {'2', 12}, {X, 10}}});
    EXPECT_TRUE(sameData(expected, through("PHASE", through("HPM", data))));
    EXPECT_TRUE(sameData(expected, through("HPM2", data)));
}

TEST_F(RoundTrip, BenchThroughPhaseKeepsAllelesAndPositions) {
    GenotypeData bench = readAs("BENCH2", {fixture("sample.hap"), fixture("sample.markers")});
    GenotypeData phase = through("PHASE", bench);
    GenotypeData expected = bench;
    for (int k = 0; k < expected.numMarkers; ++k)
        expected.markerNames[k] = "M" + intToString(k + 1);
    EXPECT_TRUE(sameData(expected, phase));
    EXPECT_TRUE(sameData(expected, through("BENCH2", phase)));
}

TEST_F(RoundTrip, Bench3WrittenAsOneFileMakesEveryGenotypePrimary) {
    GenotypeData bench3 = readAs(
        "BENCH3", {fixture("sample.hap"), fixture("sample.markers"), fixture("sample_extra.hap")});
    ASSERT_EQ(bench3.numPrimaryGenotypes, 2);
    GenotypeData expected = bench3;
    // Written as one file, the genotype from the extra file counts as primary too, and no extra
    // file is made.
    expected.numPrimaryGenotypes = 3;
    writeAs("BENCH3", {path("out.hap"), path("out.markers"), path("out.extra")}, bench3);
    EXPECT_FALSE(std::ifstream(path("out.extra")).good());
    EXPECT_TRUE(sameData(expected, readAs("BENCH2", {path("out.hap"), path("out.markers")})));
}

TEST_F(RoundTrip, CharacterCodesOfOtherFormatsThroughBench) {
    // Integer alleles become the characters of their codes.
    GenotypeData data = makeData("MMM", {{"g", {1, 47, 58}, {2, 65, 56}}});
    GenotypeData back = through("BENCH2", data);
    EXPECT_EQ(back.genotypes[0].haplotypes[0].alleles, (AlleleVector{1, 47, 58}));
    EXPECT_EQ(back.genotypes[0].haplotypes[1].alleles, (AlleleVector{2, 65, 56}));
    // The allele values stay equal, but every marker now has type S.
    EXPECT_EQ(back.alleleTypes, "SSS");
}
