/*
 * Tests a resolver that takes patterns mined from a genotype data set and finds the most likely
 * haplotype pairs for one genotype, with their weights and their shares of the total. The resolver
 * builds rows of pair nodes, indexed by how many markers they cover, and each node holds a list of
 * phase states. The Resolver fixture owns the data and points its resolver at it, so each test
 * mines with the resolver's own miner before any resolve call. Small hand-built data sets pin
 * single cases, and random ones are checked against a brute-force enumeration of all pairs scored
 * along the pattern successors. Other tests cover pruning, the flat pattern tables, mining again
 * between calls, arena resets and scaling over very long runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "engine/haplotype_resolver.h"
#include "test_pattern_data.h"

namespace {

// A resolver attached to its own data set.
struct Resolver {
    // Owned here; the resolver reads it through the pointer set in the constructor, so patterns
    // and genotypes refer to this copy.
    GenotypeData data;
    HaplotypeResolver resolver;
    // Overwritten by each resolve call with the kept pairs, best first, so tests read them only
    // after the call.
    std::vector<Genotype> candidates;
    // Receives the resolved genotype, or a copy of the input when nothing resolves.
    Genotype out;

    // setData takes the address of the member, so the resolver reads this fixture's own data and
    // not the argument.
    explicit Resolver(GenotypeData d) : data(std::move(d)) { resolver.setData(&data); }

    // The returned double is the summed share of the kept candidates in the genotype's total
    // probability; the enumeration tests check it against the top pairs' weights divided by the
    // total.
    double resolve(const Genotype& genotype, int sampleSize) {
        return resolver.resolveGenotype(genotype, out, candidates, sampleSize);
    }
    // Resolves the i-th genotype of the owned data set.
    double resolve(int i, int sampleSize) { return resolve(data.genotypes[i], sampleSize); }
};

// Builds a genotype that is not in the data set; updateCounts runs after the alleles are set, so
// the counts compared later (numHeterozygous) match them.
Genotype genotypeOf(const AlleleVector& first, const AlleleVector& second) {
    Genotype g;
    g.haplotypes[0].alleles = first;
    g.haplotypes[1].alleles = second;
    g.setId("probe");
    g.updateCounts();
    return g;
}

// Every marker homozygous: each row holds one node and the single pair takes the whole
// probability, so its weight equals the total likelihood.
TEST(ResolverTest, HomozygousGenotypeHasOneIdenticalPath) {
    Resolver r(makeGenotypeData({{{1, 1, 1, 1}, {1, 1, 1, 1}},
                                 {{1, 2, 1, 2}, {2, 2, 1, 1}},
                                 {{2, 1, 2, 2}, {1, 1, 2, 1}}}));
    r.resolver.miner.searchByFrequency(0.0, 1, 0);
    EXPECT_DOUBLE_EQ(r.resolve(0, 10), 1.0);
    // Rows 1 to 4 cover one to four markers, so row 4 is the last.
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(r.resolver.rows[k].size(), 1u) << k;
    ASSERT_EQ(r.candidates.size(), 1u);
    const Genotype& best = r.candidates[0];
    EXPECT_DOUBLE_EQ(best.pairProbability, 1.0);
    EXPECT_GT(best.likelihood, 0.0);
    EXPECT_EQ(best.pairWeight, best.likelihood);
    EXPECT_EQ(best.haplotypes[0].alleles, (AlleleVector{1, 1, 1, 1}));
    EXPECT_EQ(best.haplotypes[1].alleles, (AlleleVector{1, 1, 1, 1}));
    EXPECT_EQ(r.out.haplotypes[0].alleles, best.haplotypes[0].alleles);
    // On success out takes the pair, not the input's id; contrast the unresolvable case, where out
    // keeps "probe".
    EXPECT_TRUE(r.out.id.empty());
}

// Only the last marker is heterozygous, so the two orderings part only in the last row: one state
// takes the probability and its swapped twin gets 0.
TEST(ResolverTest, HeterozygousLastMarkerGivesResolutionAndSuppressedTwin) {
    Resolver r(makeGenotypeData({{{1, 1, 1, 1}, {1, 1, 1, 2}}, {{2, 2, 2, 2}, {1, 2, 1, 2}}}));
    r.resolver.miner.searchByFrequency(0.0, 1, 0);
    EXPECT_DOUBLE_EQ(r.resolve(0, 10), 1.0);
    ASSERT_EQ(r.resolver.rows[4].size(), 1u);
    const PhaseStateList& states = r.resolver.rows[4][0]->states;
    // The list has one slot per sampled candidate (10 here); the third slot is empty, which shows
    // as a null pair.
    ASSERT_EQ(states.size(), 10);
    EXPECT_GT(states.front()->probability, 0.0);
    EXPECT_EQ(states.front()->next->probability, 0.0);
    EXPECT_TRUE(states.front()->next->swapped());
    EXPECT_EQ(states.front()->next->next->pair, nullptr);
    ASSERT_EQ(r.candidates.size(), 2u);
    EXPECT_DOUBLE_EQ(r.candidates[0].pairProbability, 1.0);
    // The zero-probability twin is still listed as a candidate with weight 0.
    EXPECT_EQ(r.candidates[1].pairWeight, 0.0);

    // Sample size 0 behaves as 1.
    EXPECT_DOUBLE_EQ(r.resolve(0, 0), 1.0);
    // With the cap at 1 only the best state is kept, so the twin is gone.
    EXPECT_EQ(r.resolver.stateCap, 1);
    EXPECT_EQ(r.candidates.size(), 1u);
}

// Start patterns span all three markers, so the first row is the last one and the candidates come
// straight from the root states.
TEST(ResolverTest, FirstRowAtLastMarkerTracesRootStates) {
    Resolver r(makeGenotypeData({{{1, 2, 1}, {2, 2, 1}}, {{1, 1, 2}, {2, 1, 1}}}));
    r.resolver.miner.searchByFrequency(0.0, 3, 3);
    ASSERT_EQ(r.resolver.firstRow(), 3);
    EXPECT_DOUBLE_EQ(r.resolve(0, 10), 1.0);
    ASSERT_FALSE(r.candidates.empty());
    const Genotype& best = r.candidates[0];
    // Either order of the two haplotypes counts as the same resolution.
    EXPECT_TRUE((best.haplotypes[0].alleles == AlleleVector{1, 2, 1} &&
                 best.haplotypes[1].alleles == AlleleVector{2, 2, 1}) ||
                (best.haplotypes[1].alleles == AlleleVector{1, 2, 1} &&
                 best.haplotypes[0].alleles == AlleleVector{2, 2, 1}));
}

// noStart fails at the first row (no start pattern carries 9) and noLink fails later (no successor
// reaches 9 at the last marker); both must give the same empty result.
TEST(ResolverTest, UnresolvableGenotypeIsReturnedUnchanged) {
    Resolver r(makeGenotypeData({{{1, 1, 1}, {1, 2, 1}}, {{2, 1, 2}, {1, 1, 1}}}));
    r.resolver.miner.searchByFrequency(0.0, 1, 0);
    const Genotype noStart = genotypeOf({9, 1, 1}, {9, 1, 1}); // allele 9 is in no table
    const Genotype noLink = genotypeOf({1, 1, 9}, {1, 1, 1});
    for (const Genotype& g : {noStart, noLink}) {
        // Filled first, so the emptiness checked below shows the resolver cleared it.
        r.candidates.assign(3, Genotype());
        EXPECT_EQ(r.resolve(g, 10), 0.0);
        EXPECT_TRUE(r.candidates.empty());
        EXPECT_EQ(r.out.haplotypes[0].alleles, g.haplotypes[0].alleles);
        EXPECT_EQ(r.out.id, "probe");
        EXPECT_EQ(r.out.numHeterozygous, g.numHeterozygous);
        EXPECT_EQ(r.out.pairWeight, 0.0);
        EXPECT_EQ(r.out.pairProbability, 0.0);
        EXPECT_EQ(r.out.likelihood, 0.0);
        // Log of a zero total probability.
        EXPECT_EQ(r.resolver.logGenotypeProbability, -std::numeric_limits<double>::infinity());
    }
}

// With no markers the miner finds no start patterns, and the genotype comes back unchanged, still
// named "g0".
TEST(ResolverTest, DataSetWithoutMarkersLeavesEveryGenotypeUnresolved) {
    Resolver r(makeGenotypeData({{{}, {}}, {{}, {}}}));
    r.resolver.miner.searchByFrequency(0.0, 1, 0);
    ASSERT_TRUE(r.resolver.miner.minLength.empty());
    EXPECT_EQ(r.resolve(0, 10), 0.0);
    EXPECT_TRUE(r.candidates.empty());
    EXPECT_EQ(r.out.id, "g0");
}

// The first marker is missing on one side and 5 on the other, so the first row pairs 5 with every
// allele of that marker's table: here 5 and 7.
TEST(ResolverTest, ComplementOfKnownAlleleWhereTheOtherIsMissing) {
    Resolver r(makeGenotypeData({{{7, 1}, {5, 1}}, {{5, 1}, {5, 1}}}));
    r.resolver.miner.searchByFrequency(0.0, 1, 0);
    r.resolve(genotypeOf({-1, 1}, {5, 1}), 10);
    std::vector<std::vector<int>> pairs;
    // Order within a node is not fixed, so each pair is sorted before comparing.
    for (const HaplPair* node : r.resolver.rows[1]) {
        std::vector<int> alleles{node->first->alleles[0], node->second->alleles[0]};
        std::sort(alleles.begin(), alleles.end());
        pairs.push_back(alleles);
    }
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(pairs, (std::vector<std::vector<int>>{{5, 5}, {5, 7}}));
}

// Deleting the start pattern of allele 2 at marker 0 leaves the genotype's first-row node without
// the pattern for its other haplotype, and resolve must exit with code 1 and exactly this message.
TEST(ResolverDeathTest, FirstRowPartnerMustExist) {
    // Static: the child ends by exit, which does not unwind this frame (see the leak checker).
    static Resolver r(makeGenotypeData({{{1, 1}, {2, 1}}, {{1, 1}, {1, 1}}}));
    r.resolver.miner.searchByFrequency(0.0, 1, 0);
    std::vector<HaploPattern*>& patterns = r.resolver.miner.patterns;
    auto partner = std::find_if(patterns.begin(), patterns.end(), [](const HaploPattern* p) {
        return p->start == 0 && p->alleles == AlleleVector{2};
    });
    ASSERT_NE(partner, patterns.end());
    delete *partner;
    patterns.erase(partner);
    // Rebuilds the miner's indexes after the erase, so no index still points at the deleted
    // pattern.
    r.resolver.miner.indexPatterns();
    EXPECT_EXIT(r.resolve(0, 10), ::testing::ExitedWithCode(1),
                "^ERROR: Can not find matching pattern!\n$");
}

// ---- against a direct enumeration of haplotype pairs ----

// Probability of one haplotype under the chain the miner's links define: its start pattern's
// frequency times the conditional probability of every successor taken.
double chainProbability(const PatternMiner& miner, const GenotypeData& data,
                        const AlleleVector& h) {
    // Length of the start patterns; from this marker on, each step follows one successor.
    const int r0 = miner.minLength[0];
    const HaploPattern* current = nullptr;
    for (const HaploPattern* p : miner.startPatterns)
        if (std::equal(p->alleles.begin(), p->alleles.end(), h.begin())) current = p;
    if (!current) return 0.0;
    double probability = current->frequency;
    for (int k = r0; k < data.numMarkers; ++k) {
        // Successors are indexed by the allele's position in the marker's table, not the allele
        // itself.
        current = current->successor(static_cast<unsigned>(data.alleleIndex(k, h[k])));
        if (!current) return 0.0;
        // For example, a start frequency of 0.5 followed by two links of 0.4 gives 0.5 × 0.4 × 0.4
        // = 0.08.
        probability *= current->conditionalProbability;
    }
    return probability;
}

// Both alleles known: the pair must match in either order. One known: some haplotype must carry
// it. Both missing: anything fits.
bool fitsGenotype(const Genotype& g, const AlleleVector& h1, const AlleleVector& h2) {
    for (size_t k = 0; k < h1.size(); ++k) {
        const int x = g.haplotypes[0].alleles[k], y = g.haplotypes[1].alleles[k];
        if (x >= 0 && y >= 0) {
            if (!((h1[k] == x && h2[k] == y) || (h1[k] == y && h2[k] == x))) return false;
        } else if (x >= 0 || y >= 0) {
            const int known = x >= 0 ? x : y;
            if (h1[k] != known && h2[k] != known) return false;
        }
    }
    return true;
}

struct Enumeration {
    // Ordered pairs count a heterozygous pair twice, so this is the total the best candidate's
    // likelihood must equal.
    double total = 0.0;              // over ordered pairs
    // Unordered weights: a pair of two different haplotypes takes 2w, a homozygous pair takes w,
    // the same factor applied to the best candidate below.
    std::vector<double> pairWeights; // over unordered pairs, highest first
};

Enumeration enumeratePairs(const PatternMiner& miner, const GenotypeData& data, const Genotype& g) {
    // Starts from one empty haplotype and extends it by every allele of each marker's table, so
    // the count is the product of table sizes, e.g. 3 alleles on 6 markers gives 729.
    std::vector<AlleleVector> haplotypes(1);
    for (int k = 0; k < data.numMarkers; ++k) {
        std::vector<AlleleVector> longer;
        for (const AlleleVector& h : haplotypes)
            for (const AlleleFrequency& entry : data.alleleTables[k]) {
                longer.push_back(h);
                longer.back().push_back(entry.allele);
            }
        haplotypes.swap(longer);
    }
    std::vector<double> probability;
    for (const AlleleVector& h : haplotypes)
        probability.push_back(chainProbability(miner, data, h));
    Enumeration e;
    for (size_t i = 0; i < haplotypes.size(); ++i)
        for (size_t j = 0; j < haplotypes.size(); ++j) {
            if (!fitsGenotype(g, haplotypes[i], haplotypes[j])) continue;
            const double w = probability[i] * probability[j];
            e.total += w;
            if (i < j) e.pairWeights.push_back(2 * w);
            if (i == j) e.pairWeights.push_back(w);
        }
    std::sort(e.pairWeights.begin(), e.pairWeights.end(), std::greater<double>());
    while (!e.pairWeights.empty() && e.pairWeights.back() == 0.0) e.pairWeights.pop_back();
    return e;
}

void expectMatchesEnumeration(Resolver& r, const char* model) {
    const int sampleSize = 6;
    for (int i = 0; i < r.data.numGenotypes; ++i) {
        SCOPED_TRACE(std::string(model) + " genotype " + std::to_string(i));
        const Enumeration e = enumeratePairs(r.resolver.miner, r.data, r.data.genotypes[i]);
        const double sum = r.resolve(i, sampleSize);
        ASSERT_GT(e.total, 0.0);
        ASSERT_FALSE(r.candidates.empty());
        EXPECT_NEAR(r.candidates[0].likelihood, e.total, 1e-12 * e.total);
        std::vector<double> found;
        for (const Genotype& c : r.candidates)
            if (c.pairWeight > 0.0) found.push_back(c.pairWeight);
        // The resolver keeps at most sampleSize pairs, so only the top ones of the enumeration are
        // compared.
        const size_t expected = std::min<size_t>(sampleSize, e.pairWeights.size());
        ASSERT_EQ(found.size(), expected);
        for (size_t k = 0; k < expected; ++k)
            EXPECT_NEAR(found[k], e.pairWeights[k], 1e-12 * e.pairWeights[0]) << k;
        double shares = 0.0;
        for (size_t k = 0; k < expected; ++k) shares += e.pairWeights[k] / e.total;
        // The returned sum must be the kept pairs' summed share of the total.
        EXPECT_NEAR(sum, shares, 1e-12);
        // The best candidate is a pair that fits, and its weight is its chain probability.
        const Genotype& best = r.candidates[0];
        ASSERT_TRUE(fitsGenotype(r.data.genotypes[i], best.haplotypes[0].alleles,
                                 best.haplotypes[1].alleles));
        const double p1 = chainProbability(r.resolver.miner, r.data, best.haplotypes[0].alleles);
        const double p2 = chainProbability(r.resolver.miner, r.data, best.haplotypes[1].alleles);
        const double factor = best.haplotypes[0].alleles == best.haplotypes[1].alleles ? 1 : 2;
        // A pair of two different haplotypes counts both orders, hence the factor 2.
        EXPECT_NEAR(best.pairWeight, factor * p1 * p2, 1e-12 * best.pairWeight);
    }
}

// After a genotype, no row before the last holds a state without referrers: following the
// released states back leaves what a walk over every earlier row would leave.
TEST(ResolverTest, PruningLeavesNoUnreferencedState) {
    // Nine random genotypes on twelve markers with three alleles and a tenth missing; a nonzero
    // threshold lets some links be absent.
    Resolver r(randomGenotypeData(9, 12, 40, 3, 0.1));
    r.resolver.miner.searchByFrequency(0.05, 1, 0);
    for (int i = 0; i < r.data.numGenotypes; ++i) {
        r.resolve(i, 10);
        ASSERT_FALSE(r.candidates.empty());
        std::vector<PhaseState*> unreferenced;
        // Pruning again after resolve must find nothing to remove in any row it walks.
        for (int k = r.resolver.firstRow(); k < r.data.numMarkers; ++k)
            ASSERT_EQ(pruneDeadStates(r.resolver.rows[k], unreferenced), 0)
                << "genotype " << i << " row " << k;
    }
}

// The flat tables the lattice reads agree with the patterns they copy, for every allele index
// of the next marker and beyond its table: with last alleles of one byte and of four, and with
// successors in fixed slots and (one marker of many alleles) behind offsets.
TEST(PatternTablesTest, CopyEveryIndexedPattern) {
    // The offset pushes alleles past one byte; twelve alleles at marker 1 move that marker's
    // successors behind offsets.
    struct Case {
        const char* name;
        int offset;      // added to every known allele
        int manyAlleles; // allele count at marker 1; 0 for the usual three
    } cases[] = {{"bytes, fixed slots", 0, 0},
                 {"four-byte alleles", 1000, 0},
                 {"offsets", 0, 12},
                 {"four-byte alleles, offsets", 500, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(21);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        // Twelve genotypes on fourteen markers, about a tenth of alleles missing.
        std::vector<HaplotypePair> rows(12);
        for (HaplotypePair& row : rows)
            for (AlleleVector* h : {&row.first, &row.second})
                for (int m = 0; m < 14; ++m) {
                    const int count = m == 1 && c.manyAlleles ? c.manyAlleles : 3;
                    const int allele = std::uniform_int_distribution<int>(1, count)(random);
                    h->push_back(unit(random) < 0.1 ? MissingAllele : allele + c.offset);
                }
        Resolver r(makeGenotypeData(rows));
        r.resolver.miner.searchByFrequency(0.05, 1, 0);
        const std::vector<HaploPattern*>& patterns = r.resolver.miner.patterns;
        PatternTables tables;
        tables.build(patterns);
        ASSERT_EQ(tables.size(), patterns.size());
        int links = 0;
        for (const HaploPattern* p : patterns) {
            EXPECT_EQ(tables.conditionalProbability(p->index), p->conditionalProbability);
            EXPECT_EQ(tables.lastAllele(p->index), p->alleles.back());
            const int next = p->end() < r.data.numMarkers
                                 ? static_cast<int>(r.data.alleleTables[p->end()].size())
                                 : 0;
            // Indices -1 and past the next marker's table are included, and both must map to -1
            // like a missing successor.
            for (int j = -1; j <= next + 1; ++j) {
                const HaploPattern* q = j >= 0 ? p->successor(static_cast<unsigned>(j)) : nullptr;
                ASSERT_EQ(tables.successor(p->index, j), q ? q->index : -1)
                    << describe(*p) << " " << j;
                links += q != nullptr;
            }
        }
        // Guards against a data set so sparse that the successor check above would pass empty.
        EXPECT_GT(links, 50);
    }
}

// Patterns searched again between two calls are followed: the second lattice is that of a
// resolver that only ever saw the new patterns.
TEST(ResolverTest, FollowsPatternsSearchedAgain) {
    // The first search uses a high threshold, giving a coarser pattern set before the second
    // search at 0.05.
    const GenotypeData data = randomGenotypeData(22, 20, 12, 2, 0.05);
    Resolver changed(data);
    Resolver fresh(data);
    changed.resolver.miner.searchByFrequency(0.3, 1, 0);
    // One resolve on the old patterns, so the lattice holds state built from them when they
    // change.
    changed.resolve(3, 5);
    changed.resolver.miner.searchByFrequency(0.05, 1, 0);
    fresh.resolver.miner.searchByFrequency(0.05, 1, 0);
    for (int i = 0; i < data.numGenotypes; ++i) {
        changed.resolve(i, 5);
        fresh.resolve(i, 5);
        ASSERT_EQ(changed.candidates.size(), fresh.candidates.size()) << i;
        for (size_t c = 0; c < fresh.candidates.size(); ++c) {
            EXPECT_EQ(changed.candidates[c].haplotypes[0].alleles,
                      fresh.candidates[c].haplotypes[0].alleles);
            // Weights must match exactly, not within a tolerance.
            EXPECT_EQ(changed.candidates[c].pairWeight, fresh.candidates[c].pairWeight);
        }
        EXPECT_EQ(changed.resolver.scaledGenotypeProbability,
                  fresh.resolver.scaledGenotypeProbability);
    }
}

// A state that lives outside the lattice keeps its chunk when lattices are torn down: the
// arena is reset whole only when the lattice holds every live state.
TEST(ResolverTest, StateOutsideTheLatticeSurvivesResets) {
    Resolver r(randomGenotypeData(23, 10, 20, 2, 0.05));
    r.resolver.miner.searchByFrequency(0.05, 1, 0);
    // Allocated on its own, outside any lattice, and owned by the unique_ptr.
    std::unique_ptr<PhaseState> kept(new PhaseState(nullptr, nullptr, PhaseState::Swapped, 0.125));
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < r.data.numGenotypes; ++i) {
            r.resolve(i, 10);
            for (const std::vector<HaplPair*>& row : r.resolver.rows)
                for (const HaplPair* node : row)
                    for (const PhaseState* s = node->states.front(); s; s = s->next)
                        ASSERT_NE(s, kept.get());
        }
    // Its fields are unchanged after three rounds of teardowns.
    EXPECT_EQ(kept->probability, 0.125);
    EXPECT_EQ(kept->flags, PhaseState::Swapped);
}

TEST(ResolverEnumerationTest, FirstOrderChainOnTinyGenotypes) {
    for (unsigned seed : {1u, 2u, 3u}) {
        Resolver r(randomGenotypeData(seed, 6, 5, 3, 0.15));
        // Checked against the brute-force enumeration for each seed.
        r.resolver.miner.searchMarkovChain(2);
        expectMatchesEnumeration(r, "MC");
    }
}

TEST(ResolverEnumerationTest, VariableOrderChainOnTinyGenotypes) {
    for (unsigned seed : {4u, 5u}) {
        Resolver r(randomGenotypeData(seed, 8, 5, 2, 0.1));
        r.resolver.miner.searchByFrequency(0.1, 1, 0);
        expectMatchesEnumeration(r, "MV");
    }
}

// Two founders that differ at every marker, each carried homozygous by several genotypes, and
// one genotype carrying both (the last): long, yet with a clear resolution.
GenotypeData founderGenotypes(unsigned seed, int copies, int markers) {
    // second is the other of alleles 1 and 2 at each marker, so the founders differ everywhere:
    // first 1,2,2 gives second 2,1,1.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> allele(1, 2);
    AlleleVector first, second;
    for (int m = 0; m < markers; ++m) {
        first.push_back(allele(random));
        second.push_back(3 - first.back());
    }
    std::vector<HaplotypePair> rows;
    for (int i = 0; i < copies; ++i) {
        rows.emplace_back(first, first);
        rows.emplace_back(second, second);
    }
    // The last genotype carries both founders.
    rows.emplace_back(first, second);
    return makeGenotypeData(rows);
}

TEST(ResolverTest, LongRunsScaleInsteadOfUnderflowing) {
    // Long enough that a product of per-marker probabilities would fall below the smallest double.
    const int markers = 20000;
    // Random genotypes: the best pair's share of T is far below the smallest double.
    Resolver noisy(randomGenotypeData(11, 3, markers, 2, 0.02));
    noisy.resolver.miner.searchMarkovChain(2);
    for (int i = 0; i < noisy.data.numGenotypes; ++i) {
        noisy.resolve(i, 10);
        ASSERT_FALSE(noisy.candidates.empty()) << i;
        EXPECT_TRUE(std::isfinite(noisy.resolver.logGenotypeProbability));
        // The total is kept as a log, so it stays finite far below the double range.
        EXPECT_LT(noisy.resolver.logGenotypeProbability, -2000.0);
        EXPECT_GT(noisy.candidates[0].likelihood, 0.0); // the smallest double stands in
        EXPECT_GT(noisy.resolver.candidateShares[0], 0.0);
        // Shares are ordered highest first.
        EXPECT_GE(noisy.resolver.candidateShares[0], noisy.resolver.candidateShares.back());
    }

    Resolver r(founderGenotypes(12, 10, markers));
    r.resolver.miner.searchMarkovChain(2);
    const Genotype& both = r.data.genotypes.back();
    r.resolve(both, 10);
    ASSERT_FALSE(r.candidates.empty());
    EXPECT_GT(r.candidates[0].pairProbability, 1e-9);
    EXPECT_LE(r.candidates[0].pairProbability, 1.0);
    // The genotype carrying both founders must come back phased as the founders are.
    EXPECT_EQ(r.candidates[0].phaseMismatchCount(both), 0);

    // A homozygous genotype has one path: log T is twice the log chain probability.
    AlleleVector h = r.out.haplotypes[0].alleles;
    r.resolve(genotypeOf(h, h), 10);
    const PatternMiner& miner = r.resolver.miner;
    const HaploPattern* current = nullptr;
    for (const HaploPattern* p : miner.startPatterns)
        if (p->alleles[0] == h[0] && p->alleles[1] == h[1]) current = p;
    ASSERT_NE(current, nullptr);
    double logChain = std::log(current->frequency);
    for (int k = 2; k < markers; ++k) {
        current = current->successor(static_cast<unsigned>(r.data.alleleIndex(k, h[k])));
        ASSERT_NE(current, nullptr);
        logChain += std::log(current->conditionalProbability);
    }
    // The only pair is (h, h) with weight p·p, so log T is 2 log p; the tolerance scales with the
    // size of the log.
    EXPECT_NEAR(r.resolver.logGenotypeProbability, 2 * logChain, 1e-9 * -logChain);
    EXPECT_DOUBLE_EQ(r.candidates[0].pairProbability, 1.0);
}

} // namespace
