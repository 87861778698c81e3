#ifndef VARNEL_ENGINE_CHUNK_ARENA_H
#define VARNEL_ENGINE_CHUNK_ARENA_H

#include <cstddef>
#include <new>
#include <vector>

// Fixed-size chunks for the lattice's nodes and phase states, which are made and dropped by the
// hundred thousand per genotype. Same use as NodePool (allocate, release, owns; the first block
// holds 32 chunks and every further one twice as many, up to about 4 MB; blocks stay until
// exit), with two differences that matter in the hot loop:
// - released chunks are kept on a stack of addresses, so handing one out again reads nothing
//   from the chunk itself (a free list threaded through the chunks costs one cache miss per
//   allocation), and the chunk handed out is the one released last, still warm;
// - when every live chunk is known to be garbage (a whole lattice torn down), reset() makes all
//   blocks free at once instead of releasing chunk by chunk.
template <class T>
class ChunkArena {
public:
    static constexpr std::size_t FirstBlockChunks = 32;
    static constexpr std::size_t MaxBlockChunks = 4096 * 1024 / sizeof(T) > FirstBlockChunks
                                                      ? 4096 * 1024 / sizeof(T)
                                                      : FirstBlockChunks;

    ChunkArena() = default;
    ChunkArena(const ChunkArena&) = delete;
    ChunkArena& operator=(const ChunkArena&) = delete;
    ~ChunkArena() {
        for (Block& block : blocks) ::operator delete(block.chunks);
    }

    // One chunk; std::bad_alloc when the system gives no block.
    void* allocate() {
        if (!released.empty()) {
            void* chunk = released.back();
            released.pop_back();
            ++liveChunks;
            ++handedOut;
            return chunk;
        }
        if (current == blocks.size() || used == blocks[current].count) nextBlock();
        ++liveChunks;
        ++handedOut;
        return blocks[current].chunks + ChunkSize * used++;
    }

    void release(void* chunk) {
        if (!chunk) return;
        --liveChunks;
        released.push_back(chunk);
    }

    // Chunks handed out and not released.
    std::size_t live() const { return liveChunks; }
    // Chunks handed out since the start, for the benchmarks.
    std::size_t allocations() const { return handedOut; }
    // Bytes of the blocks taken.
    std::size_t blockBytes() const {
        std::size_t bytes = 0;
        for (const Block& block : blocks) bytes += ChunkSize * block.count;
        return bytes;
    }

    // Every chunk becomes free; only when no live chunk is still used.
    void reset() {
        released.clear();
        current = 0;
        used = 0;
        liveChunks = 0;
    }

    // Whether the chunk lies in a block of this arena (for tests).
    bool owns(const void* chunk) const {
        const char* p = static_cast<const char*>(chunk);
        for (const Block& block : blocks)
            if (p >= block.chunks && p < block.chunks + ChunkSize * block.count) return true;
        return false;
    }

private:
    static constexpr std::size_t ChunkSize = (sizeof(T) + alignof(T) - 1) / alignof(T) * alignof(T);
    // Blocks come from plain operator new and chunks lie whole chunk sizes into them, so every
    // chunk is aligned for T only while T asks no more than operator new gives.
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__,
                  "chunks are aligned as operator new aligns its blocks");

    struct Block {
        char* chunks;
        std::size_t count;
    };

    void nextBlock() {
        if (current < blocks.size()) ++current; // after a reset the kept blocks come first
        used = 0;
        if (current < blocks.size()) return;
        std::size_t count = blocks.empty() ? FirstBlockChunks : blocks.back().count * 2;
        if (count > MaxBlockChunks) count = MaxBlockChunks;
        const std::size_t bytes = ChunkSize * count;
        blocks.push_back(Block{static_cast<char*>(::operator new(bytes)), count});
        current = blocks.size() - 1;
    }

    std::vector<Block> blocks;
    std::size_t current = 0; // block being cut; blocks.size() before the first
    std::size_t used = 0;    // chunks cut from the current block
    std::vector<void*> released;
    std::size_t liveChunks = 0;
    std::size_t handedOut = 0;
};

#endif
