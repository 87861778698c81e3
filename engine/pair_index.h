#ifndef VARNEL_ENGINE_PAIR_INDEX_H
#define VARNEL_ENGINE_PAIR_INDEX_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Finds the node of the row being built by its two pattern indexes. One open-addressing table
// serves the whole lattice and is cleared slot by slot, so a reset costs what the row used,
// not one map per pattern.
class PairIndex {
public:
    // Position of the node in its row, -1 when the pair has none yet.
    int find(int lower, int higher) const {
        if (slots.empty()) return -1;
        const uint64_t key = keyOf(lower, higher);
        for (size_t i = hashOf(key);; i = (i + 1) & mask) {
            if (slots[i].key == key) return slots[i].position;
            if (slots[i].key == EmptyKey) return -1;
        }
    }
    void insert(int lower, int higher, int position);
    void clear();

private:
    struct Slot {
        uint64_t key;
        int position;
    };
    static constexpr uint64_t EmptyKey = ~uint64_t(0);

    static uint64_t keyOf(int lower, int higher) {
        return (uint64_t(uint32_t(lower)) << 32) | uint32_t(higher);
    }
    size_t hashOf(uint64_t key) const {
        return size_t((key * 0x9E3779B97F4A7C15ull) >> shift) & mask;
    }
    void grow();

    std::vector<Slot> slots;    // a power of two, at most half full
    std::vector<uint32_t> used; // slots filled since the last clear
    size_t mask = 0;
    int shift = 64;
};

#endif
