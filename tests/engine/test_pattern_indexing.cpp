/*
 * Checks how PatternMiner links each mined pattern to its successors. For a pattern and each
 * allele of the marker after its end, the successor is the longest mined pattern that ends with
 * that run of alleles and starts no earlier than the pattern. Hand-built lists over six markers
 * pin down single cases. Random searches then check that the links made through suffixes during a
 * search equal the links indexPatterns makes by walking the pattern tree. Patterns are added to
 * the miner's list, indexed, and read back through successor, successors, index and startPatterns.
 */
#include <gtest/gtest.h>

#include <map>
#include <ostream>

#include "engine/pattern_miner.h"
#include "test_pattern_data.h"

// Lets gtest print a LinkPath by name in failure messages; the name is picked by the enum's
// integer value, so the array must follow the order of its enumerators.
void PrintTo(PatternMiner::LinkPath path, std::ostream* out) {
    const char* names[] = {"NotIndexed", "TreeWalk", "Suffixes"};
    *out << names[static_cast<int>(path)];
}

namespace {

using LinkPath = PatternMiner::LinkPath;

constexpr int W = 4, X = 1, Y = 2, Z = 3;

// Six markers with alleles 1 to 4 each.
GenotypeData sixMarkers() {
    return makeGenotypeData(
        {{{1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2}}, {{3, 3, 3, 3, 3, 3}, {4, 4, 4, 4, 4, 4}}});
}

// Builds the pattern by extending an empty pattern at start by each allele in turn, then appends
// it to the miner's list, so after indexPatterns its index is its place in that list.
HaploPattern* addPattern(PatternMiner& miner, int start, const AlleleVector& alleles) {
    HaploPattern* p = new HaploPattern(miner.data, start);
    for (int a : alleles) p->extendFrom(*p, a);
    miner.patterns.push_back(p);
    return p;
}

const int IndexOfZ = 2; // in the table 1, 2, 3, 4

TEST(PatternIndexingTest, SuccessorIsTheLongestMinedSuffixOfTheRun) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, AlleleVector>> others;
        std::string successor; // "" for none
    } cases[] = {
        {"suffix", {{3, {Y, Z}}, {4, {Z}}}, "3:2 3"},
        {"extension", {{3, {Y, Z}}, {4, {Z}}, {2, {X, Y, Z}}}, "2:1 2 3"},
        {"single allele", {{4, {Z}}}, "4:3"},
        {"none", {{4, {Y}}, {3, {Y, Y}}}, ""},
        {"never before the start", {{1, {W, X, Y, Z}}}, ""},
        {"earlier start skipped", {{1, {W, X, Y, Z}}, {4, {Z}}}, "4:3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MinerFixture f(sixMarkers());
        f.miner.minLength.assign(6, 1);
        // p covers markers 2 and 3, so its successors are indexed by the alleles of marker 4. For
        // Z the run is 2:X Y Z, and the successor is the longest of 2:1 2 3, 3:2 3 and 4:3 that
        // the case mined.
        HaploPattern* p = addPattern(f.miner, 2, {X, Y});
        for (const auto& other : c.others) addPattern(f.miner, other.first, other.second);
        f.miner.indexPatterns();
        // One entry per allele of marker 4, whether or not anything was mined for it.
        ASSERT_EQ(p->successors.size(), 4u);
        HaploPattern* q = p->successor(IndexOfZ);
        EXPECT_EQ(q ? describe(*q) : std::string(), c.successor);
    }
}

TEST(PatternIndexingTest, NumbersStartPatternsAndLinkCounts) {
    MinerFixture f(sixMarkers());
    f.miner.minLength.assign(6, 1);
    HaploPattern* last = addPattern(f.miner, 5, {X});
    HaploPattern* a = addPattern(f.miner, 0, {Y});
    HaploPattern* ab = addPattern(f.miner, 0, {Y, X});
    HaploPattern* b = addPattern(f.miner, 0, {X});
    HaploPattern* next = addPattern(f.miner, 1, {X});
    // Both lists are stale on purpose; indexing must leave the first as it is and resize and
    // overwrite the second.
    last->setSuccessor(1, a); // a pattern at the last marker keeps whatever list it had
    b->setSuccessor(6, a);    // every other list gets one entry per allele of its next marker

    // Indexing twice must give the same result, so numbers and lists from the first round are
    // overwritten, not added to.
    for (int round = 0; round < 2; ++round) {
        f.miner.indexPatterns();
        for (std::size_t i = 0; i < f.miner.patterns.size(); ++i)
            EXPECT_EQ(f.miner.patterns[i]->index, static_cast<int>(i));
        // Only the one-allele patterns at marker 0 are start patterns, in list order; ab has two
        // alleles and last starts at 5.
        EXPECT_EQ(f.miner.startPatterns, (std::vector<HaploPattern*>{a, b}));
        EXPECT_EQ(last->successors, (std::vector<HaploPattern*>{nullptr, a}));
        // a is 0:Y. For allele X at marker 1, both ab and next end with that run, and the longer
        // ab wins.
        EXPECT_EQ(a->successors, (std::vector<HaploPattern*>{ab, nullptr, nullptr, nullptr}));
        EXPECT_EQ(b->successors, (std::vector<HaploPattern*>{next, nullptr, nullptr, nullptr}));
        EXPECT_EQ(ab->successors.size(), 4u);
    }
    ASSERT_TRUE(f.miner.patternTree);
    // The tree finds ab by the boundary where it ends and by its alleles.
    EXPECT_EQ(f.miner.patternTree->findLongestMatch(2, {Y, X}, 0, 0), ab);
}

// One-allele patterns have no parent to lack, so a chain of them links through suffixes too.
TEST(PatternIndexingTest, FixedLengthChainLinksToTheShiftedPattern) {
    const struct {
        int length;
        LinkPath path;
    } cases[] = {{1, LinkPath::Suffixes}, {3, LinkPath::TreeWalk}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        // 20 genotypes over 7 markers with 3 alleles each, none missing.
        MinerFixture f(randomGenotypeData(11, 20, 7, 3, 0.0));
        f.miner.searchMarkovChain(c.length);
        EXPECT_EQ(f.miner.linkPath(), c.path);
        std::map<std::string, HaploPattern*> byText;
        for (HaploPattern* p : f.miner.patterns) byText[describe(*p)] = p;
        for (HaploPattern* p : f.miner.patterns) {
            // A pattern that ends at the last boundary has no next marker to link by.
            if (p->end() == f.data.numMarkers) continue;
            const AlleleTable& table = f.data.alleleTables[p->end()];
            ASSERT_EQ(p->successors.size(), table.size());
            for (std::size_t j = 0; j < table.size(); ++j) {
                // Built only for its text: the pattern one marker later, dropping the first allele
                // and appending table[j]. The successor must be the mined pattern with that text,
                // or null.
                HaploPattern shifted(&f.data, p->start + 1);
                AlleleVector alleles(p->alleles.begin() + 1, p->alleles.end());
                alleles.push_back(table[j].allele);
                shifted.alleles = alleles;
                auto found = byText.find(describe(shifted));
                EXPECT_EQ(p->successor(j), found == byText.end() ? nullptr : found->second);
            }
        }
    }
}

// Every successor list of the set, by pattern index.
std::vector<std::vector<int>> successorIndexes(const PatternMiner& miner) {
    std::vector<std::vector<int>> out;
    for (const HaploPattern* p : miner.patterns) {
        out.emplace_back();
        // Null links become -1 so that the lists of two indexings compare by pattern index.
        for (HaploPattern* q : p->successors) out.back().push_back(q ? q->index : -1);
    }
    return out;
}

// A search by frequency from length 1 links through suffixes instead of the tree; indexing the
// same set again walks the tree, and the two must give the same links.
TEST(PatternIndexingTest, SuffixLinksOfASearchEqualTheTreeWalk) {
    struct Case {
        const char* name;
        unsigned seed;
        int alleles;
        double missing;
        bool samples;
        double threshold;
        int maxLength;
        // Odd starts stop at one allele: a run of three from an even start then lacks its
        // suffix of two, though the one-allele suffix is mined.
        bool unevenWindow;
        LinkPath path;
    } cases[] = {
        {"two alleles", 1, 2, 0.0, false, 0.05, 30, false, LinkPath::Suffixes},
        {"missing alleles", 2, 2, 0.1, false, 0.05, 6, false, LinkPath::Suffixes},
        {"four alleles", 3, 4, 0.05, false, 0.02, 5, false, LinkPath::Suffixes},
        {"from samples", 4, 3, 0.05, true, 0.03, 8, false, LinkPath::Suffixes},
        {"every pattern", 5, 2, 0.1, false, -1.0, 4, false, LinkPath::Suffixes},
        {"suffix one allele short", 6, 2, 0.05, false, 0.05, 5, true, LinkPath::TreeWalk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HaplotypeData samples;
        if (c.samples) {
            // The samples come from a separate random set of 30 genotypes, giving 60 haplotypes of
            // weight 0.5 each.
            GenotypeData source = randomGenotypeData(c.seed + 50, 30, 14, c.alleles, 0.0);
            std::vector<std::pair<AlleleVector, double>> haplotypes;
            for (const Genotype& g : source.genotypes)
                for (const Haplotype& h : g.haplotypes) haplotypes.push_back({h.alleles, 0.5});
            samples = makeSamples(haplotypes);
        }
        MinerFixture f(randomGenotypeData(c.seed, 40, 14, c.alleles, c.missing), samples);
        if (c.unevenWindow) {
            f.miner.minLength.assign(14, 1);
            f.miner.maxLength.assign(14, c.maxLength);
            // Odd starts may mine one allele only, which makes the gap the case describes.
            for (int s = 1; s < 14; s += 2) f.miner.maxLength[s] = 1;
        }
        // Mines from length 1 up to maxLength; a threshold of -1.0 counts every pattern as
        // frequent.
        f.miner.searchByFrequency(c.threshold, 1, c.maxLength);
        ASSERT_GT(f.miner.patterns.size(), 40u);
        EXPECT_EQ(f.miner.linkPath(), c.path);
        // Links and start patterns as the search left them, taken before indexing again replaces
        // them.
        const std::vector<std::vector<int>> bySuffixes = successorIndexes(f.miner);
        const std::vector<HaploPattern*> starts = f.miner.startPatterns;
        // The lattice's first row looks up the patterns ending at boundary 1 in the tree.
        for (HaploPattern* p : f.miner.patterns) {
            if (p->end() != 1) continue;
            EXPECT_EQ(f.miner.patternTree->findLongestMatch(1, p->alleles, 0, 0), p);
        }
        f.miner.indexPatterns(); // a list indexed before has no parents left
        ASSERT_EQ(f.miner.linkPath(), LinkPath::TreeWalk);
        EXPECT_EQ(bySuffixes, successorIndexes(f.miner));
        EXPECT_EQ(starts, f.miner.startPatterns);
    }
}

} // namespace
