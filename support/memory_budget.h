#ifndef VARNEL_SUPPORT_MEMORY_BUDGET_H
#define VARNEL_SUPPORT_MEMORY_BUDGET_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>

// The memory a run may take: the tightest of the process's address-space and data-segment
// limits, the memory limits of its cgroup and the cgroup's ancestors (a container's or a batch
// job's) and the machine's physical memory (support/memory_limits.h). Every allocation of the
// program and every byte it writes into a memory-backed file system is charged before it is
// taken (chargeMemoryGrowth), so a run whose work cannot fit stops with one "ERROR: " line that
// names the work, the limit and the options that reduce it, instead of being killed by the
// system.

// Bytes the process may use: the smallest of the limits (measured once).
std::size_t memoryLimit();

// `bytes` more are about to be taken. Ends the run (the error line, exit code 1) when they
// would not fit. The allocation functions call it for every allocation and the writer for a
// file in memory; the structures themselves need not. Cheap: the process is measured only
// after enough growth since the last measurement.
void chargeMemoryGrowth(std::size_t bytes);

// The program's allocation functions report here (the varnel executable replaces the global
// operator new and delete, see support/counted_allocation.cpp), so every structure's growth is
// charged, whatever allocates it. Nothing is measured before installOutOfMemoryHandler ran.
namespace allocationCount {
extern std::size_t inUse;        // bytes allocated and not freed, and written to memory files
extern std::size_t untilMeasure; // bytes that may be taken before the next measurement
extern int held;                 // MemoryChecksHeld scopes alive
void measure(std::size_t bytes);
// Before an allocation of `bytes`; ends the run when they would not fit.
inline void charge(std::size_t bytes) {
    if (bytes < untilMeasure)
        untilMeasure -= bytes;
    else
        measure(bytes);
}
} // namespace allocationCount

// While it lives the budget ends no run: for a step that must not stop halfway (files taking
// their places together) and takes a few bytes at most. An allocation the system refuses takes
// the room of the reserve kept for the error line first; only one refused after that ends it.
class MemoryChecksHeld {
public:
    MemoryChecksHeld() : saved(allocationCount::untilMeasure) {
        allocationCount::untilMeasure = SIZE_MAX;
        ++allocationCount::held;
    }
    ~MemoryChecksHeld() {
        allocationCount::untilMeasure = saved;
        --allocationCount::held;
    }
    MemoryChecksHeld(const MemoryChecksHeld&) = delete;
    MemoryChecksHeld& operator=(const MemoryChecksHeld&) = delete;

private:
    std::size_t saved;
};

// A file written into memory (tmpfs, ramfs): its bytes are the run's memory as much as the
// heap is, and stay so after the run.
class MemoryFileCharge {
public:
    // Whether the open file lies in a memory-backed file system; `name` is for the error line.
    void open(int descriptor, const char* name);
    // Before `bytes` more are written.
    void charge(std::size_t bytes) {
        if (inMemory) chargeWritten(bytes);
    }

private:
    bool inMemory = false;
    const char* name = "";
    std::size_t written = 0;
    void chargeWritten(std::size_t bytes);
};

// Block allocator in the form Boost.Pool takes (its UserAllocator): each block is charged
// before it is taken, also in a program that keeps the standard allocation functions.
struct BudgetedBlockAllocator {
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    static char* malloc(size_type bytes) {
        chargeMemoryGrowth(bytes);
        return new (std::nothrow) char[bytes];
    }
    static void free(char* block) { delete[] block; }
};

// Names the work in progress for the error line until the scope ends (scopes nest). `count`,
// when given, tells how far the work got, shown with `countName` ("1048576 patterns") unless it
// is NoCount (while the count would tell nothing yet).
class MemoryWorkScope {
public:
    MemoryWorkScope(const char* work, const char* remedy, const char* countName = nullptr,
                    std::function<std::size_t()> count = nullptr);
    ~MemoryWorkScope();
    MemoryWorkScope(const MemoryWorkScope&) = delete;
    MemoryWorkScope& operator=(const MemoryWorkScope&) = delete;

    static constexpr std::size_t NoCount = SIZE_MAX;

    const char* const work;   // "mining patterns"
    const char* const remedy; // what reduces it: "lower --sample-size"
    const char* const countName;
    const std::function<std::size_t()> count;

private:
    MemoryWorkScope* outer;
};

// Until the scope ends, `keep` runs when memory runs out: after the error line, before the
// exit, to keep what is complete (a finished iteration's result, the finished files of a write).
// Scopes nest; only the innermost runs, and only once. It may allocate: the budget counts again
// then, with half the room it keeps free below a limit that kills. Memory running out in it, or
// an exception leaving it, ends the run at once with nothing more said (its temporaries go).
class MemoryRescue {
public:
    explicit MemoryRescue(std::function<void()> keep);
    ~MemoryRescue();
    MemoryRescue(const MemoryRescue&) = delete;
    MemoryRescue& operator=(const MemoryRescue&) = delete;

    const std::function<void()> keep;

private:
    MemoryRescue* outer;
};

// The error line for memory that ran out in the current work, then the rescue, then exit code 1.
[[noreturn]] void memoryExhausted();

// Makes a failed allocation anywhere end the run through memoryExhausted (the entry point
// calls it once; keeps a small reserve so the line can still be written). Reads the cgroup
// limits then, so that the way to the error line only measures the usage.
void installOutOfMemoryHandler();

#endif
