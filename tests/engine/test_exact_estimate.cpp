#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>

#include "test_exact_fixture.h"

namespace {

// ---- Reference by enumeration ----

// Probability of a whole haplotype under the current chain: the frequency of its start pattern
// times the conditional probability of every later step; 0.0 where the chain has no way on.
double chainProbability(const HaplotypeResolver& r, const AlleleVector& h) {
    const HaploPattern* current = nullptr;
    for (const HaploPattern* p : r.miner.startPatterns)
        if (std::equal(p->alleles.begin(), p->alleles.end(), h.begin())) current = p;
    if (!current) return 0.0;
    double probability = current->frequency;
    for (int k = r.firstRow(); k < r.data->numMarkers; ++k) {
        current = current->successor(static_cast<unsigned>(r.data->alleleIndex(k, h[k])));
        if (!current) return 0.0;
        probability *= current->conditionalProbability;
    }
    return probability;
}

// Can the unordered pair {x, y} be the genotype's alleles at marker m?
bool fits(const Genotype& g, int m, int x, int y) {
    const int a = g.haplotypes[0].alleles[m], b = g.haplotypes[1].alleles[m];
    if (a >= 0 && b >= 0) return (x == a && y == b) || (x == b && y == a);
    if (a >= 0 || b >= 0) return x == std::max(a, b) || y == std::max(a, b);
    return true;
}

bool carries(const AlleleVector& h, int start, const AlleleVector& run) {
    for (std::size_t i = 0; i < run.size(); ++i)
        if (h[start + i] != run[i]) return false;
    return true;
}

// Expected shares of runs, summed over the genotypes, from every ordered pair of whole
// haplotypes of every genotype weighed by its probability under the chain.
class EnumeratedShares {
public:
    explicit EnumeratedShares(const HaplotypeResolver& r) : data(*r.data) {
        std::function<void(AlleleVector&)> extend = [&](AlleleVector& h) {
            if (static_cast<int>(h.size()) == data.numMarkers) {
                haplotypes.push_back(h);
                probabilities.push_back(chainProbability(r, h));
                return;
            }
            for (const AlleleFrequency& entry : data.alleleTables[h.size()]) {
                if (!(entry.frequency > 0.0)) continue;
                h.push_back(entry.allele);
                extend(h);
                h.pop_back();
            }
        };
        AlleleVector h;
        extend(h);
    }

    double sum(int start, const AlleleVector& run) const {
        if (run.empty()) return data.numGenotypes;
        double total = 0.0;
        for (const Genotype& g : data.genotypes) {
            double mass = 0.0, carried = 0.0;
            for (std::size_t i = 0; i < haplotypes.size(); ++i)
                for (std::size_t j = 0; j < haplotypes.size(); ++j) {
                    if (!fitsAll(g, haplotypes[i], haplotypes[j])) continue;
                    const double p = probabilities[i] * probabilities[j];
                    mass += p;
                    carried +=
                        p * 0.5 *
                        (carries(haplotypes[i], start, run) + carries(haplotypes[j], start, run));
                }
            EXPECT_GT(mass, 0.0);
            total += carried / mass;
        }
        return total;
    }

private:
    bool fitsAll(const Genotype& g, const AlleleVector& x, const AlleleVector& y) const {
        for (int m = 0; m < data.numMarkers; ++m)
            if (!fits(g, m, x[m], y[m])) return false;
        return true;
    }

    const GenotypeData& data;
    std::vector<AlleleVector> haplotypes;
    std::vector<double> probabilities;
};

// Every run of table alleles of 1 to maxLength alleles at every start marker.
void addEveryRun(OwnedList& owned, const GenotypeData& data, int maxLength) {
    std::function<void(int, AlleleVector&)> extend = [&](int start, AlleleVector& run) {
        if (!run.empty()) owned.add(data, start, run);
        const int marker = start + static_cast<int>(run.size());
        if (static_cast<int>(run.size()) == maxLength || marker >= data.numMarkers) return;
        for (const AlleleFrequency& entry : data.alleleTables[marker]) {
            run.push_back(entry.allele);
            extend(start, run);
            run.pop_back();
        }
    };
    for (int s = 0; s < data.numMarkers; ++s) {
        AlleleVector run;
        extend(s, run);
    }
}

// ---- Brute force on tiny data ----

TEST(ExactEstimateTest, EqualsExpectedShareOverAllHaplotypePairs) {
    struct Case {
        unsigned seed;
        int genotypes, markers, alleles;
        double missing;
        int minLength; // 0: the fixed-order chain of mc-order 1
        double minFrequency;
    } cases[] = {
        {1, 6, 5, 2, 0.0, 1, 0.1}, {2, 6, 5, 3, 0.15, 1, 0.05}, {3, 5, 5, 2, 0.3, 2, 0.2},
        {4, 4, 4, 3, 0.2, 3, 0.0}, {5, 6, 5, 2, 0.2, 0, 0.0},   {6, 3, 4, 2, 0.5, 2, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        ExactFixture f(randomGenotypeData(c.seed, c.genotypes, c.markers, c.alleles, c.missing));
        if (c.minLength == 0)
            f.miner().searchMarkovChain(2);
        else
            f.miner().searchByFrequency(c.minFrequency, c.minLength, 0);
        f.resolveAll();
        std::vector<HaploPattern> before;
        for (const HaploPattern* p : f.miner().patterns) before.push_back(*p);
        OwnedList listed;
        addEveryRun(listed, f.data, 3);
        f.resolver.estimatePatternFrequencies(listed.list);

        const EnumeratedShares shares(f.resolver);
        const double n = c.genotypes;
        for (const HaploPattern* p : listed.list) {
            SCOPED_TRACE(describe(*p));
            const AlleleVector prefix(p->alleles.begin(), p->alleles.end() - 1);
            const double frequency = shares.sum(p->start, p->alleles) / n;
            const double parent = shares.sum(p->start, prefix) / n;
            EXPECT_NEAR(p->frequency, frequency, 1e-12);
            EXPECT_NEAR(p->parentFrequency, parent, 1e-12);
            EXPECT_NEAR(p->conditionalProbability,
                        parent > 0.0 ? std::min(frequency / parent, 1.0) : frequency, 1e-9);
            EXPECT_LE(p->frequency, p->parentFrequency);
            EXPECT_LE(p->parentFrequency, 1.0);
            EXPECT_LE(p->conditionalProbability, 1.0);
        }
        // The estimate reads the current patterns and leaves them as they were.
        ASSERT_EQ(f.miner().patterns.size(), before.size());
        for (std::size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(f.miner().patterns[i]->frequency, before[i].frequency);
            EXPECT_EQ(f.miner().patterns[i]->conditionalProbability,
                      before[i].conditionalProbability);
        }
        EXPECT_EQ(f.resolver.stateCap, 1);
        EXPECT_EQ(f.resolver.genotypeProbability, f.data.genotypes.back().likelihood);
    }
}

// ---- Cases with known shares ----

// Genotype 0 is homozygous; genotype 1 is heterozygous at its last marker only, so it has a
// single phase path (both orientations of one haplotype pair).
TEST(ExactEstimateTest, CertainPathsGiveWholeAndHalfShares) {
    ExactFixture f(makeGenotypeData({{{1, 1, 1}, {1, 1, 1}}, {{2, 2, 2}, {2, 2, 1}}}));
    f.miner().searchByFrequency(0.0, 1, 0);
    f.resolveAll();
    OwnedList listed;
    struct Expected {
        int start;
        AlleleVector alleles;
        double frequency, parentFrequency, conditional;
    } expected[] = {
        {0, {1}, 0.5, 1.0, 0.5},    {0, {1, 1}, 0.5, 0.5, 1.0},     {0, {1, 1, 1}, 0.5, 0.5, 1.0},
        {0, {2, 2}, 0.5, 0.5, 1.0}, {0, {2, 2, 1}, 0.25, 0.5, 0.5}, {1, {2, 2}, 0.25, 0.5, 0.5},
        {2, {1}, 0.75, 1.0, 0.75},  {0, {1, 2}, 0.0, 0.5, 0.0}, // carried by no path
        {1, {1, 2}, 0.0, 0.5, 0.0},
    };
    for (const Expected& e : expected) listed.add(f.data, e.start, e.alleles);
    f.resolver.estimatePatternFrequencies(listed.list);
    for (std::size_t i = 0; i < listed.list.size(); ++i) {
        const HaploPattern& p = *listed.list[i];
        SCOPED_TRACE(describe(p));
        EXPECT_DOUBLE_EQ(p.frequency, expected[i].frequency);
        EXPECT_DOUBLE_EQ(p.parentFrequency, expected[i].parentFrequency);
        EXPECT_DOUBLE_EQ(p.conditionalProbability, expected[i].conditional);
    }
}

// With a first row of three markers, genotype 1 is heterozygous at marker 0 < r0: from there
// on only one of its node's patterns carries a path through allele 2.
TEST(ExactEstimateTest, HeterozygousMarkerInsideFirstRowHalvesTheShare) {
    ExactFixture f(makeGenotypeData({{{1, 1, 1, 2}, {1, 1, 1, 2}}, {{2, 1, 2, 2}, {1, 1, 2, 2}}}));
    f.miner().searchByFrequency(0.0, 3, 0);
    ASSERT_EQ(f.resolver.firstRow(), 3);
    f.resolveAll();
    OwnedList listed;
    HaploPattern* first = listed.add(f.data, 0, {2, 1, 2});     // one haplotype of genotype 1
    HaploPattern* inside = listed.add(f.data, 1, {1, 2});       // both of genotype 1
    HaploPattern* across = listed.add(f.data, 0, {2, 1, 2, 2}); // one, on into the next row
    HaploPattern* later = listed.add(f.data, 2, {2, 2});        // both of genotype 1
    f.resolver.estimatePatternFrequencies(listed.list);
    EXPECT_DOUBLE_EQ(first->frequency, 0.25);
    EXPECT_DOUBLE_EQ(first->parentFrequency, 0.25);
    EXPECT_DOUBLE_EQ(inside->frequency, 0.5);
    EXPECT_DOUBLE_EQ(across->frequency, 0.25);
    EXPECT_DOUBLE_EQ(across->conditionalProbability, 1.0);
    EXPECT_DOUBLE_EQ(later->frequency, 0.5);
}

TEST(ExactEstimateTest, OnlyTheLastOfDuplicatePatternsReceivesCounts) {
    ExactFixture f(makeGenotypeData({{{1, 1}, {1, 2}}, {{2, 2}, {2, 1}}}));
    f.miner().searchByFrequency(0.0, 1, 0);
    f.resolveAll();
    OwnedList listed;
    HaploPattern* earlier = listed.add(f.data, 0, {1, 1});
    HaploPattern* later = listed.add(f.data, 0, {1, 1});
    f.resolver.estimatePatternFrequencies(listed.list);
    EXPECT_EQ(earlier->frequency, 0.0);
    EXPECT_EQ(earlier->parentFrequency, 0.0);
    EXPECT_EQ(earlier->conditionalProbability, 0.0);
    EXPECT_GT(later->frequency, 0.0);
}

// ---- Long marker runs and reproducibility ----

int carriers(const GenotypeData& data, int start, const AlleleVector& run) {
    int count = 0;
    for (const Genotype& g : data.genotypes)
        count += carries(g.haplotypes[0].alleles, start, run) +
                 carries(g.haplotypes[1].alleles, start, run);
    return count;
}

// Over this many markers every genotype probability lies far below the smallest double.
// Whatever the phase, a fully known genotype carries allele a at marker m on exactly
// (x == a) + (y == a) of its haplotypes, so one-allele shares are allele counts; and a
// homozygous genotype carries every run on both haplotypes or on neither.
TEST(ExactEstimateTest, LongMarkerRunsEstimateBelowTheSmallestDouble) {
    const int markers = 1500;
    GenotypeData mixed = randomGenotypeData(11, 4, markers, 2, 0.0);
    GenotypeData homozygous = randomGenotypeData(12, 3, markers, 2, 0.0);
    for (Genotype& g : homozygous.genotypes) g.setHaplotypes(g.haplotypes[0], g.haplotypes[0]);
    homozygous.updateAlleleFrequencies();

    for (GenotypeData* data : {&mixed, &homozygous}) {
        ExactFixture f(*data);
        f.miner().searchByFrequency(0.3, 1, data == &mixed ? 4 : 1);
        f.resolveAll();
        Genotype out;
        std::vector<Genotype> candidates;
        f.resolver.resolveGenotype(f.data.genotypes[0], out, candidates, 1);
        ASSERT_LT(f.resolver.logGenotypeProbability, std::log(DBL_MIN));

        const int runLength = data == &mixed ? 1 : 3;
        OwnedList listed;
        std::set<std::pair<int, AlleleVector>> runs; // each once: a duplicate gets no counts
        for (int m = 0; m + runLength <= markers; m += 37)
            for (const Genotype& g : f.data.genotypes) {
                const AlleleVector& h = g.haplotypes[1].alleles;
                runs.insert({m, AlleleVector(h.begin() + m, h.begin() + m + runLength)});
            }
        for (const auto& run : runs) listed.add(f.data, run.first, run.second);
        f.resolver.estimatePatternFrequencies(listed.list);
        for (const HaploPattern* p : listed.list) {
            SCOPED_TRACE(describe(*p));
            EXPECT_NEAR(p->frequency,
                        carriers(f.data, p->start, p->alleles) / (2.0 * f.data.numGenotypes), 1e-9);
        }
    }
}

TEST(ExactEstimateTest, RepeatedEstimatesGiveTheSameBits) {
    ExactFixture f(randomGenotypeData(21, 8, 12, 3, 0.1));
    f.miner().searchByFrequency(0.05, 2, 0);
    f.resolveAll();
    OwnedList first, second;
    addEveryRun(first, f.data, 3);
    f.resolver.estimatePatternFrequencies(first.list);
    // Other lattices in between, so that the nodes of the second estimate take other chunks.
    Genotype out;
    std::vector<Genotype> candidates;
    for (const Genotype& g : f.data.genotypes) f.resolver.resolveGenotype(g, out, candidates, 10);
    addEveryRun(second, f.data, 3);
    f.resolver.estimatePatternFrequencies(second.list);
    ASSERT_EQ(first.list.size(), second.list.size());
    for (std::size_t i = 0; i < first.list.size(); ++i) {
        const HaploPattern& a = *first.list[i];
        const HaploPattern& b = *second.list[i];
        EXPECT_EQ(std::memcmp(&a.frequency, &b.frequency, sizeof(double)), 0) << describe(a);
        EXPECT_EQ(std::memcmp(&a.parentFrequency, &b.parentFrequency, sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(&a.conditionalProbability, &b.conditionalProbability, sizeof(double)),
                  0);
    }
}

} // namespace
