// The global allocation functions of the varnel executable: every allocation, whichever
// structure makes it, is charged to the memory budget before it is taken, so no growth escapes
// the bound. Linked into the executable only: test programs keep the standard ones (or their
// own).
#include <malloc.h>

#include <cstdlib>
#include <new>

#include "support/memory_budget.h"

namespace {

// Adds the block's usable size, which can exceed the size asked for, so that freed later subtracts
// exactly the same amount.
void taken(void* block) { allocationCount::inUse += ::malloc_usable_size(block); }

void freed(void* block) {
    if (!block) return;
    const std::size_t bytes = ::malloc_usable_size(block);
    std::size_t& inUse = allocationCount::inUse;
    // Clamped at zero, so a block whose size was never added cannot wrap the unsigned count
    // around: inUse 16 and bytes 32 give 0.
    inUse = inUse > bytes ? inUse - bytes : 0;
    std::free(block);
}

// As the standard functions: the new handler (the budget's error line) runs when the system
// refuses.
template <class Take> void* allocate(std::size_t size, Take take) {
    // A zero-byte request still gets a distinct block, as operator new must return one, so size 0
    // is charged and taken as 1.
    if (size == 0) size = 1;
    // Charged once per call, before the system is asked, even when the loop below retries after
    // the handler.
    allocationCount::charge(size);
    for (;;) {
        if (void* block = take(size)) {
            taken(block);
            return block;
        }
        // The handler is fetched again on each refusal, since a handler may install another or
        // remove itself. With none left, bad_alloc is thrown as the standard operator new does.
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void* allocate(std::size_t size) { return allocate(size, [](std::size_t n) { return std::malloc(n); }); }

void* allocate(std::size_t size, std::align_val_t alignment) {
    std::size_t align = static_cast<std::size_t>(alignment);
    // posix_memalign needs a multiple of sizeof(void*), so an alignment of 4 becomes 8 where
    // pointers take 8 bytes.
    if (align < sizeof(void*)) align = sizeof(void*);
    return allocate(size, [align](std::size_t n) {
        void* block = nullptr;
        return ::posix_memalign(&block, align, n) == 0 ? block : nullptr;
    });
}

// The nothrow forms go through here: a bad_alloc from allocate becomes nullptr. With no alignment
// argument, the plain allocate is called.
template <class... Alignment>
void* allocateOrNull(std::size_t size, Alignment... alignment) noexcept {
    try {
        return allocate(size, alignment...);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocateOrNull(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateOrNull(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateOrNull(size, alignment);
}

// Every delete form ends in freed and ignores the size argument, since malloc_usable_size gives
// the block's own size. Blocks from posix_memalign are released by free too.
void operator delete(void* block) noexcept { freed(block); }
void operator delete[](void* block) noexcept { freed(block); }
void operator delete(void* block, std::size_t) noexcept { freed(block); }
void operator delete[](void* block, std::size_t) noexcept { freed(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { freed(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { freed(block); }
void operator delete(void* block, std::align_val_t) noexcept { freed(block); }
void operator delete[](void* block, std::align_val_t) noexcept { freed(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { freed(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { freed(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    freed(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    freed(block);
}
