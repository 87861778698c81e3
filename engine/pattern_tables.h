#ifndef VARNEL_ENGINE_PATTERN_TABLES_H
#define VARNEL_ENGINE_PATTERN_TABLES_H

#include <cstdint>
#include <vector>

#include "engine/haplo_pattern.h"

// What the lattice reads of the patterns, by pattern index, in dense arrays: the successor for
// each allele index, the conditional probability and the last allele. A link then touches a
// few bytes of these instead of two pattern objects spread over the pool. Built from the
// indexed patterns; stale as soon as the patterns, their numbers or their links change.
//
// The tables are held for every pattern at once, so they are laid out tight: last alleles take
// one byte each while all of them fit, and where no marker has many more alleles than the
// others the successors lie in a fixed number of slots per pattern (as many as the largest
// allele table) instead of behind a per-pattern offset.
class PatternTables {
public:
    // Tables of patterns[i] at i (each pattern's index is its position, as after indexing).
    void build(const std::vector<HaploPattern*>& patterns);
    // Frees the tables.
    void release();

    std::size_t size() const { return conditional.size(); }

    // The successor of pattern p for allele index j of marker p.end(); -1 for none (also for
    // j = -1 or j beyond the marker's table).
    int successor(int p, int j) const {
        const std::uint32_t index = static_cast<std::uint32_t>(j);
        if (stride > 0)
            return index < stride ? successors[static_cast<std::size_t>(p) * stride + index] : -1;
        const std::uint32_t begin = successorBegin[p];
        return index < successorBegin[p + 1] - begin ? successors[begin + index] : -1;
    }
    double conditionalProbability(int p) const { return conditional[p]; }
    int lastAllele(int p) const { return narrowLast.empty() ? wideLast[p] : narrowLast[p]; }
    // Asks the cache for what a new node of pattern p reads.
    void prefetch(int p) const {
        __builtin_prefetch(conditional.data() + p);
        if (!narrowLast.empty()) __builtin_prefetch(narrowLast.data() + p);
    }
    // Asks the cache for p's successors, which the next row's step reads.
    void prefetchSuccessors(int p) const {
        __builtin_prefetch(successors.data() +
                           (stride > 0 ? static_cast<std::size_t>(p) * stride : successorBegin[p]));
    }

private:
    std::vector<double> conditional;
    std::vector<std::int8_t> narrowLast;       // the last alleles while all fit a byte, else empty
    std::vector<std::int32_t> wideLast;        // otherwise; MissingAllele for a pattern without any
    std::uint32_t stride = 0;                  // successor slots per pattern; 0: by successorBegin
    std::vector<std::uint32_t> successorBegin; // n + 1 offsets, when stride is 0
    std::vector<std::int32_t> successors;
};

#endif
