/*
 * Exercises Genotype on its own: the defaults of a new object, what setId and setHaplotypes set
 * and reset, the heterozygous and missing counts, the per-marker queries, segment matching and
 * randomizePhase. Each test builds its genotype through makeGenotype, which calls setId before
 * setHaplotypes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <utility>

#include "data/genotype.h"

namespace {

// Short name for the missing allele, so the allele vectors below read as columns.
const int X = MissingAllele;

// The id is set first because setHaplotypes gives both haplotypes the genotype's id as their name,
// as SetIdAndSetHaplotypes checks.
Genotype makeGenotype(const AlleleVector& first, const AlleleVector& second,
                      const std::string& id = "g") {
    Genotype g;
    g.setId(id);
    Haplotype a, b;
    a.alleles = first;
    b.alleles = second;
    g.setHaplotypes(a, b);
    return g;
}

} // namespace

TEST(Genotype, NewGenotypeIsEmpty) {
    Genotype g;
    EXPECT_EQ(g.id, "");
    // The three counts are checked together as one sum.
    EXPECT_EQ(g.numHeterozygous + g.numMissingMarkers + g.numMissingAlleles, 0);
    EXPECT_EQ(g.pairWeight, 0.0);
    EXPECT_EQ(g.likelihood, 0.0);
    EXPECT_FALSE(g.phased);
    EXPECT_EQ(g.haplotypes[0].weight, 1.0);
}

TEST(Genotype, SetIdAndSetHaplotypes) {
    Genotype g;
    // Blanks become underscores, while the tab stays as it is.
    g.setId("two words\there now");
    EXPECT_EQ(g.id, "two_words\there_now"); // tabs are kept
    Haplotype a, b;
    a.alleles = {1, 2};
    a.name = "ignored";
    a.weight = 0.25;
    b.alleles = {1, 1};
    // Set before the call so that the check below shows setHaplotypes clearing it.
    g.phased = true;
    g.setHaplotypes(a, b);
    EXPECT_EQ(g.haplotypes[0].name, g.id);
    EXPECT_EQ(g.haplotypes[1].name, g.id);
    EXPECT_EQ(g.haplotypes[0].weight, 0.25);
    EXPECT_EQ(g.pairWeight, 1.0);
    EXPECT_EQ(g.pairProbability, 1.0);
    EXPECT_EQ(g.likelihood, 1.0);
    EXPECT_FALSE(g.phased);
    // {1,2} against {1,1} differs only at marker 0, so one heterozygous marker.
    EXPECT_EQ(g.numHeterozygous, 1);
}

TEST(Genotype, Counts) {
    // Marker 0 is 1/2 (heterozygous), marker 1 is 1/1, marker 2 is X/2 and marker 3 is X/X. That
    // gives two markers with a missing allele and three missing alleles in all, and X/2 does not
    // count as heterozygous.
    Genotype g = makeGenotype({1, 1, X, X}, {2, 1, 2, X});
    EXPECT_EQ(g.numHeterozygous, 1);
    EXPECT_EQ(g.numMissingMarkers, 2);
    EXPECT_EQ(g.numMissingAlleles, 3);
}

TEST(Genotype, PerMarkerQueries) {
    Genotype g = makeGenotype({1, 1, X, X}, {2, 1, 5, X});
    EXPECT_TRUE(g.isHeterozygous(0));
    EXPECT_FALSE(g.isHeterozygous(1));
    // Marker 2 is X/5: not heterozygous, not missing (that needs both alleles missing), but
    // hasMissing.
    EXPECT_FALSE(g.isHeterozygous(2));
    EXPECT_TRUE(g.isMissing(3));
    EXPECT_FALSE(g.isMissing(2));
    EXPECT_TRUE(g.hasMissing(2));
    EXPECT_FALSE(g.hasMissing(0));
    EXPECT_TRUE(g.admitsAllele(0, 2));
    EXPECT_FALSE(g.admitsAllele(0, 3));
    EXPECT_FALSE(g.admitsAllele(0, X)); // missing equals only missing
    // At X/5 the genotype admits X and 5 by equality with one of its alleles, but not 3.
    EXPECT_TRUE(g.admitsAllele(2, X));
    EXPECT_TRUE(g.admitsAllele(2, 5));
    EXPECT_FALSE(g.admitsAllele(2, 3));
}

TEST(Genotype, MatchesSegment) {
    Genotype g = makeGenotype({1, 2, X}, {3, 4, 6});
    struct Case {
        AlleleVector pattern;
        int start, length;
        bool expected;
    } cases[] = {
        {{1, 2, 7}, 0, 3, true},                        // missing allele fits
        {{3, 2, 6}, 0, 3, true},                        // each marker tested against both alleles
        {{1, 5}, 0, 2, false},   {{X, 4}, 0, 2, true},  // a missing pattern allele fits
        {{4, 6}, 1, 2, true},    {{4, 6}, 2, 2, false}, // runs past the genotype
        {{}, 3, 0, true},        {{}, 4, 0, false},
    };
    // The pattern start is 0 in every case, so pattern index k is compared with genotype marker
    // start + k.
    for (const Case& c : cases)
        EXPECT_EQ(g.matchesSegment(c.pattern, c.start, 0, c.length), c.expected)
            << c.start << "," << c.length;
}

TEST(Genotype, RandomizePhaseKeepsAllelesAndFlipsAboutHalf) {
    // A fixed seed makes the flips the same on every run.
    std::srand(12345);
    // Every third marker is X/2 and the rest are 1/2, so all 2000 markers hold two different
    // values.
    AlleleVector first(2000), second(2000);
    for (int m = 0; m < 2000; ++m) {
        first[m] = m % 3 == 0 ? X : 1;
        second[m] = 2;
    }
    Genotype g = makeGenotype(first, second);
    g.phased = true;
    int het = g.numHeterozygous;
    g.randomizePhase();
    int flipped = 0;
    for (int m = 0; m < 2000; ++m) {
        std::pair<int, int> now(g.haplotypes[0].alleles[m], g.haplotypes[1].alleles[m]);
        // Each marker keeps its two alleles, in either order.
        EXPECT_TRUE(now == std::make_pair(first[m], 2) || now == std::make_pair(2, first[m]));
        flipped += now.first == 2;
    }
    // Flips are counted where the first haplotype now holds 2; about half of 2000, within 150
    // either way, is expected.
    EXPECT_GT(flipped, 850);
    EXPECT_LT(flipped, 1150);
    EXPECT_EQ(g.numHeterozygous, het);
    EXPECT_FALSE(g.phased);
}
