#ifndef VARNEL_ENGINE_HAPLO_PATTERN_H
#define VARNEL_ENGINE_HAPLO_PATTERN_H

#include <cstddef>
#include <string>
#include <vector>

#include "data/allele.h"
#include "data/genotype.h"
#include "data/genotype_data.h"
#include "engine/node_pool.h"

// A run of alleles over consecutive markers with its estimated frequency: one state of the
// Markov chain. Objects always come from HaploPattern::pool and have exactly one owner
// (the miner's pattern list, a search candidate or a temporary list of the adjustment).
class HaploPattern {
public:
    AlleleVector alleles;           // element i belongs to marker start + i
    const GenotypeData* data;       // not owned; gives allele indexes and the marker count
    int start;                      // first marker
    int end;                        // one past the last marker: start + alleles.size()
    int index = 0;                  // position in PatternMiner.patterns after indexing
    double frequency = 1.0;         // expected share of haplotypes carrying the run
    double parentFrequency = 1.0;   // frequency of the run without its last allele
    double conditionalProbability = 1.0; // of the last allele given the shorter run, <= 1
    std::vector<HaploPattern*> successors; // not owned; by allele index of marker end

    HaploPattern(const GenotypeData* data, int start);
    HaploPattern(const HaploPattern& other) = default; // shares the successors
    HaploPattern& operator=(const HaploPattern& other) = default;

    int length() const { return static_cast<int>(alleles.size()); }

    // Does the genotype fit the pattern at the pattern's own markers (missing fits all)?
    bool matchesGenotype(const Genotype& genotype) const;
    // Index of the allele at position (0 to length - 1) in its marker's table; -1 if none.
    int alleleIndex(int position) const;
    // Alleles as "%d " each; with pad, -1 for every marker of the data set outside the pattern.
    std::string& toText(std::string& buffer, bool pad) const;

    // Null when j is not below the list's size (so also for -1 passed as unsigned).
    HaploPattern* successor(unsigned j) const {
        return j < successors.size() ? successors[j] : nullptr;
    }
    // Resizes the list to exactly j + 1 entries, then sets entry j.
    void setSuccessor(unsigned j, HaploPattern* pattern);
    // Becomes other lengthened by allele (start, end, alleles and frequency of other); the data
    // pointer, index, parent frequency, conditional probability and successors stay.
    HaploPattern& extendFrom(const HaploPattern& other, int allele);

    static NodePool<HaploPattern> pool;
    static void* operator new(std::size_t) { return pool.allocate(); }
    static void operator delete(void* chunk) { pool.release(chunk); }
};

// Deletes every non-null pattern of the vector, then empties it.
void deletePatterns(std::vector<HaploPattern*>& patterns);

#endif
