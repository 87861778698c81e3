/*
 * Exercises GenotypeData and HaplotypeData. It covers the per-marker allele tables that
 * updateAlleleFrequencies builds (sorted by allele, weighted by haplotype weight, missing left
 * out), lookups through alleleIndex and maxAlleleCount, resizing with setMarkerCount and
 * setGenotypeCount, and rewriting alleles with simplifyAlleles. It also covers the range of
 * randomizePhases and assignment. makeData builds each data set by setting both counts first, then
 * filling every genotype, then building the tables.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "data/genotype_data.h"
#include "data/haplotype_data.h"

namespace {

// Short name for the missing allele.
const int X = MissingAllele;

// One marker column per entry: the first and second allele of each genotype.
GenotypeData makeData(const std::vector<std::vector<std::pair<int, int>>>& genotypes) {
    GenotypeData d;
    // The genotype count is set before the marker count, and the marker count comes from the first
    // genotype, so every entry must have the same number of markers.
    d.setGenotypeCount(static_cast<int>(genotypes.size()));
    d.setMarkerCount(genotypes.empty() ? 0 : static_cast<int>(genotypes[0].size()));
    for (size_t i = 0; i < genotypes.size(); ++i) {
        Haplotype a, b;
        for (auto [x, y] : genotypes[i]) {
            a.alleles.push_back(x);
            b.alleles.push_back(y);
        }
        // The ids are id0, id1 and so on, which later tests check after resizing and copying.
        d.genotypes[i].setId("id" + std::to_string(i));
        d.genotypes[i].setHaplotypes(a, b);
    }
    // The tables are built last so that they see the final alleles.
    d.updateAlleleFrequencies();
    return d;
}

} // namespace

TEST(GenotypeData, AlleleTablesAreSortedAndWeighted) {
    // Marker 0 holds 3, 1, 3 and X. X is left out, so 1 has 1/3 and 3 has 2/3, with the smaller
    // allele first.
    GenotypeData d = makeData({{{3, 1}}, {{3, X}}});
    ASSERT_EQ(d.alleleTables[0].size(), 2u);
    EXPECT_EQ(d.alleleTables[0][0].allele, 1);
    EXPECT_DOUBLE_EQ(d.alleleTables[0][0].frequency, 1.0 / 3);
    EXPECT_EQ(d.alleleTables[0][1].allele, 3);
    EXPECT_DOUBLE_EQ(d.alleleTables[0][1].frequency, 2.0 / 3);

    d.genotypes[0].haplotypes[0].weight = 2.0;
    d.genotypes[0].haplotypes[1].weight = 2.0;
    // With weight 2 on genotype 0, allele 1 counts 2 and allele 3 counts 2 + 1 = 3, out of 5.
    d.updateAlleleFrequencies();
    EXPECT_DOUBLE_EQ(d.alleleTables[0][0].frequency, 2.0 / 5);
    EXPECT_DOUBLE_EQ(d.alleleTables[0][1].frequency, 3.0 / 5);
}

TEST(GenotypeData, ZeroWeightsLeaveZeroFrequencies) {
    GenotypeData d = makeData({{{1, 2}}});
    d.genotypes[0].haplotypes[0].weight = 0.0;
    d.genotypes[0].haplotypes[1].weight = 0.0;
    // With a total weight of 0, both entries stay in the table with frequency 0.
    d.updateAlleleFrequencies();
    ASSERT_EQ(d.alleleTables[0].size(), 2u);
    for (const AlleleFrequency& entry : d.alleleTables[0]) EXPECT_EQ(entry.frequency, 0.0);
}

TEST(GenotypeData, AlleleIndexAndMaxAlleleCount) {
    // Marker 0 holds 5, 2, 7, 2, so its table is 2, 5, 7 and indexes 0 to 2. Marker 1 is all
    // missing and has an empty table. Marker 2 holds only 9. The largest table gives
    // maxAlleleCount 3.
    GenotypeData d = makeData({{{5, 2}, {X, X}, {9, 9}}, {{7, 2}, {X, X}, {9, 9}}});
    EXPECT_EQ(d.alleleIndex(0, 2), 0);
    EXPECT_EQ(d.alleleIndex(0, 5), 1);
    EXPECT_EQ(d.alleleIndex(0, 7), 2);
    EXPECT_EQ(d.alleleIndex(0, 6), -1);
    EXPECT_EQ(d.alleleIndex(0, X), -1);
    EXPECT_TRUE(d.alleleTables[1].empty());
    EXPECT_EQ(d.alleleIndex(1, 1), -1);
    EXPECT_EQ(d.alleleIndex(1, X), -1);
    EXPECT_EQ(d.maxAlleleCount(), 3);
    EXPECT_EQ(GenotypeData().maxAlleleCount(), 0);

    // Many alleles at one marker still index in table order.
    std::vector<std::vector<std::pair<int, int>>> rows;
    // 50 rows with alleles 100 - i and 200 + i give 100 distinct alleles at one marker.
    for (int i = 0; i < 50; ++i) rows.push_back({{100 - i, 200 + i}});
    GenotypeData many = makeData(rows);
    for (size_t i = 0; i < many.alleleTables[0].size(); ++i)
        EXPECT_EQ(many.alleleIndex(0, many.alleleTables[0][i].allele), static_cast<int>(i));
}

TEST(GenotypeData, SetMarkerCountResetsMarkerMembers) {
    GenotypeData d = makeData({{{1, 2}, {3, 4}, {5, 6}}});
    d.alleleTypes = "SMS";
    d.markerNames = {"a", "b", "c"};
    // Shrinking truncates the names but resets every type to 'M' rather than keeping "SM".
    d.setMarkerCount(2);
    EXPECT_EQ(d.alleleTypes, "MM");
    EXPECT_EQ(d.markerNames, (std::vector<std::string>{"a", "b"}));
    d.setMarkerCount(0);
    EXPECT_EQ(d.numMarkers, 0);
    EXPECT_TRUE(d.genotypes[0].haplotypes[0].alleles.empty());
    EXPECT_TRUE(d.alleleTypes.empty() && d.markerPositions.empty() && d.alleleTables.empty());
    // Growing from zero fills the alleles with missing, the types with 'M', the positions with
    // steps of 1000 and the names with empty strings.
    d.setMarkerCount(3);
    EXPECT_EQ(d.genotypes[0].haplotypes[1].alleles, (AlleleVector{X, X, X}));
    EXPECT_EQ(d.alleleTypes, "MMM");
    EXPECT_EQ(d.markerPositions, (std::vector<int>{0, 1000, 2000}));
    EXPECT_EQ(d.markerNames, (std::vector<std::string>{"", "", ""}));
    // A negative count is taken as 0.
    d.setMarkerCount(-4);
    EXPECT_EQ(d.numMarkers, 0);
}

TEST(GenotypeData, SetGenotypeCount) {
    GenotypeData d = makeData({{{1, 2}}, {{1, 1}}});
    d.numPrimaryGenotypes = 1;
    // The unchanged count leaves numPrimaryGenotypes as set by hand; the growing call below sets
    // it to the new count.
    d.setGenotypeCount(2); // the current count changes nothing
    EXPECT_EQ(d.numPrimaryGenotypes, 1);
    d.setGenotypeCount(3);
    EXPECT_EQ(d.numPrimaryGenotypes, 3);
    // The new genotype has one missing allele per marker (one marker here) and weight 1, while
    // genotype 0 keeps its id.
    EXPECT_EQ(d.genotypes[2].haplotypes[0].alleles, (AlleleVector{X}));
    EXPECT_EQ(d.genotypes[2].haplotypes[0].weight, 1.0);
    EXPECT_EQ(d.genotypes[0].id, "id0");
    d.setGenotypeCount(-5);
    EXPECT_EQ(d.numGenotypes, 0);
    EXPECT_TRUE(d.genotypes.empty());
}

TEST(GenotypeData, SimplifyAlleles) {
    // The alleles given to makeData are overwritten below. The tables are then rebuilt from the
    // new alleles before simplifyAlleles reads them.
    GenotypeData d = makeData({{{30, 'C'}, {X, 7}}, {{10, 'A'}, {20, 7}}});
    d.alleleTypes = "MS";
    // Marker 1 holds characters at an 'S' marker; marker 0 integers.
    d.genotypes[0].haplotypes[0].alleles = {30, 'C'};
    d.genotypes[0].haplotypes[1].alleles = {X, 'C'};
    d.genotypes[1].haplotypes[0].alleles = {10, 'A'};
    d.genotypes[1].haplotypes[1].alleles = {20, 'A'};
    d.updateAlleleFrequencies();
    d.simplifyAlleles();
    // Marker 0 holds 30, X, 10, 20, sorted as 10, 20, 30 and rewritten as 1, 2, 3. At the 'S'
    // marker 'A' and 'C' become the characters '1' and '2'. X stays X.
    EXPECT_EQ(d.genotypes[0].haplotypes[0].alleles, (AlleleVector{3, '2'}));
    EXPECT_EQ(d.genotypes[0].haplotypes[1].alleles, (AlleleVector{X, '2'}));
    EXPECT_EQ(d.genotypes[1].haplotypes[0].alleles, (AlleleVector{1, '1'}));
    EXPECT_EQ(d.genotypes[1].haplotypes[1].alleles, (AlleleVector{2, '1'}));
    EXPECT_EQ(d.alleleTables[0][0].allele, 10); // tables keep the old values
}

TEST(GenotypeData, RandomizePhasesCoversPrimaryGenotypesOnly) {
    // 200 heterozygous markers per genotype, with only genotype 0 primary. The fixed seed makes it
    // deterministic that some marker of genotype 0 flips.
    std::vector<std::pair<int, int>> row(200, {1, 2});
    GenotypeData d = makeData({row, row});
    d.numPrimaryGenotypes = 1;
    std::srand(7);
    d.randomizePhases();
    EXPECT_NE(d.genotypes[0].haplotypes[0].alleles, AlleleVector(200, 1));
    EXPECT_EQ(d.genotypes[1].haplotypes[0].alleles, AlleleVector(200, 1));
}

TEST(GenotypeData, AssignmentCopiesEverything) {
    GenotypeData d = makeData({{{1, 2}, {3, 3}}});
    // An unusual value, to show that it is copied as it is rather than recomputed.
    d.numPrimaryGenotypes = 0;
    d.markerNames = {"M1", "M2"};
    GenotypeData copy;
    copy = d;
    EXPECT_EQ(copy.numPrimaryGenotypes, 0);
    EXPECT_EQ(copy.markerNames, d.markerNames);
    EXPECT_EQ(copy.genotypes[0].id, "id0");
    // Marker 1 holds only allele 3, so its copied table has one entry.
    EXPECT_EQ(copy.alleleTables[1].size(), 1u);
    GenotypeData& alias = copy;
    // Self-assignment through a reference leaves the data intact.
    copy = alias;
    EXPECT_EQ(copy.numMarkers, 2);
}

TEST(HaplotypeData, CountsAndTotals) {
    HaplotypeData h;
    h.updateTotalWeight();
    EXPECT_EQ(h.totalWeight, 0.0);
    Haplotype a;
    a.alleles = {1, 2};
    a.weight = 0.5;
    // Two haplotypes of weight 0.5 give a total of 1.
    h.addHaplotype(a);
    h.addHaplotype(a);
    h.updateTotalWeight();
    EXPECT_EQ(h.numHaplotypes, 2);
    EXPECT_EQ(h.totalWeight, 1.0);
    h.setHaplotypeCount(3); // numMarkers is 0, so every haplotype is emptied
    EXPECT_EQ(h.numHaplotypes, 3);
    EXPECT_TRUE(h.haplotypes[0].alleles.empty());
    EXPECT_EQ(h.haplotypes[2].weight, 1.0);
    h.setHaplotypeCount(-1);
    EXPECT_EQ(h.numHaplotypes, 0);
}
