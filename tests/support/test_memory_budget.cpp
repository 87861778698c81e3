#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "support/memory_budget.h"
#include "tests/address_limits.h"

// Every case runs in a fresh child process (threadsafe death tests re-run the program), so the
// limit is measured there and no scope of another case is left over.

namespace {

// The limit part of the error line, whichever limit this machine gives.
const std::string AtTheLimit = "at the (address-space limit|physical memory) of [0-9]+ MB";

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string("()[]{}.*+?^$|\\").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

// Matches the whole error line: literal text around the limit part.
std::string errorLine(const std::string& before, const std::string& after) {
    return "^ERROR: " + escaped(before) + AtTheLimit + escaped(after) + "\n$";
}

class MemoryBudget : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void chargeEverything() { chargeMemoryGrowth(SIZE_MAX); }

} // namespace

TEST_F(MemoryBudget, GrowthThatFitsGoesOn) {
    for (int i = 0; i < 1000; ++i) chargeMemoryGrowth(4096);
    chargeMemoryGrowth(1 << 20);
    SUCCEED();
}

struct ErrorCase {
    const char* name;
    void (*run)();
    std::string before, after;
};

const ErrorCase ErrorCases[] = {
    {"no work named", chargeEverything, "Out of memory (", ")!"},
    {"work without count",
     [] {
         MemoryWorkScope work("sorting", "lower --size");
         chargeEverything();
     },
     "Out of memory while sorting (", "); lower --size!"},
    {"work with count",
     [] {
         std::size_t made = 6;
         MemoryWorkScope work("mining patterns", "lower -x", "patterns", [&made] { return made; });
         ++made;
         chargeEverything();
     },
     "Out of memory while mining patterns (7 patterns ", "); lower -x!"},
    {"inner work ended",
     [] {
         MemoryWorkScope outer("resolving genotypes", "lower --sample-size");
         { MemoryWorkScope inner("sorting", "lower --size"); }
         chargeEverything();
     },
     "Out of memory while resolving genotypes (", "); lower --sample-size!"},
    {"inner work running",
     [] {
         MemoryWorkScope outer("resolving genotypes", "lower --sample-size");
         MemoryWorkScope inner("sorting", "lower --size");
         chargeEverything();
     },
     "Out of memory while sorting (", "); lower --size!"},
    {"exception left the work",
     [] {
         try {
             MemoryWorkScope work("mining patterns", "lower -x", "patterns", [] { return 3; });
             throw std::bad_alloc();
         } catch (const std::bad_alloc&) {
             memoryExhausted();
         }
     },
     "Out of memory while mining patterns (3 patterns ", "); lower -x!"},
    {"pool block allocator",
     [] {
         MemoryWorkScope work("sorting", "lower --size");
         BudgetedBlockAllocator::malloc(SIZE_MAX / 2);
     },
     "Out of memory while sorting (", "); lower --size!"},
};

TEST_F(MemoryBudget, ErrorLineNamesTheWorkAndEndsTheRun) {
    for (const ErrorCase& c : ErrorCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.run(), ::testing::ExitedWithCode(1), errorLine(c.before, c.after));
    }
}

namespace {

constexpr std::size_t TestLimit = std::size_t(256) << 20;

void limitAddressSpace() {
    struct rlimit limit = {TestLimit, TestLimit};
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::exit(3);
}

} // namespace

TEST_F(MemoryBudget, AddressSpaceLimitIsTheBound) {
    if (!VARNEL_ADDRESS_LIMITS_WORK) GTEST_SKIP() << "address-space limits break the sanitizer";
    EXPECT_EXIT(
        {
            limitAddressSpace();
            std::exit(memoryLimit() == TestLimit ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
    // A block under the limit fits; one that passes what is left does not.
    EXPECT_EXIT(
        {
            limitAddressSpace();
            chargeMemoryGrowth(16 << 20);
            chargeMemoryGrowth(TestLimit);
        },
        ::testing::ExitedWithCode(1),
        "^ERROR: Out of memory \\(at the address-space limit of 256 MB\\)!\n$");
}

TEST_F(MemoryBudget, FailedAllocationEndsThroughTheHandler) {
    if (!VARNEL_ADDRESS_LIMITS_WORK) GTEST_SKIP() << "address-space limits break the sanitizer";
    EXPECT_EXIT(
        {
            installOutOfMemoryHandler();
            limitAddressSpace();
            MemoryWorkScope work("sorting", "lower --size");
            void* block = ::operator new(TestLimit); // a call the compiler keeps
            std::exit(block ? 2 : 3);
        },
        ::testing::ExitedWithCode(1),
        "^ERROR: Out of memory while sorting \\(at the address-space limit of 256 MB\\); "
        "lower --size!\n$");
}
