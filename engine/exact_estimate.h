#ifndef VARNEL_ENGINE_EXACT_ESTIMATE_H
#define VARNEL_ENGINE_EXACT_ESTIMATE_H

#include <vector>

#include "engine/haplotype_resolver.h"

// The masses of one lattice node for a run of alleles: of the paths on which both haplotypes
// carry the run, only the haplotype following the node's first pattern, only the one following
// its second. A mass is a forward-type probability, row-scaled like HaplPair.forward.
struct PathWeight {
    int position; // of the node in its row
    double both;
    double first;
    double second;
};

// The masses of one row, keyed by row and position and held in row order, so that every sum
// over them runs in the same order whatever the nodes' addresses. Nodes without mass, or from
// which no path reaches the last row, are left out: they add nothing to any share.
struct HaplotypeResolver::PathWeights {
    int row = 0;
    std::vector<PathWeight> entries;
};

using PathWeights = HaplotypeResolver::PathWeights;

#endif
