#ifndef VARNEL_ENGINE_HAPL_PAIR_H
#define VARNEL_ENGINE_HAPL_PAIR_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "data/genotype.h"
#include "engine/chunk_arena.h"
#include "engine/haplo_pattern.h"

class HaplPair;

// Allele tests of the lattice: a missing allele equals only a missing allele.
inline bool allelesEqual(int a, int b) { return a == b || (a < 0 && b < 0); }
inline bool allelesDiffer(int a, int b) { return !allelesEqual(a, b); }

// One ranked partial phase path ending in a lattice node. States refer to the state one row
// back on their path; refCount counts the live states that refer to this one.
class PhaseState {
public:
    enum Flag : uint8_t {
        Swapped = 1,   // this node's first pattern continues the previous node's second haplotype
        Identical = 2, // both haplotypes have followed the very same patterns so far
    };

    int32_t refCount = 0; // wide: one state can have a referrer per ordered allele pair
    uint8_t flags = 0;
    HaplPair* pair = nullptr;       // null in a filler state and in a collected copy
    PhaseState* previous = nullptr; // counted, not owned; null for root and filler states
    double probability = 0.0;       // product of the node weights on the path (row-scaled)
    PhaseState* next = nullptr;     // following entry of the list that holds this state
    PhaseState* before = nullptr;   // preceding entry there, so that pruning unlinks in place
    HaplPair* owner = nullptr;      // node whose list holds this state (fillers included)

    PhaseState() = default; // a filler state
    // Takes a reference to previous (when there is one).
    PhaseState(HaplPair* pair, PhaseState* previous, uint8_t flags, double probability);
    // Copies every field but the list link, and takes a reference to previous.
    PhaseState(const PhaseState& other);
    PhaseState& operator=(const PhaseState&) = delete;
    ~PhaseState() {
        if (previous) --previous->refCount;
    }

    bool swapped() const { return flags & Swapped; }
    bool identical() const { return flags & Identical; }

    static ChunkArena<PhaseState> pool;
    static void* operator new(std::size_t) { return pool.allocate(); }
    static void operator delete(void* chunk) { pool.release(chunk); }
};

// The ordered states of one node (or of a temporary list): a singly linked list of pooled
// states, so that merging splices entries instead of copying them.
class PhaseStateList {
public:
    PhaseStateList() = default;
    PhaseStateList(const PhaseStateList&) = delete;
    PhaseStateList& operator=(const PhaseStateList&) = delete;
    ~PhaseStateList() { clear(); }

    PhaseState* front() const { return head; }
    int size() const { return count; }
    bool empty() const { return count == 0; }

    void pushBack(PhaseState* state);
    // Destroys every entry (each releasing its reference).
    void clear();
    // Frees every entry without touching the states they refer to, which may be gone already:
    // only for tearing down a whole lattice.
    void discard();
    // Empties the list without touching its entries, which the caller frees with their whole
    // arena.
    void forget() {
        head = tail = nullptr;
        count = 0;
    }
    // Exactly n entries: cuts the tail (releasing references) or appends filler states
    // belonging to owner.
    void resize(int n, HaplPair* owner = nullptr);
    // Stable sort by probability, highest first; relinks the entries in place.
    void sortByProbability();
    // Moves every entry of source into this list: a source entry goes in front of the first
    // remaining entry of this list with a strictly lower probability; source ends empty.
    void merge(PhaseStateList& source);
    // Removes every entry that no state refers to; returns how many were removed. The states
    // they referred to that lose their last referrer so are appended to unreferenced.
    int removeDead(std::vector<PhaseState*>& unreferenced);
    // Removes and destroys one entry, which must be in this list; its previous state goes to
    // unreferenced when the entry was its last referrer.
    void remove(PhaseState* state, std::vector<PhaseState*>& unreferenced);
    // Multiplies every probability by factor (a power of two keeps them exact).
    void scale(double factor);

private:
    PhaseState* head = nullptr;
    PhaseState* tail = nullptr;
    int count = 0;
};

// The links of one orientation out of a node. Most nodes have one or two per orientation, so
// they are held in place and only longer lists go to the heap: a lattice makes tens of
// thousands of nodes per genotype.
class ChildLinks {
public:
    ChildLinks() = default;
    ChildLinks(const ChildLinks&) = delete;
    ChildLinks& operator=(const ChildLinks&) = delete;

    HaplPair* const* begin() const { return items(); }
    HaplPair* const* end() const { return items() + count; }
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    HaplPair* operator[](size_t i) const { return items()[i]; }
    void push_back(HaplPair* child) {
        if (count == capacity) grow();
        (heap ? heap.get() : local)[count++] = child;
    }

private:
    static constexpr uint32_t LocalCapacity = 2;
    HaplPair* const* items() const { return heap ? heap.get() : local; }
    void grow();

    HaplPair* local[LocalCapacity];
    std::unique_ptr<HaplPair*[]> heap;
    uint32_t count = 0;
    uint32_t capacity = LocalCapacity;
};

// A lattice node: an unordered pair of patterns ending at the same marker boundary, one for
// each haplotype of the genotype, with its probabilities and its best partial phase paths.
class HaplPair {
public:
    HaploPattern* first;  // the pattern with the lower (or equal) index
    HaploPattern* second; // the pattern with the higher (or equal) index
    int firstLastAllele;  // first's allele at marker end - 1
    int secondLastAllele;
    int firstIndex; // the patterns' indexes, so that the lattice need not visit them
    int secondIndex;
    ChildLinks children[2]; // next-row nodes, one entry per link: [0] keeps, [1] swaps orientation
    PhaseStateList states;
    double weight;  // root: product of frequencies; else of conditional probabilities
    double forward; // summed probability of every path into the node (row-scaled)
    double backward = 1.0;
    bool homozygous; // allelesEqual of the two last alleles, fixed at construction

    // Root node of the first row; ends the program on patterns that cannot form one.
    HaplPair(HaploPattern* first, HaploPattern* second);
    // Node of the next row reached from parent by one link.
    HaplPair(HaploPattern* first, HaploPattern* second, HaplPair* parent, bool swap);
    // The same from what the caller read of the patterns' tables: their indexes, last alleles
    // and the product of their conditional probabilities (first's times second's).
    HaplPair(HaploPattern* first, HaploPattern* second, int firstIndex, int secondIndex,
             int firstLast, int secondLast, double weight, HaplPair* parent, bool swap,
             bool homozygous);
    HaplPair(const HaplPair&) = delete;
    HaplPair& operator=(const HaplPair&) = delete;

    // A further link into this node; the states are merged and brought to exactly stateCap.
    void addParent(HaplPair* parent, bool swap, int stateCap);
    // One copy per state referring to it, probability doubled unless the path is identical.
    void collectStates(PhaseStateList& out) const;
    void updateBackward();

    // Both patterns carry the same allele at the node's last marker.
    bool homozygousStep() const { return homozygous; }

    // Frees the states without reference counting, before a whole-lattice teardown.
    void discardStates() { states.discard(); }
    // Drops the states unfreed, when the teardown resets their whole arena.
    void forgetStates() { states.forget(); }

    static ChunkArena<HaplPair> pool;
    static void* operator new(std::size_t) { return pool.allocate(); }
    static void operator delete(void* chunk) { pool.release(chunk); }

private:
    void extendStates(const HaplPair& parent, bool swap, PhaseStateList& out);
    // The lowest probability among the first stateCap states; false when there are fewer.
    bool lowestKept(int stateCap, double& lowest) const;
};

void sortStatesByProbability(PhaseStateList& states);
void mergeStates(PhaseStateList& target, PhaseStateList& source);
// Removes the dead states of every node of the row; returns how many were removed. The states
// of the row before that so lose their last referrer are appended to unreferenced.
int pruneDeadStates(const std::vector<HaplPair*>& row, std::vector<PhaseState*>& unreferenced);
// Removes the states of unreferenced (listed in the order they lost their last referrer) that
// still have none, and so on back along their paths; unreferenced ends empty.
void pruneUnreferencedStates(std::vector<PhaseState*>& unreferenced);
// The candidate haplotype pair of the full path ending in state (which has a pair).
Genotype traceBackPhase(const PhaseState& state);
// The same into an existing record, reusing its allele vectors.
void traceBackPhase(const PhaseState& state, Genotype& out);

#endif
