#ifndef VARNEL_ENGINE_PATTERN_MINER_H
#define VARNEL_ENGINE_PATTERN_MINER_H

#include <cstdint>
#include <memory>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "data/genotype.h"
#include "data/genotype_data.h"
#include "data/haplotype_data.h"
#include "engine/haplo_pattern.h"
#include "engine/pattern_estimator.h"
#include "engine/pattern_tree.h"

// One genotype of the attached data set, or one sampled haplotype, that carries a pattern.
struct PatternOccurrence {
    int index;     // genotype or sampled haplotype
    double weight; // genotype: probability that it carries the pattern; haplotype: 0.0
};

// The occurrences of one pattern in ascending index, read like a vector. The growth sizes a
// child's list to its parent's, writes what it finds and cuts the rest, so the list grows
// without first writing entries that are overwritten at once.
class OccurrenceList {
public:
    OccurrenceList() = default;
    OccurrenceList(const OccurrenceList& other) { *this = other; }
    OccurrenceList& operator=(const OccurrenceList& other);

    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    PatternOccurrence& operator[](std::size_t i) { return entries[i]; }
    const PatternOccurrence& operator[](std::size_t i) const { return entries[i]; }
    PatternOccurrence* data() { return entries.get(); }
    const PatternOccurrence* begin() const { return entries.get(); }
    const PatternOccurrence* end() const { return entries.get() + count; }

    void clear() { count = 0; }
    void push_back(const PatternOccurrence& occurrence) {
        if (count == room) reserve(room ? 2 * room : 4);
        entries[count++] = occurrence;
    }
    // n entries; those beyond the old size are not written (the caller writes them).
    void resizeForOverwrite(std::size_t n) {
        if (n > room) reserve(n);
        count = n;
    }
    void shrink_to_fit();
    // Gives back the room when more than half of it, and more than 1024 entries (16 KB), is
    // unused: a smaller list keeps its room for the next use, since giving back and taking
    // again at every split costs more than the room is worth.
    void trimRoom() {
        if (room > 2 * count + 1024) shrink_to_fit();
    }
    void release() {
        entries.reset();
        count = room = 0;
    }

private:
    void reserve(std::size_t n);

    // Entries beyond count are never read, so new room is left unwritten (no make_unique).
    std::unique_ptr<PatternOccurrence[]> entries;
    std::size_t count = 0;
    std::size_t room = 0;
};

// A pattern being grown, with the genotypes or sampled haplotypes that carry it.
//
// A top-N search also keeps growth points: a pattern accepted at the minimum length while
// below the threshold stays in the pattern set and its candidate waits for a lower threshold
// to grow its children. Such a candidate only points at the pattern, which belongs to the set,
// so deleting or recycling the candidate leaves the pattern alone. It waits with its
// occurrences only when they are few; a longer list is dropped and counted again, from the
// source, when the growth point grows.
class SearchCandidate {
public:
    std::unique_ptr<HaploPattern> pattern; // pooled; null once moved into PatternMiner.patterns
    HaploPattern* growthPoint = nullptr;   // not owned: the set's pattern it waits to grow from
    OccurrenceList occurrences;
    int parent = -1; // position in PatternMiner.patterns of the pattern it was grown from, if any
    bool occurrencesDropped = false; // a growth point whose occurrences are counted when it grows

    // The pattern the candidate grows from: its own, or the set's for a growth point.
    const HaploPattern& grownPattern() const { return pattern ? *pattern : *growthPoint; }

    // An empty pattern of the data set at the start marker, frequency 1.0, no occurrences.
    SearchCandidate(const GenotypeData* data, int start);
    SearchCandidate(const SearchCandidate&) = delete;
    SearchCandidate& operator=(const SearchCandidate&) = delete;
};

// Owns and finds the engine's patterns; a member of the HaplotypeResolver.
//
// The owner sets `owner` and `samples` once (at its construction) and `data` whenever it
// attaches a data set; the miner only reads through them. Frequencies come from the sampled
// haplotypes when the sampled set holds any, from the genotypes otherwise.
class PatternMiner {
public:
    // Owner
    PatternEstimator* owner = nullptr;      // the resolver holding the miner; not owned
    const GenotypeData* data = nullptr;     // the owner's attached data set
    const HaplotypeData* samples = nullptr; // the owner's sampled haplotypes (null: none)

    // Patterns and search state
    std::vector<HaploPattern*> patterns;      // owned, in search order; position = index
    std::vector<SearchCandidate*> candidates; // owned; a stack, the last is taken first
    double threshold = 0.0;                   // frequency threshold of the current search
    std::vector<int> minLength;               // per start marker, in alleles
    std::vector<int> maxLength;               // per start marker, in alleles
    // A growth that has brought the set to this many patterns keeps no candidate for a later
    // call: a top-N search ends with the call that reaches its N.
    std::size_t enoughPatterns = SIZE_MAX;

    // Index built by indexPatterns
    boost::shared_ptr<PatternTree> patternTree; // backward tree of the patterns
    std::vector<HaploPattern*> startPatterns;   // not owned; start 0, length minLength[0]

    PatternMiner() = default;
    PatternMiner(const PatternMiner&) = delete;
    PatternMiner& operator=(const PatternMiner&) = delete;
    ~PatternMiner();

    // Searches (each replaces the patterns, logs their number and indexes them)
    void searchByFrequency(double minFrequency, int minLen, int maxLen);
    void searchTopPatterns(int count, int minLen, int maxLen);
    void searchMarkovChain(int length);
    // Logs an error line for every pattern whose probabilities leave [0, 1].
    void checkProbabilities() const;

    // Numbers the patterns, builds the tree and the start patterns, links the successors.
    // A list made by one growth that recorded every pattern's parent, in which every longer
    // pattern also has its suffix (the pattern without its first allele) earlier in the list,
    // is linked through those suffixes, and its tree then holds only the first row's patterns;
    // every other list by walking a tree of all patterns.
    void indexPatterns();
    // How the last indexPatterns linked the successors.
    enum class LinkPath { NotIndexed, TreeWalk, Suffixes };
    LinkPath linkPath() const { return linkPathTaken; }

    // Exact re-estimation (engine/pattern_adjustment.cpp)
    // Re-estimates the patterns and longer extensions of them exactly and keeps those that
    // reach the threshold; with a negative threshold only the probabilities change.
    void adjustPatterns();
    // Four extension steps: every frequent frontier pattern lengthened by every allele of the
    // next marker goes to work and to the new frontier.
    void extendFrontier(std::vector<HaploPattern*>& work, std::vector<HaploPattern*>& frontier);
    // Same patterns, probabilities from their exact estimate.
    void adjustMarkovChain();

    // Growth steps shared by the searches
    void seedCandidates();
    void growPatterns(bool keepRejected);
    // Frequency of child from the occurrences of its parent at markers position to
    // position + count - 1 (from scratch when child has no alleles or parentList is empty).
    void estimateFrequency(HaploPattern& child, OccurrenceList& childList,
                           const OccurrenceList& parentList, int position, int count) const;
    void countFrequency(HaploPattern& pattern, OccurrenceList& list) const;
    // Probability that genotype carries alleles[0, count) at markers firstMarker onwards.
    double genotypeSegmentProbability(const Genotype& genotype, const int* alleles, int firstMarker,
                                      int count) const;

    bool usesSamples() const { return samples && samples->numHaplotypes != 0; }

private:
    void setLengthWindow(int minLen, int maxLen);
    void growChildren(const SearchCandidate& parent, int parentPosition);
    using OwnedCandidates = std::vector<std::unique_ptr<SearchCandidate>>;
    SearchCandidate* newCandidate();          // an empty pattern of the data set, no occurrences
    void recycle(SearchCandidate* candidate); // deletes its pattern, keeps the object for reuse
    void releaseSpareCandidates();
    template <class Code>
    void splitOccurrences(const std::vector<Code>& codes, const OccurrenceList& parentList,
                          int marker, OwnedCandidates& children,
                          const std::vector<int>& tableIndexes);
    // Steps of splitOccurrences: set up, split by the source kind, cut the lists.
    void prepareSplit(const OccurrenceList& parentList, int marker, OwnedCandidates& children,
                      const std::vector<int>& tableIndexes);
    template <class Code>
    void splitTwoBySamples(const Code* column, const OccurrenceList& parentList, int j0, int j1);
    template <class Code>
    void splitTwoByGenotypes(const Code* column, const OccurrenceList& parentList, int j0, int j1);
    template <class Code>
    void splitBySamples(const Code* column, const OccurrenceList& parentList);
    template <class Code>
    void splitByGenotypes(const Code* column, const OccurrenceList& parentList,
                          const std::vector<int>& tableIndexes);
    void finishSplit(OwnedCandidates& children);
    void prepareSource();
    void releaseSource();
    void clearCandidates();
    void deleteKept();
    void waitForGrowth(SearchCandidate& growthPoint);
    void recountOccurrences(const HaploPattern& pattern, OccurrenceList& list);
    template <class Code>
    void recountFrom(const std::vector<Code>& codes, const HaploPattern& pattern,
                     OccurrenceList& list);
    double dropHopelessCandidates();
    void logPatternCount() const;

    // Per pattern, in list order: the position of the pattern it was grown from, -1 for none.
    // Written by a growth from fresh seeds that keeps no rejected candidate (a top-N search
    // sorts and cuts its list afterwards, which the positions would not follow); read and
    // dropped by indexPatterns.
    std::vector<int> patternParents;
    LinkPath linkPathTaken = LinkPath::NotIndexed;

    // Occurrence source of the current search, made by prepareSource: for every marker the
    // allele-table index of each genotype's two alleles (or each sampled haplotype's allele),
    // -1 missing, -2 matching no table entry; marker-major so a parent's occurrences are
    // read from one short column.
    bool sourceReady = false;
    int sourceStride = 0;                // codes per marker
    std::vector<std::int8_t> smallCodes; // when every table has fewer than 127 alleles
    std::vector<std::int32_t> wideCodes; // otherwise
    std::vector<double> sampleWeights;   // weight of each sampled haplotype
    OccurrenceList everyOccurrence;      // all sources with weight 1.0, for seeds' children

    std::vector<SearchCandidate*> spareCandidates; // owned; emptied at the end of every search
    // Owned: the candidates a growth call keeps, handed to the stack at its end. Stack and list
    // swap their storage, so the passes of a search reuse it instead of allocating each time.
    std::vector<SearchCandidate*> keptCandidates;

    // Scratch of growChildren, reused from parent to parent
    OwnedCandidates newChildren;        // of one growth step, until they join the candidates
    std::vector<int> childTableIndexes; // per child
    std::vector<int> childOfTableIndex; // per table entry, -1 without child
    std::vector<double> childSums;
    std::vector<double> childTableFrequencies;
    std::vector<PatternOccurrence*> splitCursors;
};

// Orders the range by frequency, highest first; equal frequencies keep their order.
void sortPatternsByFrequency(std::vector<HaploPattern*>::iterator first,
                             std::vector<HaploPattern*>::iterator last);

#endif
