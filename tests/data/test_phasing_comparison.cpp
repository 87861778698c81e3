/*
 * Tests Genotype's switch distance, phase mismatch count and agreesAt, then PhasingComparison's
 * counts and rates, on genotypes written as lists of allele pairs. makeGenotype puts the first
 * allele of each pair on one haplotype and the second on the other, and makeData wraps such
 * genotypes in a GenotypeData. The death tests expect exit code 1 and the exact error text.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "data/phasing_comparison.h"

namespace {

const int X = MissingAllele;
using Pairs = std::vector<std::pair<int, int>>;

Genotype makeGenotype(const Pairs& markers) {
    Genotype g;
    Haplotype a, b;
    for (auto [x, y] : markers) {
        a.alleles.push_back(x);
        b.alleles.push_back(y);
    }
    g.setHaplotypes(a, b);
    return g;
}

GenotypeData makeData(const std::vector<Pairs>& genotypes) {
    GenotypeData d;
    d.setGenotypeCount(static_cast<int>(genotypes.size()));
    // The marker count comes from the first genotype, so every genotype passed in one call is
    // given the same number of pairs.
    d.setMarkerCount(static_cast<int>(genotypes[0].size()));
    for (size_t i = 0; i < genotypes.size(); ++i) d.genotypes[i] = makeGenotype(genotypes[i]);
    return d;
}

} // namespace

// The cases show mismatches as the smaller count of markers in either orientation:
// {2,1},{1,2},{2,1} has two crossed and one straight marker, giving 1, while its two orientation
// changes give 2 switches.
TEST(GenotypeComparison, SwitchDistanceAndMismatches) {
    const Pairs reference = {{1, 2}, {1, 2}, {1, 2}};
    struct Case {
        Pairs candidate;
        int switches, mismatches;
    } cases[] = {
        {{{1, 2}, {1, 2}, {1, 2}}, 0, 0},
        {{{2, 1}, {2, 1}, {2, 1}}, 0, 0}, // crossed all along is no switch
        {{{1, 2}, {2, 1}, {2, 1}}, 1, 1},
        {{{2, 1}, {1, 2}, {2, 1}}, 2, 1},
        {{{1, 2}, {X, X}, {2, 1}}, 1, 1}, // both missing agrees both ways
        {{{2, 1}, {1, X}, {2, 1}}, 2, 1}, // one missing still decides the orientation
        {{{X, X}, {X, X}, {X, X}}, 0, 0},
    };
    Genotype r = makeGenotype(reference);
    for (const Case& c : cases) {
        Genotype candidate = makeGenotype(c.candidate);
        EXPECT_EQ(r.switchDistance(candidate), c.switches);
        EXPECT_EQ(r.phaseMismatchCount(candidate), c.mismatches);
    }
}

// Marker 1 is homozygous and marker 2 has a missing allele in the reference, so both are skipped
// despite the candidate's {5,5}. Markers 0 and 3 are both crossed, so nothing switches. agreesAt's
// flag picks the orientation tested: crossed marker 0 agrees only under true.
TEST(GenotypeComparison, HomozygousAndMissingReferenceMarkersAreSkipped) {
    Genotype r = makeGenotype({{1, 2}, {3, 3}, {X, 2}, {1, 2}});
    Genotype c = makeGenotype({{2, 1}, {3, 3}, {5, 5}, {2, 1}});
    EXPECT_EQ(r.switchDistance(c), 0);
    EXPECT_EQ(r.phaseMismatchCount(c), 0);
    EXPECT_TRUE(r.agreesAt(c, 0, true));
    EXPECT_FALSE(r.agreesAt(c, 0, false));
}

// {1,2} against {1,1} at locus 1, and {3,4} against {3,3} at locus 2, hold different allele sets;
// a one-marker candidate against two markers gives the length error.
TEST(GenotypeComparisonDeathTest, Errors) {
    Genotype r = makeGenotype({{1, 1}, {1, 2}});
    EXPECT_EXIT(r.switchDistance(makeGenotype({{1, 1}, {1, 1}})), testing::ExitedWithCode(1),
                "^ERROR: Inconsistent genotypes at locus 1!\n$");
    Genotype r2 = makeGenotype({{1, 2}, {1, 2}, {3, 4}});
    EXPECT_EXIT(r2.switchDistance(makeGenotype({{1, 2}, {2, 1}, {3, 3}})),
                testing::ExitedWithCode(1), "^ERROR: Inconsistent genotypes at locus 2!\n$");
    EXPECT_EXIT(r.switchDistance(makeGenotype({{1, 1}})), testing::ExitedWithCode(1),
                "^ERROR: Inconsistent genotype length while calculate switch distance!\n$");
}

// Genotype 0 turns crossed after marker 0: one switch, and min(1 straight, 4 crossed) = 1
// mismatch. Rates: 1 switch / 8 positions, 1 switched / 2 ambiguous genotypes, 1 mismatch / 14
// known markers.
TEST(PhasingComparison, CountsAndRates) {
    GenotypeData reference = makeData({{{1, 2}, {1, 2}, {1, 2}, {1, 2}, {1, 2}},
                                       {{1, 1}, {2, 2}, {1, 1}, {X, 2}, {1, 1}},
                                       {{1, 2}, {1, 2}, {1, 2}, {1, 2}, {1, 2}}});
    GenotypeData candidate = reference;
    candidate.genotypes[0] = makeGenotype({{1, 2}, {2, 1}, {2, 1}, {2, 1}, {2, 1}});
    PhasingComparison c(reference, candidate);
    EXPECT_EQ(c.switchCount, 1);
    // Each genotype with five heterozygous markers gives 4 adjacent positions; genotype 1 has
    // none.
    EXPECT_EQ(c.switchPositions, 4 + 0 + 4); // no heterozygous marker adds nothing
    EXPECT_EQ(c.mismatchedMarkers, 1);
    // The {X,2} marker of genotype 1 is not counted as known.
    EXPECT_EQ(c.knownMarkers, 5 + 4 + 5);
    EXPECT_EQ(c.genotypesWithSwitch, 1);
    EXPECT_EQ(c.ambiguousGenotypes, 2);
    EXPECT_DOUBLE_EQ(c.switchErrorRate, 1.0 / 8);
    EXPECT_DOUBLE_EQ(c.ihpRate, 0.5);
    EXPECT_DOUBLE_EQ(c.igpRate, 1.0 / 14);
    // Every candidate marker holds the reference's alleles, only phased differently, and this rate
    // comes out as 0.
    EXPECT_EQ(c.imputationErrorRate, 0.0);
}

TEST(PhasingComparison, OnlyPrimaryGenotypesAndUnguardedRates) {
    GenotypeData reference = makeData({{{1, 1}, {2, 2}}, {{1, 2}, {1, 2}}});
    reference.numPrimaryGenotypes = 1;
    GenotypeData candidate = reference;
    // At marker 1 this pair holds different alleles from the reference, yet no error occurs, since
    // only the first numPrimaryGenotypes genotypes are compared.
    candidate.genotypes[1] = makeGenotype({{1, 2}, {2, 2}}); // beyond the primary ones: not read
    PhasingComparison c(reference, candidate);
    EXPECT_EQ(c.numGenotypes, 1);
    EXPECT_EQ(c.switchPositions, 0);
    // The rates are plain divisions: no heterozygous pair leaves 0 / 0. igpRate is 0 / 2, as
    // homozygous markers still count as known.
    EXPECT_TRUE(std::isnan(c.switchErrorRate)); // 0 / 0
    EXPECT_TRUE(std::isnan(c.ihpRate));
    EXPECT_EQ(c.igpRate, 0.0);
}

// A different genotype count (2 against 1) and a different marker count (1 against 2) both give
// the same exit message.
TEST(PhasingComparisonDeathTest, InconsistentSizes) {
    GenotypeData a = makeData({{{1, 2}}, {{1, 2}}});
    GenotypeData b = makeData({{{1, 2}}});
    EXPECT_EXIT(PhasingComparison(a, b), testing::ExitedWithCode(1),
                "^ERROR: Attempt to compare inconsistent haplotype data!\n$");
    GenotypeData c = makeData({{{1, 2}, {1, 1}}, {{1, 2}, {1, 1}}});
    EXPECT_EXIT(PhasingComparison(a, c), testing::ExitedWithCode(1),
                "^ERROR: Attempt to compare inconsistent haplotype data!\n$");
}
