#ifndef VARNEL_ENGINE_NODE_POOL_H
#define VARNEL_ENGINE_NODE_POOL_H

#include <cstddef>
#include <new>

#include <boost/pool/pool.hpp>

#include "support/memory_budget.h"

// Fixed-size pool of chunks for one node class T. The first block holds 32 chunks and every
// further block twice as many, up to about 1 MB (so the memory budget sees growth in small
// steps, and the last block, only partly used, wastes little); each block is charged to the
// memory budget. Released chunks are handed out again before a new block is taken, and blocks
// stay with the pool until it is destroyed at program exit (objects still inside are not
// destroyed then).
//
// A pooled class declares
//     static NodePool<T> pool;
//     static void* operator new(std::size_t) { return pool.allocate(); }
//     static void operator delete(void* chunk) { pool.release(chunk); }
// and defines the pool in its source file: `NodePool<T> T::pool;`.
template <class T>
class NodePool {
public:
    static constexpr std::size_t FirstBlockChunks = 32;

    static constexpr std::size_t MaxBlockBytes = 1024 * 1024;
    static constexpr std::size_t MaxBlockChunks = MaxBlockBytes / sizeof(T) > FirstBlockChunks
                                                      ? MaxBlockBytes / sizeof(T)
                                                      : FirstBlockChunks;

    NodePool() : chunks(sizeof(T), FirstBlockChunks, MaxBlockChunks) {}
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

    // One chunk; std::bad_alloc when the system gives no block, as for any other allocation.
    void* allocate() {
        void* chunk = chunks.malloc();
        if (!chunk) throw std::bad_alloc();
        return chunk;
    }

    void release(void* chunk) {
        if (chunk) chunks.free(chunk);
    }

    // Whether the chunk lies in a block of this pool (for tests).
    bool owns(void* chunk) const { return chunks.is_from(chunk); }

private:
    boost::pool<BudgetedBlockAllocator> chunks;
};

#endif
