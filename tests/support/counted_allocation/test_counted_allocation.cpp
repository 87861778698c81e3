// A program of its own, linked with the executable's allocation functions: every form counts
// what it takes and gives back, and an allocation the budget cannot hold ends the run with the
// error line.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "formats/output_file.h"
#include "formats/text_file.h"
#include "support/memory_budget.h"
#include "tests/address_limits.h"

namespace {

constexpr std::size_t Bytes = 3000;
constexpr std::align_val_t Alignment{256};

// Each pair of functions, called as such (a new-expression whose block is unused may be left
// out by the compiler).
struct Form {
    const char* name;
    void* (*take)();
    void (*give)(void*);
    std::size_t alignment;
};

const Form Forms[] = {
    {"single", [] { return operator new(Bytes); }, [](void* p) { operator delete(p); }, 1},
    {"sized", [] { return operator new(Bytes); }, [](void* p) { operator delete(p, Bytes); }, 1},
    {"array", [] { return operator new[](Bytes); }, [](void* p) { operator delete[](p); }, 1},
    {"array sized", [] { return operator new[](Bytes); },
     [](void* p) { operator delete[](p, Bytes); }, 1},
    {"nothrow", [] { return operator new(Bytes, std::nothrow); },
     [](void* p) { operator delete(p, std::nothrow); }, 1},
    {"array nothrow", [] { return operator new[](Bytes, std::nothrow); },
     [](void* p) { operator delete[](p, std::nothrow); }, 1},
    {"aligned", [] { return operator new(Bytes, Alignment); },
     [](void* p) { operator delete(p, Alignment); }, 256},
    {"aligned sized", [] { return operator new(Bytes, Alignment); },
     [](void* p) { operator delete(p, Bytes, Alignment); }, 256},
    {"aligned array", [] { return operator new[](Bytes, Alignment); },
     [](void* p) { operator delete[](p, Alignment); }, 256},
    {"aligned array sized", [] { return operator new[](Bytes, Alignment); },
     [](void* p) { operator delete[](p, Bytes, Alignment); }, 256},
    {"aligned nothrow", [] { return operator new(Bytes, Alignment, std::nothrow); },
     [](void* p) { operator delete(p, Alignment, std::nothrow); }, 256},
    {"aligned array nothrow", [] { return operator new[](Bytes, Alignment, std::nothrow); },
     [](void* p) { operator delete[](p, Alignment, std::nothrow); }, 256},
};

} // namespace

TEST(CountedAllocation, EveryFormCountsWhatItTakesAndGivesBack) {
    for (const Form& form : Forms) {
        const std::size_t before = allocationCount::inUse;
        void* block = form.take();
        const std::size_t during = allocationCount::inUse;
        form.give(block);
        const std::size_t after = allocationCount::inUse;
        EXPECT_GE(during, before + Bytes) << form.name;
        EXPECT_EQ(after, before) << form.name;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % form.alignment, 0u) << form.name;
    }
}

TEST(CountedAllocation, GrowthBeyondTheBudgetEndsTheRunWithTheLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            installOutOfMemoryHandler();
            MemoryWorkScope work("sorting", "lower --size");
            std::vector<char> huge;
            huge.reserve(std::size_t(1) << 50);
        },
        ::testing::ExitedWithCode(1),
        "^ERROR: Out of memory while sorting \\(at the (address-space limit|data-segment limit|"
        "cgroup memory limit|physical memory) of [0-9]+ MB\\); lower --size!\n$");
}

// Where the budget is held (files taking their places), an allocation the system refuses takes
// the room of the reserve kept for the error line; only the next refusal ends the run.
TEST(CountedAllocation, AHeldStepTakesTheReservesRoomFirst) {
    if (!VARNEL_ADDRESS_LIMITS_WORK) GTEST_SKIP() << "process memory limits break the sanitizer";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            installOutOfMemoryHandler();
            MemoryChecksHeld held;
            unsigned long long pages = 0;
            std::ifstream("/proc/self/statm") >> pages;
            // No address space beyond what is mapped now.
            struct rlimit limit {};
            ::getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = static_cast<rlim_t>(pages * ::sysconf(_SC_PAGE_SIZE));
            if (::setrlimit(RLIMIT_AS, &limit) != 0) std::exit(3);
            std::vector<char> first(std::size_t(512) << 10);
            std::fputs("taken\n", stderr);
            std::vector<char> second(std::size_t(768) << 10);
            std::fputs("taken again\n", stderr);
        },
        ::testing::ExitedWithCode(1),
        "^taken\nERROR: Out of memory \\(at the address-space limit of [0-9]+ MB\\)!\n$");
}

namespace {

std::string readAll(const std::string& name) {
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

// Once the first file of a batch has taken its place, the budget waits until the others have
// too: ended halfway, the run would leave a new file beside an old one and remove the old copy
// the exchange kept.
TEST(CountedAllocation, TheBudgetNeverEndsACommitHalfway) {
    if (!VARNEL_ADDRESS_LIMITS_WORK) GTEST_SKIP() << "process memory limits break the sanitizer";
    // The child carries on from here, in the directory made for it.
    GTEST_FLAG_SET(death_test_style, "fast");
    char pattern[] = "/tmp/varnel-commit-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string directory = pattern, a = directory + "/a", b = directory + "/b";
    std::ofstream(a) << "old a\n";
    std::ofstream(b) << "old b\n";
    auto commitWithoutRoom = [&a, &b] {
        WriteBatch batch;
        for (const std::string* name : {&a, &b}) {
            TextWriter out;
            out.open(*name);
            out.write("new " + name->substr(name->size() - 1) + "\n");
            out.close();
        }
        installOutOfMemoryHandler();
        // No room left from here on: the next measurement ends the run. The hard limit stays
        // (it cannot be raised under a hard ulimit -v).
        struct rlimit none;
        if (::getrlimit(RLIMIT_AS, &none) != 0) std::exit(2);
        none.rlim_cur = 1;
        if (::setrlimit(RLIMIT_AS, &none) != 0) std::exit(3);
        batch.commit();
        std::vector<char> more(4096);
    };
    EXPECT_EXIT(commitWithoutRoom(), ::testing::ExitedWithCode(1), "^ERROR: Out of memory");
    EXPECT_EQ(readAll(a), "new a\n");
    EXPECT_EQ(readAll(b), "new b\n");
    EXPECT_EQ(std::system(("test $(ls -A '" + directory + "' | wc -l) = 2").c_str()), 0);
    EXPECT_EQ(std::system(("rm -r '" + directory + "'").c_str()), 0);
}
