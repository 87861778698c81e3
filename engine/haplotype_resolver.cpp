#include "engine/haplotype_resolver.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "support/log.h"

namespace {

// A row is rescaled when its largest forward (or state) probability falls below this, leaving
// ample room below it for the states of the row and for one more row step.
const double ScaleThreshold = std::ldexp(1.0, -256);

const double Ln2 = std::log(2.0);

} // namespace

// ---- HaplotypeResolver ----

int HaplotypeResolver::resolversAlive = 0;

HaplotypeResolver::HaplotypeResolver() {
    miner.owner = this;
    miner.samples = &samples;
    ++resolversAlive;
}

HaplotypeResolver::~HaplotypeResolver() {
    deleteLattice();
    --resolversAlive;
}

void HaplotypeResolver::setData(GenotypeData* newData) {
    data = newData;
    miner.data = newData;
    samples.setHaplotypeCount(0);
}

void HaplotypeResolver::deleteLattice() {
    std::size_t nodes = 0;
    std::size_t states = 0;
    for (const std::vector<HaplPair*>& row : rows) {
        nodes += row.size();
        for (const HaplPair* node : row) states += static_cast<std::size_t>(node->states.size());
    }
    // When the lattice holds every live state (or node), the arena is reset whole instead of
    // taking its chunks back one by one; otherwise something else holds chunks too.
    const bool resetStates = states == PhaseState::pool.live();
    const bool resetNodes = nodes == HaplPair::pool.live();
    // Each node's states go without counting before the node itself: counting would reach
    // into states of earlier rows that may be gone already.
    for (std::vector<HaplPair*>& row : rows) {
        for (HaplPair* node : row) {
            if (resetStates)
                node->forgetStates();
            else
                node->discardStates();
            if (resetNodes)
                node->~HaplPair();
            else
                delete node;
        }
        row.clear();
    }
    if (resetStates) PhaseState::pool.reset();
    if (resetNodes) HaplPair::pool.reset();
    // Every node and state the lattice made has gone back. The pools are shared, so this is
    // known only for a lattice started on empty pools by the only resolver (as in a run).
    const bool alone = latticeStartedAlone && resolversAlive == 1;
    assert(!alone || HaplPair::pool.live() == 0);
    assert(!alone || PhaseState::pool.live() == 0);
    (void)alone;
    latticeStartedAlone = false;
}

void HaplotypeResolver::resetLattice() {
    deleteLattice();
    const int numMarkers = data ? data->numMarkers : 0;
    rows.resize(numMarkers + 1);
    latticeStartedAlone =
        resolversAlive == 1 && HaplPair::pool.live() == 0 && PhaseState::pool.live() == 0;
    rowExponents.assign(numMarkers + 1, 0);
    stateExponents.assign(numMarkers + 1, 0);
    pairIndex.clear();
    indexedRow = -1;
}

double HaplotypeResolver::resolveGenotype(const Genotype& genotype, Genotype& out,
                                          std::vector<Genotype>& candidates, int sampleSize) {
    const int r0 = firstRow();
    const int numMarkers = data ? data->numMarkers : 0;
    stateCap = sampleSize >= 2 ? sampleSize : 1;
    resetLattice();
    scaledGenotypeProbability = 0.0;
    logGenotypeProbability = -std::numeric_limits<double>::infinity();
    candidateShares.clear();

    // No search window (a data set without markers) or start patterns longer than the data.
    if (r0 < 0 || r0 > numMarkers) {
        candidates.clear();
        copyUnresolved(genotype, out);
        return 0.0;
    }

    if (patternTablesPins == 0) patternTables.build(miner.patterns);
    seedLattice(genotype);
    scaleRow(r0);
    for (int k = r0; k < numMarkers; ++k) {
        extendMarker(genotype, k);
        if (rows[k + 1].empty()) break;
        pruneRows(k, r0);
        scaleRow(k + 1);
    }

    double total = 0.0;
    for (const HaplPair* node : rows[numMarkers]) total += node->forward;
    if (rows[numMarkers].empty() || !(total > 0.0)) {
        candidates.clear();
        copyUnresolved(genotype, out);
        return 0.0;
    }
    scaledGenotypeProbability = total;
    logGenotypeProbability = std::log(total) - rowExponents[numMarkers] * Ln2;

    const double sum = collectCandidates(candidates);
    out = candidates.front();
    return sum;
}

double HaplotypeResolver::collectCandidates(std::vector<Genotype>& candidates) {
    const int numMarkers = data->numMarkers;
    const std::vector<HaplPair*>& lastRow = rows[numMarkers];
    PhaseStateList merged;
    PhaseStateList collected;
    for (const HaplPair* node : lastRow) {
        node->collectStates(collected);
        collected.sortByProbability();
        merged.merge(collected);
        merged.resize(stateCap);
    }

    const double total = scaledGenotypeProbability;
    const int forwardExponent = rowExponents[numMarkers];
    const int stateExponent = stateExponents[numMarkers];
    // The stored likelihood keeps its meaning; a true value below the smallest double is
    // stored as the smallest positive one, so that a resolved genotype never reads as 0.0.
    double likelihood = std::ldexp(total, -forwardExponent);
    if (!(likelihood > 0.0)) likelihood = std::numeric_limits<double>::denorm_min();

    size_t count = 0;
    double sum = 0.0;
    double weightSum = 0.0;
    for (const PhaseState* entry = merged.front(); entry; entry = entry->next) {
        const PhaseState* source = entry->previous;
        if (!source || !source->pair) break;
        if (candidates.size() <= count) candidates.emplace_back();
        Genotype& candidate = candidates[count++];
        traceBackPhase(*source, candidate);
        const double scaledWeight = candidate.pairWeight;
        candidateShares.push_back(scaledWeight);
        weightSum += scaledWeight;
        candidate.pairProbability =
            std::ldexp(scaledWeight / total, forwardExponent - stateExponent);
        candidate.pairWeight = std::ldexp(scaledWeight, -stateExponent);
        candidate.likelihood = likelihood;
        sum += candidate.pairProbability;
    }
    candidates.resize(count);
    for (double& share : candidateShares)
        share = weightSum > 0.0 ? share / weightSum : 1.0 / static_cast<double>(count);
    return sum;
}

void HaplotypeResolver::copyUnresolved(const Genotype& genotype, Genotype& out) {
    out = genotype;
    out.pairWeight = 0.0;
    out.pairProbability = 0.0;
    out.likelihood = 0.0;
}

namespace {

// Whether every allele of marker m's table pairs with a start pattern's allele p there: both
// alleles of the genotype are missing, or one is and p is the known one.
bool complementIsOpen(const Genotype& genotype, int m, int p) {
    const int x = genotype.haplotypes[0].alleles[m];
    const int y = genotype.haplotypes[1].alleles[m];
    return (x < 0 && y < 0) || ((x < 0 || y < 0) && genotype.admitsAllele(m, p));
}

// Otherwise the one allele that pairs with p: the other allele of a heterozygous marker, else
// the known one.
int complementAllele(const Genotype& genotype, int m, int p) {
    const int x = genotype.haplotypes[0].alleles[m];
    const int y = genotype.haplotypes[1].alleles[m];
    if (genotype.isHeterozygous(m)) return allelesEqual(p, x) ? y : x;
    return x >= 0 ? x : y;
}

} // namespace

void HaplotypeResolver::seedLattice(const Genotype& genotype) {
    const int r0 = firstRow();
    if (r0 < 0 || r0 >= static_cast<int>(rows.size())) return;
    for (HaploPattern* pattern : miner.startPatterns) {
        if (!pattern->matchesGenotype(genotype)) continue;
        buildComplementaryPrefixes(genotype, *pattern, r0);
        for (const AlleleVector& prefix : prefixes)
            addRootNode(pattern, findPartnerPattern(prefix, r0), r0);
    }
}

void HaplotypeResolver::buildComplementaryPrefixes(const Genotype& genotype,
                                                   const HaploPattern& pattern, int length) {
    prefixes.assign(1, AlleleVector());
    for (int m = 0; m < length; ++m) {
        const int p = pattern.alleles[m];
        nextPrefixes.clear();
        if (complementIsOpen(genotype, m, p)) {
            for (const AlleleVector& prefix : prefixes)
                for (const AlleleFrequency& entry : data->alleleTables[m])
                    if (entry.frequency > 0.0) {
                        nextPrefixes.push_back(prefix);
                        nextPrefixes.back().push_back(entry.allele);
                    }
        } else {
            const int allele = complementAllele(genotype, m, p);
            for (const AlleleVector& prefix : prefixes) {
                nextPrefixes.push_back(prefix);
                nextPrefixes.back().push_back(allele);
            }
        }
        prefixes.swap(nextPrefixes);
    }
}

HaploPattern* HaplotypeResolver::findPartnerPattern(const AlleleVector& prefix, int length) const {
    HaploPattern* partner =
        miner.patternTree ? miner.patternTree->findLongestMatch(length, prefix, 0, 0) : nullptr;
    if (!partner || partner->start != 0) fatalError("Can not find matching pattern!");
    return partner;
}

void HaplotypeResolver::addRootNode(HaploPattern* pattern, HaploPattern* partner, int row) {
    // A partner of lower index is paired when it is the start pattern itself.
    if (partner->index >= pattern->index) rows[row].push_back(new HaplPair(pattern, partner));
}

void HaplotypeResolver::extendMarker(const Genotype& genotype, int k) {
    const int x = genotype.haplotypes[0].alleles[k];
    const int y = genotype.haplotypes[1].alleles[k];
    if (x >= 0 && y >= 0) {
        extendRow(k, x, y);
        return;
    }
    positiveAlleles.clear();
    for (const AlleleFrequency& entry : data->alleleTables[k])
        if (entry.frequency > 0.0) positiveAlleles.push_back(entry.allele);
    if (x >= 0 || y >= 0) {
        const int known = x >= 0 ? x : y;
        for (int a : positiveAlleles) extendRow(k, a, known);
        return;
    }
    for (size_t i = 0; i < positiveAlleles.size(); ++i)
        for (size_t j = i; j < positiveAlleles.size(); ++j)
            extendRow(k, positiveAlleles[i], positiveAlleles[j]);
}

void HaplotypeResolver::extendRow(int k, int a, int b) {
    // Every pattern of row k ends at k, so one table lookup per allele serves the whole row.
    const int aIndex = data->alleleIndex(k, a);
    const int bIndex = data->alleleIndex(k, b);
    const bool bothOrientations = allelesDiffer(a, b);
    const bool homozygous = aIndex == bIndex;
    // Called by itself, without resolveGenotype, the step builds the tables it reads.
    if (patternTables.size() != miner.patterns.size()) patternTables.build(miner.patterns);
    // The successors are looked up for the whole row first, so that the scattered table reads
    // of different nodes overlap; the links are made in the same order.
    pendingLinks.clear();
    for (HaplPair* node : rows[k]) {
        if (!(node->forward > 0.0)) continue;
        extendPair(node, aIndex, bIndex);
        if (bothOrientations) extendPair(node, bIndex, aIndex);
    }
    for (const PendingLink& link : pendingLinks)
        linkPair(link.node, k + 1, link.q, link.s, homozygous);
}

void HaplotypeResolver::extendPair(HaplPair* node, int aIndex, int bIndex) {
    const int q = patternTables.successor(node->firstIndex, aIndex);
    if (q < 0) return;
    const int s = patternTables.successor(node->secondIndex, bIndex);
    if (s < 0) return;
    patternTables.prefetch(q);
    patternTables.prefetch(s);
    __builtin_prefetch(&miner.patterns[q]);
    __builtin_prefetch(&miner.patterns[s]);
    pendingLinks.push_back(PendingLink{node, q, s});
}

void HaplotypeResolver::linkPair(HaplPair* node, int row, int q, int s, bool homozygous) {
    const bool swap = s < q;
    const int lower = swap ? s : q;
    const int higher = swap ? q : s;
    if (row != indexedRow) { // the index holds the nodes of one row only
        pairIndex.clear();
        indexedRow = row;
    }
    std::vector<HaplPair*>& nextRow = rows[row];
    const int position = pairIndex.find(lower, higher);
    if (position >= 0) {
        nextRow[position]->addParent(node, swap, stateCap);
        return;
    }
    const PatternTables& t = patternTables;
    t.prefetchSuccessors(lower);
    t.prefetchSuccessors(higher);
    nextRow.push_back(new HaplPair(
        miner.patterns[lower], miner.patterns[higher], lower, higher, t.lastAllele(lower),
        t.lastAllele(higher), t.conditionalProbability(lower) * t.conditionalProbability(higher),
        node, swap, homozygous));
    pairIndex.insert(lower, higher, static_cast<int>(nextRow.size()) - 1);
}

void HaplotypeResolver::pruneRows(int lastRow, int firstRow) {
    // Only row lastRow can hold states that were never referred to; in the rows before it a
    // state dies only when its last referrer goes, so those are followed back one by one
    // instead of walking every earlier row. The removed states are those of a walk over
    // rows lastRow down to firstRow.
    if (lastRow < firstRow) return;
    unreferencedStates.clear();
    pruneDeadStates(rows[lastRow], unreferencedStates);
    pruneUnreferencedStates(unreferencedStates);
}

namespace {

// The power of two that brings largest into [0.5, 1) when it is positive and below the
// threshold; 0 otherwise.
int scaleExponent(double largest) {
    if (!(largest > 0.0) || largest >= ScaleThreshold) return 0;
    int exponent;
    std::frexp(largest, &exponent);
    return -exponent;
}

} // namespace

void HaplotypeResolver::scaleRow(int row) {
    const bool inherits = row > firstRow();
    rowExponents[row] = inherits ? rowExponents[row - 1] : 0;
    stateExponents[row] = inherits ? stateExponents[row - 1] : 0;
    double largestForward = 0.0;
    bool statesMayBeBelow = true;
    for (const HaplPair* node : rows[row]) {
        largestForward = std::max(largestForward, node->forward);
        const PhaseState* front = node->states.front();
        if (front && front->probability >= ScaleThreshold) statesMayBeBelow = false;
    }
    // One state at or above the threshold settles that the states keep their scale; only
    // otherwise is the largest of them needed.
    int stateShift = 0;
    if (statesMayBeBelow) {
        double largestState = 0.0;
        for (const HaplPair* node : rows[row])
            for (const PhaseState* state = node->states.front(); state; state = state->next)
                largestState = std::max(largestState, state->probability);
        stateShift = scaleExponent(largestState);
    }
    const int forwardShift = scaleExponent(largestForward);
    if (forwardShift == 0 && stateShift == 0) return;
    const double forwardFactor = std::ldexp(1.0, forwardShift);
    const double stateFactor = std::ldexp(1.0, stateShift);
    for (HaplPair* node : rows[row]) {
        node->forward *= forwardFactor;
        if (stateShift != 0) node->states.scale(stateFactor);
    }
    rowExponents[row] += forwardShift;
    stateExponents[row] += stateShift;
}

// ---- PatternTablesPin ----

PatternTablesPin::PatternTablesPin(HaplotypeResolver& resolver) : resolver(resolver) {
    if (resolver.patternTablesPins++ == 0) resolver.patternTables.build(resolver.miner.patterns);
}

PatternTablesPin::~PatternTablesPin() {
    if (--resolver.patternTablesPins == 0) resolver.patternTables.release();
}
