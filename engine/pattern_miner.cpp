#include "engine/pattern_miner.h"

#include <algorithm>
#include <cmath>
#include <memory>

// Candidates, growth and frequency estimates. The searches are in pattern_search.cpp and the
// indexing in pattern_indexing.cpp.

OccurrenceList& OccurrenceList::operator=(const OccurrenceList& other) {
    if (&other == this) return *this;
    clear();
    if (other.count > room) reserve(other.count);
    std::copy(other.begin(), other.end(), entries.get());
    count = other.count;
    return *this;
}

void OccurrenceList::reserve(std::size_t n) {
    std::unique_ptr<PatternOccurrence[]> fresh(new PatternOccurrence[n]);
    std::copy(begin(), end(), fresh.get());
    entries = std::move(fresh);
    room = n;
}

void OccurrenceList::shrink_to_fit() {
    if (count == room) return;
    if (count == 0) {
        release();
        return;
    }
    std::unique_ptr<PatternOccurrence[]> fresh(new PatternOccurrence[count]);
    std::copy(begin(), end(), fresh.get());
    entries = std::move(fresh);
    room = count;
}

SearchCandidate::SearchCandidate(const GenotypeData* data, int start)
    : pattern(new HaploPattern(data, start)) {}

PatternMiner::~PatternMiner() {
    deletePatterns(patterns);
    clearCandidates();
    releaseSpareCandidates();
}

void PatternMiner::clearCandidates() {
    for (SearchCandidate* candidate : candidates) delete candidate;
    candidates.clear();
    deleteKept(); // left by a growth that failed
}

void PatternMiner::seedCandidates() {
    clearCandidates();
    patternParents.clear();
    prepareSource();
    for (int s = 0; s < data->numMarkers; ++s) candidates.push_back(new SearchCandidate(data, s));
}

namespace {

constexpr int MissingCode = -1; // fits every allele
constexpr int ForeignCode = -2; // a known allele outside the table, or no allele at all

// What a genotype occurrence of weight w with a missing allele (a or b MissingCode) gives the
// child of table index j, whose allele has frequency f: the one-marker product of
// genotypeSegmentProbability (1.0 * (0.5 * c)) times w, as estimateFrequency forms it, so
// that a child split or recounted gets the same bits as one estimated on its own.
inline double missingAlleleTerm(int a, int b, int j, double f, double w) {
    const double first = a == j ? 1.0 : (a == MissingCode ? f : 0.0);
    const double second = b == j ? 1.0 : (b == MissingCode ? f : 0.0);
    return 1.0 * (0.5 * (first + second)) * w;
}

int alleleCode(const GenotypeData& data, const AlleleVector& alleles, int marker) {
    if (marker >= static_cast<int>(alleles.size())) return ForeignCode;
    int allele = alleles[marker];
    if (allele < 0) return MissingCode;
    int j = data.alleleIndex(marker, allele);
    return j < 0 ? ForeignCode : j;
}

template <class Code>
void fillCodes(std::vector<Code>& codes, const GenotypeData& data, const HaplotypeData* samples,
               bool fromSamples, int stride) {
    const int markers = data.numMarkers;
    codes.assign(static_cast<std::size_t>(markers) * stride, static_cast<Code>(ForeignCode));
    if (fromSamples) {
        for (int i = 0; i < samples->numHaplotypes; ++i) {
            const AlleleVector& alleles = samples->haplotypes[i].alleles;
            for (int m = 0; m < markers; ++m)
                codes[static_cast<std::size_t>(m) * stride + i] =
                    static_cast<Code>(alleleCode(data, alleles, m));
        }
        return;
    }
    for (int i = 0; i < data.numGenotypes; ++i) {
        const Genotype& g = data.genotypes[i];
        const AlleleVector& first = g.haplotypes[0].alleles;
        const AlleleVector& second = g.haplotypes[1].alleles;
        // Only the first haplotype's length decides whether a genotype reaches a marker.
        int reach = std::min<int>(markers, static_cast<int>(first.size()));
        for (int m = 0; m < reach; ++m) {
            std::size_t at = static_cast<std::size_t>(m) * stride + 2 * static_cast<std::size_t>(i);
            codes[at] = static_cast<Code>(alleleCode(data, first, m));
            codes[at + 1] = static_cast<Code>(alleleCode(data, second, m));
        }
    }
}

} // namespace

void PatternMiner::prepareSource() {
    bool fromSamples = usesSamples();
    int count = fromSamples ? samples->numHaplotypes : data->numGenotypes;
    sourceStride = fromSamples ? count : 2 * count;
    smallCodes.clear();
    wideCodes.clear();
    if (data->maxAlleleCount() < 127)
        fillCodes(smallCodes, *data, samples, fromSamples, sourceStride);
    else
        fillCodes(wideCodes, *data, samples, fromSamples, sourceStride);
    sampleWeights.clear();
    if (fromSamples)
        for (int i = 0; i < count; ++i) sampleWeights.push_back(samples->haplotypes[i].weight);
    everyOccurrence.resizeForOverwrite(count);
    for (int i = 0; i < count; ++i) everyOccurrence[i] = PatternOccurrence{i, 1.0};
    sourceReady = true;
}

void PatternMiner::releaseSource() {
    std::vector<std::int8_t>().swap(smallCodes);
    std::vector<std::int32_t>().swap(wideCodes);
    std::vector<double>().swap(sampleWeights);
    everyOccurrence.release();
    releaseSpareCandidates();
    sourceReady = false;
}

void PatternMiner::growPatterns(bool keepRejected) {
    if (!sourceReady) prepareSource();
    const int markers = data->numMarkers;
    const double t = threshold;
    std::vector<SearchCandidate*>& kept = keptCandidates; // empty between calls
    while (!candidates.empty()) {
        std::unique_ptr<SearchCandidate> candidate(candidates.back()); // deleted if growth fails
        candidates.pop_back();
        if (candidate->growthPoint) {
            // Already in the set: it only grows once the threshold comes down to it.
            if (!(candidate->growthPoint->frequency >= t)) {
                kept.push_back(candidate.release());
                continue;
            }
            if (candidate->occurrencesDropped)
                recountOccurrences(*candidate->growthPoint, candidate->occurrences);
            growChildren(*candidate, -1);
            recycle(candidate.release());
            continue;
        }
        HaploPattern* pattern = candidate->pattern.get();
        const int length = pattern->length();
        const int lo = minLength[pattern->start];
        const int hi = maxLength[pattern->start];
        const bool frequent = pattern->frequency >= t; // not a number is not frequent
        // A start too close to the last marker for the minimum length can give no pattern:
        // growing its candidates would only make work (exponential in the minimum length).
        const bool roomForMinimum = static_cast<long long>(pattern->start) + lo <= markers;
        const bool canGrow = pattern->end() < markers && length < hi && roomForMinimum;

        const bool accepted = length >= 1 && (frequent ? length >= lo : length == lo);

        if ((frequent || length < lo) && canGrow)
            growChildren(*candidate, accepted ? static_cast<int>(patterns.size()) : -1);

        // Kept to wait for a lower threshold: a growth point (accepted below the threshold
        // without growing), or a longer candidate below it.
        bool waits = keepRejected && !frequent && (accepted ? canGrow : length > lo);
        if (accepted) {
            patterns.push_back(nullptr);
            patterns.back() = candidate->pattern.release();
            if (!keepRejected) patternParents.push_back(candidate->parent);
            if (waits) candidate->growthPoint = patterns.back();
            // Enough patterns: nothing kept so far will ever be taken up.
            if (patterns.size() == enoughPatterns) deleteKept();
        }
        if (waits && patterns.size() >= enoughPatterns) {
            candidate.reset(); // its occurrences go now, not into a spare candidate
            continue;
        }
        if (waits) {
            if (candidate->growthPoint)
                waitForGrowth(*candidate);
            else
                candidate->occurrences.shrink_to_fit(); // it may wait for many passes
            kept.push_back(candidate.release());
            continue;
        }
        recycle(candidate.release());
    }
    candidates.swap(kept);
}

// Deletes the waiting candidates whose frequency is 0 (or not a number), which no threshold of a
// top-N search reaches, keeping the others in their order; returns the highest frequency left.
double PatternMiner::dropHopelessCandidates() {
    double highest = -HUGE_VAL;
    std::size_t left = 0;
    for (SearchCandidate* candidate : candidates) {
        const double f = candidate->grownPattern().frequency;
        if (!(f > 0.0)) {
            delete candidate;
            continue;
        }
        if (f > highest) highest = f;
        candidates[left++] = candidate;
    }
    candidates.resize(left);
    return highest;
}

void PatternMiner::deleteKept() {
    for (SearchCandidate* candidate : keptCandidates) delete candidate;
    keptCandidates.clear();
}

// A growth point may wait for many passes, or for ever when the search ends first. A short
// list waits as it is (1 KB at most, where a recount would read every source); a longer one
// goes and is counted again, in one pass over the source's codes, if the growth point grows.
void PatternMiner::waitForGrowth(SearchCandidate& growthPoint) {
    constexpr std::size_t ShortList = 64;
    if (growthPoint.occurrences.size() <= ShortList) {
        growthPoint.occurrences.shrink_to_fit();
        return;
    }
    growthPoint.occurrences.release();
    growthPoint.occurrencesDropped = true;
}

void PatternMiner::recountOccurrences(const HaploPattern& pattern, OccurrenceList& list) {
    if (!smallCodes.empty() || wideCodes.empty())
        recountFrom(smallCodes, pattern, list);
    else
        recountFrom(wideCodes, pattern, list);
}

// The occurrences the growth from the seed gave the pattern, with the same weights: every
// source, narrowed marker by marker as the splits narrowed it, each weight the product of the
// factors in the order they multiplied it. The list keeps room for every source, which the
// children of the growth reuse once the candidate is recycled.
template <class Code>
void PatternMiner::recountFrom(const std::vector<Code>& codes, const HaploPattern& pattern,
                               OccurrenceList& list) {
    const bool fromSamples = usesSamples();
    list = everyOccurrence;
    for (int k = 0; k < pattern.length(); ++k) {
        const int m = pattern.start + k;
        const int j = data->alleleIndex(m, pattern.alleles[k]);
        const double f = data->alleleTables[m][j].frequency;
        const Code* column = codes.data() + static_cast<std::size_t>(m) * sourceStride;
        PatternOccurrence* out = list.data(); // writes behind the entry being read
        for (const PatternOccurrence& o : list) {
            const int i = o.index;
            double w = o.weight;
            if (fromSamples) {
                if (column[i] != MissingCode && column[i] != j) continue;
                w = 0.0;
            } else {
                const int a = column[2 * static_cast<std::size_t>(i)];
                const int b = column[2 * static_cast<std::size_t>(i) + 1];
                if (a == MissingCode || b == MissingCode) {
                    w = missingAlleleTerm(a, b, j, f, w);
                } else if (a == j || b == j) {
                    w = a == b ? w : 0.5 * w;
                } else {
                    continue;
                }
            }
            *out++ = PatternOccurrence{i, w};
        }
        list.resizeForOverwrite(static_cast<std::size_t>(out - list.data()));
    }
}

// Candidates are made and dropped by the million in one search; their objects and occurrence
// lists are reused instead of going back to the heap each time.
SearchCandidate* PatternMiner::newCandidate() {
    if (spareCandidates.empty()) return new SearchCandidate(data, 0);
    std::unique_ptr<HaploPattern> pattern(new HaploPattern(data, 0));
    SearchCandidate* candidate = spareCandidates.back();
    spareCandidates.pop_back();
    candidate->pattern = std::move(pattern);
    candidate->growthPoint = nullptr;
    candidate->parent = -1;
    candidate->occurrencesDropped = false;
    return candidate;
}

void PatternMiner::recycle(SearchCandidate* candidate) {
    candidate->pattern.reset();
    candidate->growthPoint = nullptr; // the set keeps its pattern
    candidate->occurrences.clear();
    spareCandidates.push_back(nullptr);
    spareCandidates.back() = candidate;
}

void PatternMiner::releaseSpareCandidates() {
    for (SearchCandidate* candidate : spareCandidates) delete candidate;
    std::vector<SearchCandidate*>().swap(spareCandidates);
}

// Makes one child per allele of positive table frequency at the marker after the parent,
// estimates all of them in one pass over the parent's occurrences and pushes them in table
// order (so the last allele is grown first).
void PatternMiner::growChildren(const SearchCandidate& parent, int parentPosition) {
    const HaploPattern& pattern = parent.grownPattern();
    const int marker = pattern.end();
    const AlleleTable& table = data->alleleTables[marker];

    OwnedCandidates& children = newChildren;
    std::vector<int>& tableIndexes = childTableIndexes;
    children.clear();
    tableIndexes.clear();
    for (std::size_t j = 0; j < table.size(); ++j) {
        if (!(table[j].frequency > 0.0)) continue;
        children.emplace_back();
        children.back().reset(newCandidate());
        children.back()->pattern->extendFrom(pattern, table[j].allele);
        children.back()->parent = parentPosition;
        tableIndexes.push_back(static_cast<int>(j));
    }
    if (children.empty()) return;
    for (const auto& child : children) child->pattern->frequency = 0.0; // sums from here

    // A seed has no occurrences: its children are counted over every source. A longer parent
    // without occurrences has children without occurrences, as a count from scratch would find.
    if (pattern.length() == 0 || !parent.occurrences.empty()) {
        const OccurrenceList& from = pattern.length() == 0 ? everyOccurrence : parent.occurrences;
        if (!smallCodes.empty() || wideCodes.empty())
            splitOccurrences(smallCodes, from, marker, children, tableIndexes);
        else
            splitOccurrences(wideCodes, from, marker, children, tableIndexes);
    }

    const double denominator =
        usesSamples() ? samples->totalWeight : static_cast<double>(data->numGenotypes);
    const double f = pattern.frequency;
    for (const auto& child : children) {
        HaploPattern& x = *child->pattern;
        x.frequency = x.frequency / denominator;
        x.parentFrequency = f;
        double p = f > 0.0 ? x.frequency / f : x.frequency;
        x.conditionalProbability = p >= 1.0 ? 1.0 : p;
    }
    for (auto& child : children) {
        candidates.push_back(nullptr);
        candidates.back() = child.release();
    }
    children.clear();
}

// Leaves in each child's frequency the sum of its occurrence weights (genotypes) or of its
// haplotypes' weights (samples), added in the parent's occurrence order.
template <class Code>
void PatternMiner::splitOccurrences(const std::vector<Code>& codes,
                                    const OccurrenceList& parentList, int marker,
                                    OwnedCandidates& children,
                                    const std::vector<int>& tableIndexes) {
    prepareSplit(parentList, marker, children, tableIndexes);
    const Code* column = codes.data() + static_cast<std::size_t>(marker) * sourceStride;
    if (children.size() == 2) {
        if (usesSamples())
            splitTwoBySamples(column, parentList, tableIndexes[0], tableIndexes[1]);
        else
            splitTwoByGenotypes(column, parentList, tableIndexes[0], tableIndexes[1]);
    } else if (usesSamples()) {
        splitBySamples(column, parentList);
    } else {
        splitByGenotypes(column, parentList, tableIndexes);
    }
    finishSplit(children);
}

// Zeroes the sums, maps table entries to children and points one cursor into each child's
// list. Each child takes at most one entry per parent occurrence: its list is sized to the
// parent's, filled through the cursor and cut by finishSplit (its room is reused later).
void PatternMiner::prepareSplit(const OccurrenceList& parentList, int marker,
                                OwnedCandidates& children, const std::vector<int>& tableIndexes) {
    const AlleleTable& table = data->alleleTables[marker];
    const std::size_t count = children.size();
    childOfTableIndex.assign(table.size(), -1);
    childSums.assign(count, 0.0);
    childTableFrequencies.resize(count);
    splitCursors.resize(count);
    for (std::size_t c = 0; c < count; ++c) {
        childOfTableIndex[tableIndexes[c]] = static_cast<int>(c);
        childTableFrequencies[c] = table[tableIndexes[c]].frequency;
        children[c]->occurrences.resizeForOverwrite(parentList.size());
        splitCursors[c] = children[c]->occurrences.data();
    }
}

// Two alleles, the usual case, with sums and cursors held in registers.
template <class Code>
void PatternMiner::splitTwoBySamples(const Code* column, const OccurrenceList& parentList, int j0,
                                     int j1) {
    double s0 = 0.0, s1 = 0.0;
    PatternOccurrence* o0 = splitCursors[0];
    PatternOccurrence* o1 = splitCursors[1];
    for (const PatternOccurrence& o : parentList) {
        const int h = column[o.index];
        const double w = sampleWeights[o.index];
        if (h == MissingCode) {
            s0 += w;
            *o0++ = PatternOccurrence{o.index, 0.0};
            s1 += w;
            *o1++ = PatternOccurrence{o.index, 0.0};
        } else if (h == j0) {
            s0 += w;
            *o0++ = PatternOccurrence{o.index, 0.0};
        } else if (h == j1) {
            s1 += w;
            *o1++ = PatternOccurrence{o.index, 0.0};
        }
    }
    childSums[0] = s0;
    childSums[1] = s1;
    splitCursors[0] = o0;
    splitCursors[1] = o1;
}

// The weight terms below are written as estimateFrequency forms them, the one-marker product
// of genotypeSegmentProbability (1.0 * (0.5 * c)) times the occurrence weight, so that a child
// split here gets the same bits as one estimated on its own.
template <class Code>
void PatternMiner::splitTwoByGenotypes(const Code* column, const OccurrenceList& parentList, int j0,
                                       int j1) {
    const double f0 = childTableFrequencies[0], f1 = childTableFrequencies[1];
    double s0 = 0.0, s1 = 0.0;
    PatternOccurrence* o0 = splitCursors[0];
    PatternOccurrence* o1 = splitCursors[1];
    for (const PatternOccurrence& o : parentList) {
        const int a = column[2 * static_cast<std::size_t>(o.index)];
        const int b = column[2 * static_cast<std::size_t>(o.index) + 1];
        const double w = o.weight;
        if (a == MissingCode || b == MissingCode) {
            const double t0 = missingAlleleTerm(a, b, j0, f0, w);
            const double t1 = missingAlleleTerm(a, b, j1, f1, w);
            s0 += t0;
            *o0++ = PatternOccurrence{o.index, t0};
            s1 += t1;
            *o1++ = PatternOccurrence{o.index, t1};
            continue;
        }
        if (a == b) { // homozygous: the factor is 1
            if (a == j0) {
                s0 += w;
                *o0++ = PatternOccurrence{o.index, w};
            } else if (a == j1) {
                s1 += w;
                *o1++ = PatternOccurrence{o.index, w};
            }
            continue;
        }
        const double half = 0.5 * w;
        if (a == j0 || b == j0) {
            s0 += half;
            *o0++ = PatternOccurrence{o.index, half};
        }
        if (a == j1 || b == j1) {
            s1 += half;
            *o1++ = PatternOccurrence{o.index, half};
        }
    }
    childSums[0] = s0;
    childSums[1] = s1;
    splitCursors[0] = o0;
    splitCursors[1] = o1;
}

template <class Code>
void PatternMiner::splitBySamples(const Code* column, const OccurrenceList& parentList) {
    const std::size_t count = splitCursors.size();
    std::vector<double>& sums = childSums;
    PatternOccurrence** out = splitCursors.data();
    for (const PatternOccurrence& o : parentList) {
        const int h = column[o.index];
        const double w = sampleWeights[o.index];
        if (h == MissingCode) {
            for (std::size_t c = 0; c < count; ++c) {
                sums[c] += w;
                *out[c]++ = PatternOccurrence{o.index, 0.0};
            }
        } else if (h >= 0 && childOfTableIndex[h] >= 0) {
            const int c = childOfTableIndex[h];
            sums[c] += w;
            *out[c]++ = PatternOccurrence{o.index, 0.0};
        }
    }
}

// Weight terms written as in splitTwoByGenotypes, for the same bits as estimateFrequency.
template <class Code>
void PatternMiner::splitByGenotypes(const Code* column, const OccurrenceList& parentList,
                                    const std::vector<int>& tableIndexes) {
    const std::size_t count = splitCursors.size();
    const std::vector<int>& slotOf = childOfTableIndex;
    std::vector<double>& sums = childSums;
    PatternOccurrence** out = splitCursors.data();
    for (const PatternOccurrence& o : parentList) {
        const int a = column[2 * static_cast<std::size_t>(o.index)];
        const int b = column[2 * static_cast<std::size_t>(o.index) + 1];
        if (a == MissingCode || b == MissingCode) {
            // A missing allele fits every child; it counts with the table frequency.
            for (std::size_t c = 0; c < count; ++c) {
                const double t =
                    missingAlleleTerm(a, b, tableIndexes[c], childTableFrequencies[c], o.weight);
                sums[c] += t;
                *out[c]++ = PatternOccurrence{o.index, t};
            }
            continue;
        }
        if (a >= 0 && slotOf[a] >= 0) {
            double t = 1.0 * (0.5 * (a == b ? 2.0 : 1.0)) * o.weight;
            sums[slotOf[a]] += t;
            *out[slotOf[a]]++ = PatternOccurrence{o.index, t};
        }
        if (b >= 0 && b != a && slotOf[b] >= 0) {
            double t = 1.0 * (0.5 * 1.0) * o.weight;
            sums[slotOf[b]] += t;
            *out[slotOf[b]]++ = PatternOccurrence{o.index, t};
        }
    }
}

// Cuts each child's list to what its cursor wrote and sets its frequency to its sum. The
// children share their parent's occurrences, so most use a small part of the room they were
// given: it goes back, or every candidate waiting on the stack, and every spare candidate after
// it, would keep a list of its parent's size (on the sampled haplotypes, many to a genotype,
// more than the rest of the search).
void PatternMiner::finishSplit(OwnedCandidates& children) {
    for (std::size_t c = 0; c < children.size(); ++c) {
        OccurrenceList& list = children[c]->occurrences;
        list.resizeForOverwrite(static_cast<std::size_t>(splitCursors[c] - list.data()));
        list.trimRoom();
        children[c]->pattern->frequency = childSums[c];
    }
}

void PatternMiner::estimateFrequency(HaploPattern& child, OccurrenceList& childList,
                                     const OccurrenceList& parentList, int position,
                                     int count) const {
    if (child.alleles.empty() || parentList.empty()) {
        countFrequency(child, childList);
        return;
    }
    childList.clear();
    const int offset = position - child.start;
    const AlleleVector alleles = child.alleles.toVector();
    double sum = 0.0;
    if (usesSamples()) {
        for (const PatternOccurrence& o : parentList) {
            const Haplotype& h = samples->haplotypes[o.index];
            if (!h.matchesSegment(alleles, position, offset, count)) continue;
            sum += h.weight;
            childList.push_back(PatternOccurrence{o.index, 0.0});
        }
        child.frequency = sum / samples->totalWeight;
        return;
    }
    for (const PatternOccurrence& o : parentList) {
        const Genotype& g = data->genotypes[o.index];
        if (!g.matchesSegment(alleles, position, offset, count)) continue;
        double t =
            genotypeSegmentProbability(g, alleles.data() + offset, position, count) * o.weight;
        sum += t;
        childList.push_back(PatternOccurrence{o.index, t});
    }
    child.frequency = sum / static_cast<double>(data->numGenotypes);
}

void PatternMiner::countFrequency(HaploPattern& pattern, OccurrenceList& list) const {
    list.clear();
    if (pattern.alleles.empty()) {
        pattern.frequency = 1.0;
        return;
    }
    const int length = pattern.length();
    const AlleleVector alleles = pattern.alleles.toVector();
    double sum = 0.0;
    if (usesSamples()) {
        for (int i = 0; i < samples->numHaplotypes; ++i) {
            const Haplotype& h = samples->haplotypes[i];
            if (!h.matchesSegment(alleles, pattern.start, 0, length)) continue;
            sum += h.weight;
            list.push_back(PatternOccurrence{i, 0.0});
        }
        pattern.frequency = sum / samples->totalWeight;
        return;
    }
    for (int i = 0; i < data->numGenotypes; ++i) {
        const Genotype& g = data->genotypes[i];
        if (!g.matchesSegment(alleles, pattern.start, 0, length)) continue;
        double d = genotypeSegmentProbability(g, alleles.data(), pattern.start, length);
        sum += d;
        list.push_back(PatternOccurrence{i, d});
    }
    pattern.frequency = sum / static_cast<double>(data->numGenotypes);
}

double PatternMiner::genotypeSegmentProbability(const Genotype& genotype, const int* alleles,
                                                int firstMarker, int count) const {
    double product = 1.0;
    for (int k = 0; k < count; ++k) {
        const int b = alleles[k];
        if (b < 0) continue;
        const int m = firstMarker + k;
        double c = 0.0;
        for (const Haplotype& h : genotype.haplotypes) {
            const int x = h.alleles[m];
            if (x == b) {
                c += 1.0;
            } else if (x < 0) {
                int j = data->alleleIndex(m, b);
                c += j >= 0 ? data->alleleTables[m][j].frequency : 0.0;
            }
        }
        product *= 0.5 * c;
    }
    return product;
}
