/*
 * Keeps, for each lattice node (HaplPair), a doubly linked list of phase states, each pointing
 * back through previous to the state it extends in a parent node and counted in that state's
 * refCount. A node built from two patterns starting at marker 0 gets one root state; a node built
 * from a parent extends every parent state along the link, and addParent merges the extensions
 * from each further parent in descending probability, cut and padded to stateCap. Pruning deletes
 * states nothing extends, and through the unreferenced worklist the predecessors they leave
 * unreferenced. traceBackPhase follows previous links back to a root to rebuild the two haplotypes
 * of one state.
 */
#include "engine/hapl_pair.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "support/log.h"

// Shared by every state and node of the program; discard hands chunks back here directly.
ChunkArena<PhaseState> PhaseState::pool;
ChunkArena<HaplPair> HaplPair::pool;

PhaseState::PhaseState(HaplPair* pair, PhaseState* previous, uint8_t flags, double probability)
    : flags(flags), pair(pair), previous(previous), probability(probability) {
    // refCount counts the states whose previous is this one; removeDead and
    // pruneUnreferencedStates delete a state once it drops to zero.
    if (previous) ++previous->refCount;
}

PhaseState::PhaseState(const PhaseState& other)
    : refCount(other.refCount), flags(other.flags), pair(other.pair), previous(other.previous),
      probability(other.probability), owner(other.owner) {
    // The copy is one more referrer of previous; its own refCount is taken from other unchanged.
    if (previous) ++previous->refCount;
}

// ---- PhaseStateList ----

void PhaseStateList::pushBack(PhaseState* state) {
    // next is cleared so that a state moved from another list does not bring that list's tail
    // along.
    state->next = nullptr;
    state->before = tail;
    if (tail)
        tail->next = state;
    else
        head = state;
    tail = state;
    ++count;
}

namespace {

// Deletes a state and every state after it in its list.
void deleteChain(PhaseState* state) {
    // Follows next only; previous states are left to the refCount pruning.
    while (state) {
        PhaseState* next = state->next;
        delete state;
        state = next;
    }
}

// Deletes a state; its previous state goes to unreferenced when this was its last referrer.
void deleteNoting(PhaseState* state, std::vector<PhaseState*>& unreferenced) {
    // previous is read before the delete, and its count is checked only after it.
    PhaseState* previous = state->previous;
    delete state;
    if (previous && previous->refCount == 0) unreferenced.push_back(previous);
}

// Detaches the chain after the first n entries from start; returns it (null when none).
PhaseState* cutAfter(PhaseState* start, int n) {
    if (!start) return nullptr;
    // With a→b→c and n = 2 this returns c and leaves a→b; with n ≤ 1 it cuts right after start; on
    // a chain of n or fewer it returns null.
    for (int i = 1; i < n && start->next; ++i) start = start->next;
    PhaseState* rest = start->next;
    start->next = nullptr;
    return rest;
}

} // namespace

void PhaseStateList::clear() {
    deleteChain(head);
    head = tail = nullptr;
    count = 0;
}

void PhaseStateList::discard() {
    for (PhaseState* state = head; state;) {
        PhaseState* next = state->next;
        // Neighbour links are not repaired, since the whole list is dropped.
        PhaseState::pool.release(state); // no destructor: its previous state may be gone
        state = next;
    }
    head = tail = nullptr;
    count = 0;
}

void PhaseStateList::resize(int n, HaplPair* owner) {
    if (n <= 0) {
        clear();
        return;
    }
    if (count > n) {
        PhaseState* last = head;
        // count > n ≥ 1, so the n-th entry exists.
        for (int i = 1; i < n; ++i) last = last->next;
        deleteChain(last->next);
        last->next = nullptr;
        tail = last;
        count = n;
    }
    while (count < n) {
        // Pads up to exactly n, so after resize every list holds n entries; traceBackPhase treats
        // a state without a pair as such a filler.
        PhaseState* filler = new PhaseState();
        filler->owner = owner;
        pushBack(filler);
    }
}

void PhaseStateList::sortByProbability() {
    if (count < 2) return;
    // An already descending list, the usual case, costs one pass and no relinking.
    bool sorted = true;
    for (PhaseState* state = head; state->next; state = state->next) {
        if (state->next->probability > state->probability) {
            sorted = false;
            break;
        }
    }
    if (sorted) return;
    // Bottom-up merge sort over the links, which needs no buffer. On equal probabilities the
    // entry of the earlier run goes first, so the order is that of any stable sort.
    PhaseState* list = head;
    // Runs of width 1, 2, 4, … are merged pairwise; for count 5 that is three passes.
    for (int width = 1; width < count; width *= 2) {
        PhaseState* merged = nullptr;
        PhaseState** link = &merged;
        PhaseState* rest = list;
        while (rest) {
            PhaseState* left = rest;
            PhaseState* right = cutAfter(left, width);
            rest = cutAfter(right, width);
            while (left && right) {
                // Strict > takes left on ties, which keeps the sort stable.
                PhaseState*& taken = right->probability > left->probability ? right : left;
                *link = taken;
                taken = taken->next;
                link = &(*link)->next;
            }
            *link = left ? left : right;
            while (*link) link = &(*link)->next;
        }
        list = merged;
    }
    head = list;
    // The merge relinked only next; before and tail are rebuilt here in one pass.
    PhaseState* before = nullptr;
    for (PhaseState* state = head; state; state = state->next) {
        state->before = before;
        before = state;
    }
    tail = before;
}

// Both lists must be in descending order. Source entries are moved, not copied, each before the
// first target entry of strictly lower probability, so on ties the target's entry stays first;
// source ends empty.
void PhaseStateList::merge(PhaseStateList& source) {
    PhaseState* before = nullptr;
    PhaseState* cursor = head;
    while (source.head && cursor) {
        if (source.head->probability > cursor->probability) {
            PhaseState* moved = source.head;
            source.head = moved->next;
            --source.count;
            moved->next = cursor;
            moved->before = before;
            cursor->before = moved;
            if (before)
                before->next = moved;
            else
                head = moved;
            before = moved;
            ++count;
        } else {
            before = cursor;
            cursor = cursor->next;
        }
    }
    // Source entries no lower than the target's last are appended as one chain.
    if (source.head) {
        source.head->before = tail;
        if (tail)
            tail->next = source.head;
        else
            head = source.head;
        tail = source.tail;
        count += source.count;
    }
    source.head = source.tail = nullptr;
    source.count = 0;
}

int PhaseStateList::removeDead(std::vector<PhaseState*>& unreferenced) {
    int removed = 0;
    PhaseState* before = nullptr;
    for (PhaseState* state = head; state;) {
        PhaseState* next = state->next;
        // A state with no referrer is one that no state of the next row extends.
        if (state->refCount <= 0) {
            if (before)
                before->next = next;
            else
                head = next;
            if (next)
                next->before = before;
            else
                tail = before;
            deleteNoting(state, unreferenced);
            ++removed;
        } else {
            before = state;
        }
        state = next;
    }
    count -= removed;
    return removed;
}

// Unlinking is constant time through before; the list need not be walked.
void PhaseStateList::remove(PhaseState* state, std::vector<PhaseState*>& unreferenced) {
    PhaseState* before = state->before;
    PhaseState* next = state->next;
    if (before)
        before->next = next;
    else
        head = next;
    if (next)
        next->before = before;
    else
        tail = before;
    --count;
    deleteNoting(state, unreferenced);
}

void PhaseStateList::scale(double factor) {
    for (PhaseState* state = head; state; state = state->next) state->probability *= factor;
}

// ---- ChildLinks ----

void ChildLinks::grow() {
    // Copies the current links into a buffer of twice the capacity.
    std::unique_ptr<HaplPair*[]> larger(new HaplPair*[capacity * 2]);
    std::copy(begin(), end(), larger.get());
    heap = std::move(larger);
    capacity *= 2;
}

// ---- HaplPair ----

namespace {

int lastAllele(const HaploPattern* pattern) {
    // An empty pattern reads as MissingAllele.
    return pattern->alleles.empty() ? MissingAllele : pattern->alleles.back();
}

// Flags and probability of state extended along a link into a node of the given weight.
inline void extendState(const PhaseState& state, bool swap, bool homozygous, double weight,
                        uint8_t& flags, double& probability) {
    const uint8_t swapFlag = swap ? PhaseState::Swapped : 0;
    // A homozygous step looks the same in either orientation; Identical survives only such steps,
    // since at a heterozygous marker the two haplotypes part.
    if (homozygous) {
        flags = swapFlag | (state.flags & PhaseState::Identical);
        probability = state.probability * weight;
    } else if (swap && state.identical()) {
        // The swapped orientation of an identical path is the same phase: counted once.
        flags = PhaseState::Swapped;
        probability = 0.0;
    } else {
        flags = swapFlag;
        probability = state.probability * weight;
    }
}

} // namespace

HaplPair::HaplPair(HaploPattern* first, HaploPattern* second)
    : first(first), second(second), firstLastAllele(lastAllele(first)),
      secondLastAllele(lastAllele(second)), firstIndex(first->index), secondIndex(second->index) {
    // Both patterns must end at the same marker, which is the node's row.
    if (first->end() != second->end())
        fatalError("Construct HaplPair from inconsistent HaploPatterns (end %d, %d) !",
                   first->end(), second->end());
    if (first->start != 0 || second->start != 0) fatalError("Construct HaplPair from middle!");
    homozygous = allelesEqual(firstLastAllele, secondLastAllele);
    // Distinct patterns can be ordered two ways, so forward is doubled and the pair left
    // unflagged; for frequencies 0.3 and 0.2, weight is 0.06 and forward 0.12. Equal patterns
    // count once and are marked Identical.
    weight = forward = first->frequency * second->frequency;
    uint8_t flags = 0;
    if (first->index != second->index)
        forward *= 2.0;
    else
        flags = PhaseState::Identical;
    // The root state has no previous; traceBackPhase reads the root patterns' alleles from it.
    PhaseState* rootState = new PhaseState(this, nullptr, flags, weight);
    rootState->owner = this;
    states.pushBack(rootState);
}

HaplPair::HaplPair(HaploPattern* first, HaploPattern* second, HaplPair* parent, bool swap)
    : HaplPair(first, second, first->index, second->index, lastAllele(first), lastAllele(second),
               first->conditionalProbability * second->conditionalProbability, parent, swap,
               allelesEqual(lastAllele(first), lastAllele(second))) {}

HaplPair::HaplPair(HaploPattern* first, HaploPattern* second, int firstIndex, int secondIndex,
                   int firstLast, int secondLast, double weight, HaplPair* parent, bool swap,
                   bool homozygous)
    : first(first), second(second), firstLastAllele(firstLast), secondLastAllele(secondLast),
      firstIndex(firstIndex), secondIndex(secondIndex), weight(weight), homozygous(homozygous) {
    // Only the first parent is added here; every further one adds its share through addParent.
    forward = parent->forward * weight;
    // ExactEstimate reads children[0] links as kept orientation and children[1] as swapped, so the
    // index must follow swap.
    parent->children[swap ? 1 : 0].push_back(this);
    extendStates(*parent, swap, states);
}

void HaplPair::extendStates(const HaplPair& parent, bool swap, PhaseStateList& out) {
    const bool homozygous = homozygousStep();
    for (PhaseState* state = parent.states.front(); state; state = state->next) {
        uint8_t flags;
        double probability;
        extendState(*state, swap, homozygous, weight, flags, probability);
        PhaseState* extended = new PhaseState(this, state, flags, probability);
        extended->owner = this;
        out.pushBack(extended);
    }
}

bool HaplPair::lowestKept(int stateCap, double& lowest) const {
    // False while the list is shorter than stateCap: nothing can be cut then. For stateCap 3 and
    // probabilities 0.5, 0.2, 0.4, 0.1, lowest is 0.2.
    if (states.size() < stateCap) return false;
    lowest = states.front()->probability;
    int i = 0;
    for (PhaseState* state = states.front(); state && i < stateCap; state = state->next, ++i)
        lowest = std::min(lowest, state->probability);
    return true;
}

void HaplPair::addParent(HaplPair* parent, bool swap, int stateCap) {
    forward += parent->forward * weight;
    parent->children[swap ? 1 : 0].push_back(this);
    // A sorted source entry is placed before the first entry of lower probability, so one that
    // is not above the lowest of the first stateCap entries ends at stateCap or later and is
    // cut, and so is every entry after it. Such extensions are not made at all: the list ends
    // the same.
    double lowest = 0.0;
    const bool full = lowestKept(stateCap, lowest);
    const bool homozygous = homozygousStep();
    PhaseStateList extended;
    for (PhaseState* state = parent->states.front(); state; state = state->next) {
        uint8_t flags;
        double probability;
        extendState(*state, swap, homozygous, weight, flags, probability);
        // An extension equal to lowest is skipped too, as merge would place it after the equal
        // entry.
        if (full && !(probability > lowest)) continue;
        PhaseState* made = new PhaseState(this, state, flags, probability);
        made->owner = this;
        extended.pushBack(made);
    }
    if (!extended.empty()) {
        extended.sortByProbability();
        states.merge(extended);
    }
    // Cuts the merged list back to stateCap and pads a short one with fillers.
    states.resize(stateCap, this);
}

void HaplPair::collectStates(PhaseStateList& out) const {
    for (PhaseState* state = states.front(); state; state = state->next) {
        // Non-identical states count twice, matching the doubled forward of distinct patterns; the
        // new states have no pair and only reference the node's states.
        const double factor = state->identical() ? 1.0 : 2.0;
        out.pushBack(new PhaseState(nullptr, state, 0, state->probability * factor));
    }
}

void HaplPair::updateBackward() {
    backward = 0.0;
    // Sums over both orientations; each child's backward must be computed before this node's, as
    // computeBackward does by walking rows from the last.
    for (const ChildLinks& links : children)
        for (const HaplPair* child : links) backward += child->backward * child->weight;
}

// ---- free operations ----

void sortStatesByProbability(PhaseStateList& states) { states.sortByProbability(); }

void mergeStates(PhaseStateList& target, PhaseStateList& source) { target.merge(source); }

int pruneDeadStates(const std::vector<HaplPair*>& row, std::vector<PhaseState*>& unreferenced) {
    int removed = 0;
    for (HaplPair* node : row) removed += node->states.removeDead(unreferenced);
    return removed;
}

void pruneUnreferencedStates(std::vector<PhaseState*>& unreferenced) {
    // Removing a state can push its previous onto the worklist, so the loop runs until no
    // unreferenced state is left. Only states still unreferenced and with an owner list are
    // removed.
    while (!unreferenced.empty()) {
        PhaseState* state = unreferenced.back();
        unreferenced.pop_back();
        if (state->refCount <= 0 && state->owner) state->owner->states.remove(state, unreferenced);
    }
}

void traceBackPhase(const PhaseState& state, Genotype& out) {
    const HaplPair* node = state.pair;
    const int numMarkers = node->first->data->numMarkers;
    for (Haplotype& haplotype : out.haplotypes) {
        haplotype.alleles.assign(numMarkers > 0 ? numMarkers : 0, MissingAllele);
        haplotype.name.clear();
        haplotype.weight = 1.0;
    }
    out.id.clear();
    out.numHeterozygous = out.numMissingMarkers = out.numMissingAlleles = 0;
    // Doubled for non-identical states, as in collectStates.
    out.pairWeight = state.identical() ? state.probability : state.probability * 2.0;
    out.pairProbability = 0.0;
    out.likelihood = 0.0;
    out.phased = false;

    Haplotype* slotA = &out.haplotypes[0];
    Haplotype* slotB = &out.haplotypes[1];
    const PhaseState* current = &state;
    // Starts at the last marker of the state's node and moves back one marker per previous link.
    int marker = node->first->end() - 1;
    bool reachedRoot = true;
    while (current->previous) {
        node = current->pair;
        // The node's row is marker + 1, so its patterns' alleles at marker are their last ones.
        slotA->alleles[marker] = node->firstLastAllele;
        slotB->alleles[marker] = node->secondLastAllele;
        // In a swapped state, the slot receiving the first pattern's alleles changes for every
        // earlier marker.
        if (current->swapped()) std::swap(slotA, slotB);
        current = current->previous;
        --marker;
        if (!current->pair) { // a filler: the markers up to here stay missing
            reachedRoot = false;
            break;
        }
    }
    // At the root, markers from each pattern's start to marker come from the root patterns
    // themselves.
    if (reachedRoot) {
        node = current->pair;
        for (int m = node->first->start; m <= marker; ++m)
            slotA->alleles[m] = node->first->alleles[m - node->first->start];
        for (int m = node->second->start; m <= marker; ++m)
            slotB->alleles[m] = node->second->alleles[m - node->second->start];
    }
    out.updateCounts();
}

Genotype traceBackPhase(const PhaseState& state) {
    Genotype genotype;
    traceBackPhase(state, genotype);
    return genotype;
}
