#ifndef VARNEL_ENGINE_PATTERN_TABLES_H
#define VARNEL_ENGINE_PATTERN_TABLES_H

#include <cstdint>
#include <vector>

#include "engine/haplo_pattern.h"

// What the lattice reads of the patterns, by pattern index, in dense arrays: the successor for
// each allele index, the conditional probability and the last allele. A link then touches a
// few bytes of these instead of two pattern objects spread over the pool. Built from the
// indexed patterns; stale as soon as the patterns, their numbers or their links change.
class PatternTables {
public:
    // Tables of patterns[i] at i (each pattern's index is its position, as after indexing).
    void build(const std::vector<HaploPattern*>& patterns);
    // Frees the tables.
    void release();

    std::size_t size() const { return entries.size() - 1; }

    // The successor of pattern p for allele index j of marker p.end; -1 for none (also for
    // j = -1 or j beyond the marker's table).
    int successor(int p, int j) const {
        const std::uint32_t begin = entries[p].successorBegin;
        const std::uint32_t count = entries[p + 1].successorBegin - begin;
        return static_cast<std::uint32_t>(j) < count ? successors[begin + j] : -1;
    }
    double conditionalProbability(int p) const { return entries[p].conditional; }
    int lastAllele(int p) const { return entries[p].lastAllele; }
    // Asks the cache for what a new node of pattern p reads.
    void prefetch(int p) const { __builtin_prefetch(&entries[p]); }
    // Asks the cache for p's successors, which the next row's step reads.
    void prefetchSuccessors(int p) const {
        __builtin_prefetch(successors.data() + entries[p].successorBegin);
    }
    // Bytes held, what build charges to the memory budget.
    std::size_t bytes() const;

private:
    // What one pattern's node reads and where its successors begin, in one piece.
    struct Entry {
        double conditional;
        std::int32_t lastAllele; // MissingAllele for a pattern without alleles
        std::uint32_t successorBegin;
    };
    std::vector<Entry> entries = std::vector<Entry>(1, Entry{0.0, MissingAllele, 0}); // n + 1
    std::vector<std::int32_t> successors;
};

#endif
