#ifndef VARNEL_ENGINE_HAPLOTYPE_RESOLVER_H
#define VARNEL_ENGINE_HAPLOTYPE_RESOLVER_H

#include <cstdint>
#include <vector>

#include "data/genotype.h"
#include "data/genotype_data.h"
#include "data/haplotype_data.h"
#include "engine/hapl_pair.h"
#include "engine/haplo_pattern.h"
#include "engine/pair_index.h"
#include "engine/pattern_miner.h"
#include "engine/pattern_tables.h"

// Resolves one genotype at a time over a lattice of pattern pairs under the miner's patterns;
// the base part of the InferenceEngine.
//
// Forward and state probabilities are products of many probabilities and underflow on long
// marker runs. After each row is built, its forward probabilities and, apart, its state
// probabilities are scaled by a power of two (exact) when their largest value falls below
// 2^-256, and the exponents kept: true forward of row k = stored x 2^-rowExponents[k], true
// state probability = stored x 2^-stateExponents[k]. The two need their own exponents: the best
// path of a long genotype can be far below the double range relative to the sum of all paths.
class HaplotypeResolver : public PatternEstimator {
public:
    // ---- What callers use ----

    HaplotypeResolver();
    ~HaplotypeResolver();
    HaplotypeResolver(const HaplotypeResolver&) = delete;
    HaplotypeResolver& operator=(const HaplotypeResolver&) = delete;

    // Attaches the data set and empties the sampled haplotypes.
    void setData(GenotypeData* newData);

    // Builds the lattice of genotype, writes its best pair into out and its best pairs (up to
    // sampleSize) into candidates; returns their summed normalised probability, 0.0 when the
    // genotype cannot be resolved.
    double resolveGenotype(const Genotype& genotype, Genotype& out,
                           std::vector<Genotype>& candidates, int sampleSize);

    // First lattice row: the common length of the start patterns; -1 without any search window.
    int firstRow() const { return miner.minLength.empty() ? -1 : miner.minLength[0]; }

    // ---- State, read by the engine, the exact estimate and tests ----

    // Data set
    GenotypeData* data = nullptr; // attached working set, not owned
    PatternMiner miner;           // owner, data and samples point back here
    HaplotypeData samples;        // sampled haplotypes of the last iteration

    // Lattice of the last resolved genotype
    int stateCap = 1;                         // most states a node keeps after a merge
    std::vector<std::vector<HaplPair*>> rows; // row k: nodes whose patterns end at k; owned
    PairIndex pairIndex;                      // nodes of the row being built
    std::vector<int> rowExponents;            // per row, of the forward probabilities
    std::vector<int> stateExponents;          // per row, of the state probabilities
    double genotypeProbability = 0.0;         // divisor of the exact estimate's shares
    // Flat copy of what the lattice reads of the patterns. Built for each call of
    // resolveGenotype, or once for a run of calls while a PatternTablesPin is alive (the
    // patterns must not change meanwhile).
    PatternTables patternTables;
    int patternTablesPins = 0;
    // Genotype probability T of the last resolved genotype: the sum of the stored forward
    // probabilities of the last row (scaled by 2^rowExponents.back()), and its natural log,
    // exact even where T is below the smallest double; 0.0 and -infinity when unresolvable.
    double scaledGenotypeProbability = 0.0;
    double logGenotypeProbability = 0.0;
    // Per candidate of the last genotype: its pair weight over the sum of the candidates' pair
    // weights, also where the normalised probabilities fall below the smallest double.
    std::vector<double> candidateShares;

    // ---- Internal steps of resolveGenotype, public for tests ----

    // Deletes the lattice and sizes the rows for the attached data set.
    void resetLattice();
    // Fills the first row with the root nodes of the start patterns that fit genotype.
    void seedLattice(const Genotype& genotype);
    // Links every node of row marker along alleles a and b (both orientations when they
    // differ). Reads the successors from patternTables, which it builds when they are stale.
    void extendRow(int marker, int a, int b);

    // ---- Exact re-estimation (ExactEstimate, engine/exact_estimate.h) ----
    // Sets frequency, parent frequency and conditional probability of every listed pattern (not
    // owned, none of them a current pattern) to its expected share over all haplotype pairs of
    // every genotype; the current patterns stay as they are.
    void estimatePatternFrequencies(const std::vector<HaploPattern*>& patterns) override;

private:
    void deleteLattice();
    // Steps of seedLattice. Into prefixes: every allele vector of markers 0 to length - 1 that
    // pairs with pattern's alleles to fit genotype, in table order.
    void buildComplementaryPrefixes(const Genotype& genotype, const HaploPattern& pattern,
                                    int length);
    // The pattern of the other haplotype for a prefix; ends the program when none starts at 0.
    HaploPattern* findPartnerPattern(const AlleleVector& prefix, int length) const;
    // The root node of the pair in row, unless the partner's index is below the pattern's.
    void addRootNode(HaploPattern* pattern, HaploPattern* partner, int row);
    void extendMarker(const Genotype& genotype, int marker);
    // One link out of one node for the alleles' table indexes at its end marker: looks up both
    // successors and queues the link for extendRow (nothing when either has none).
    void extendPair(HaplPair* node, int aIndex, int bIndex);
    // Finds or creates the node of successor patterns q and s (by index) in row and links
    // node into it.
    void linkPair(HaplPair* node, int row, int q, int s, bool homozygous);
    void pruneRows(int lastRow, int firstRow);
    void scaleRow(int row);
    double collectCandidates(std::vector<Genotype>& candidates);
    static void copyUnresolved(const Genotype& genotype, Genotype& out);

    // Scratch reused across genotypes
    std::vector<AlleleVector> prefixes;
    std::vector<AlleleVector> nextPrefixes;
    std::vector<int> positiveAlleles; // alleles of one marker's table with frequency above 0
    int indexedRow = -1;              // row whose nodes pairIndex holds
    struct PendingLink {
        HaplPair* node;
        int q; // successor pattern indexes
        int s;
    };
    std::vector<PendingLink> pendingLinks;       // links of one extendRow, in linking order
    std::vector<PhaseState*> unreferencedStates; // states pruning follows back along their paths
    // For the check that a torn-down lattice returned every node and state: the lattice was
    // started on empty pools by the only resolver.
    bool latticeStartedAlone = false;
    static int resolversAlive;
};

// Builds the resolver's pattern tables and keeps them for every resolveGenotype until the
// last pin goes, which frees them.
class PatternTablesPin {
public:
    explicit PatternTablesPin(HaplotypeResolver& resolver);
    ~PatternTablesPin();
    PatternTablesPin(const PatternTablesPin&) = delete;
    PatternTablesPin& operator=(const PatternTablesPin&) = delete;

private:
    HaplotypeResolver& resolver;
};

#endif
