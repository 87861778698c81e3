/*
 * Keeps pair-to-position entries in a linear-probing table whose filled slots are recorded, so
 * clear resets only those and grow rehashes only them.
 */
#include "engine/pair_index.h"

void PairIndex::insert(int lower, int higher, int position) {
    // Doubling before the table passes half full keeps an empty slot for every probe to stop at.
    if ((used.size() + 1) * 2 > slots.size()) grow();
    const uint64_t key = keyOf(lower, higher);
    for (size_t i = hashOf(key);; i = (i + 1) & mask) {
        if (slots[i].key == key) {
            slots[i].position = position;
            return;
        }
        if (slots[i].key == EmptyKey) {
            slots[i] = Slot{key, position};
            used.push_back(static_cast<uint32_t>(i));
            return;
        }
    }
}

void PairIndex::clear() {
    // Only filled slots are reset; the table keeps its size.
    for (uint32_t i : used) slots[i].key = EmptyKey;
    used.clear();
}

void PairIndex::grow() {
    std::vector<Slot> entries;
    entries.reserve(used.size());
    for (uint32_t i : used) entries.push_back(slots[i]);
    const size_t size = slots.empty() ? 64 : slots.size() * 2;
    slots.assign(size, Slot{EmptyKey, -1});
    mask = size - 1;
    shift = 64;
    // Shift becomes 64 minus log2 of the size, for example 58 for 64 slots, so the hash keeps the
    // product's top six bits.
    for (size_t n = size; n > 1; n >>= 1) --shift;
    used.clear();
    for (const Slot& entry : entries)
        insert(static_cast<int>(entry.key >> 32), static_cast<int>(uint32_t(entry.key)),
               entry.position);
}
