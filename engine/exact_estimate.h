#ifndef VARNEL_ENGINE_EXACT_ESTIMATE_H
#define VARNEL_ENGINE_EXACT_ESTIMATE_H

#include <memory>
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
struct PathWeights {
    int row = 0;
    std::vector<PathWeight> entries;
};

struct ExactScratch; // the lattice view and buffers of one estimate

// One exact estimate of pattern frequencies (HaplotypeResolver::estimatePatternFrequencies):
// for every genotype of the resolver's data set the lattice is rebuilt, a backward pass run
// over it, and a forward tree of the listed patterns walked along it.
class ExactEstimate {
public:
    explicit ExactEstimate(HaplotypeResolver& resolver);
    ~ExactEstimate();
    ExactEstimate(const ExactEstimate&) = delete;
    ExactEstimate& operator=(const ExactEstimate&) = delete;

    // Sets frequency, parent frequency and conditional probability of every listed pattern.
    void run(const std::vector<HaploPattern*>& patterns);

    // Backward probabilities of the resolver's current lattice; row k's are kept as
    // true x 2^(rowExponents[M] - rowExponents[k] + backwardExponents[k]).
    void computeBackward();
    // Carries the parent path's masses over allele at marker along a node of the forward tree
    // (by its position in the estimate's preorder layout), adds the shares to the node's
    // pattern and its subtree; returns the node's share.
    double accumulatePatternPosterior(int node, int marker, int allele, double parentShare,
                                      const PathWeights& parentWeights);

    std::vector<int> backwardExponents; // per row, see computeBackward

private:
    HaplotypeResolver& resolver;
    std::unique_ptr<ExactScratch> scratch;
};

#endif
