#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/log.h"
#include "support/memory_budget.h"
#include "tests/address_limits.h"

// Every case runs in a fresh child process (threadsafe death tests re-run the program), so the
// limit is measured there and no scope of another case is left over.

namespace {

// The limit part of the error line, whichever limit this machine gives.
const std::string AtTheLimit =
    "at the (address-space limit|data-segment limit|cgroup memory limit|physical memory) of "
    "[0-9]+ MB";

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
    // What is written to a file outside memory (here a pipe) is not the run's memory.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    MemoryFileCharge file;
    file.open(ends[1], "pipe");
    file.charge(SIZE_MAX);
    close(ends[0]);
    close(ends[1]);
}

// Only a regular file in memory keeps what is written to it: a device (/dev is a devtmpfs, of
// the tmpfs type) or a FIFO in a tmpfs holds none of it. Nothing is charged, however much.
TEST_F(MemoryBudget, ADeviceOrAFifoInMemoryIsNeverCharged) {
    const std::string fifo = "/dev/shm/varnel-test-fifo-" + std::to_string(getpid());
    struct statfs shm {};
    const bool fifoInMemory = statfs("/dev/shm", &shm) == 0 && shm.f_type == TMPFS_MAGIC &&
                              mkfifo(fifo.c_str(), 0600) == 0;
    struct Case {
        const char* name;
        int descriptor;
    };
    const int devNull = open("/dev/null", O_WRONLY);
    std::vector<Case> cases = {{"/dev/null", devNull},
                               {"a copy of a descriptor on /dev/null (/dev/stdout)",
                                fcntl(devNull, F_DUPFD_CLOEXEC, 0)}};
    // Opened for reading and writing, so that the open waits for no reader.
    if (fifoInMemory) cases.push_back({"a FIFO in a tmpfs", open(fifo.c_str(), O_RDWR)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.descriptor, 0);
        EXPECT_EXIT(
            {
                MemoryFileCharge file;
                file.open(c.descriptor, "out");
                file.charge(std::size_t(1) << 30);
                file.charge(SIZE_MAX);
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "");
        close(c.descriptor);
    }
    if (fifoInMemory) unlink(fifo.c_str());
    if (!fifoInMemory) GTEST_SKIP() << "no FIFO can be made in a tmpfs (/dev/shm) here";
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
    {"work whose count tells nothing yet",
     [] {
         MemoryWorkScope work("mining patterns", "lower -x", "patterns",
                              [] { return MemoryWorkScope::NoCount; });
         chargeEverything();
     },
     "Out of memory while mining patterns (", "); lower -x!"},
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
    {"file in memory",
     [] {
         MemoryWorkScope work("sorting", "lower --size");
         MemoryFileCharge file;
         file.open(memfd_create("table", 0), "t.patterns");
         file.charge(3 << 20);
         file.charge(SIZE_MAX);
     },
     "Out of memory while writing t.patterns into a memory-backed file system (3 MB written ",
     "); write it to a directory on disk!"},
};

TEST_F(MemoryBudget, ErrorLineNamesTheWorkAndEndsTheRun) {
    for (const ErrorCase& c : ErrorCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.run(), ::testing::ExitedWithCode(1), errorLine(c.before, c.after));
    }
}

namespace {

// A rescue that says it ran, with what it was given.
void saying(const char* what) { logError("%s", what); }

struct RescueCase {
    const char* name;
    void (*run)();
    const char* after; // the lines after the error line
};

const RescueCase RescueCases[] = {
    {"innermost, once",
     [] {
         MemoryRescue outer([] { saying("outer"); });
         MemoryRescue inner([] { saying("inner"); });
         chargeEverything();
     },
     "ERROR: inner\n"},
    {"ended scope",
     [] {
         MemoryRescue outer([] { saying("outer"); });
         {
             MemoryRescue inner([] { saying("inner"); });
         }
         chargeEverything();
     },
     "ERROR: outer\n"},
    {"room to keep the result",
     [] {
         MemoryRescue rescue([] {
             chargeMemoryGrowth(std::size_t(1) << 20);
             std::vector<char> kept(std::size_t(1) << 20, 'x');
             saying(kept.back() == 'x' ? "kept" : "lost");
         });
         chargeEverything();
     },
     "ERROR: kept\n"},
    {"out of memory itself",
     [] {
         MemoryRescue rescue([] {
             saying("started");
             chargeEverything();
             saying("went on");
         });
         chargeEverything();
     },
     "ERROR: started\n"},
    {"left by an exception",
     [] {
         MemoryRescue rescue([] {
             saying("started");
             throw std::runtime_error("rescue");
         });
         chargeEverything();
     },
     "ERROR: started\n"},
};

} // namespace

// After the error line, the innermost rescue keeps what is complete; whatever happens in it,
// the run ends with exit code 1 and the error line stands first.
TEST_F(MemoryBudget, RescueRunsAfterTheLine) {
    for (const RescueCase& c : RescueCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                MemoryWorkScope work("sorting", "lower --size");
                c.run();
            },
            ::testing::ExitedWithCode(1),
            "^ERROR: Out of memory while sorting \\(" + AtTheLimit + "\\); lower --size!\n" +
                escaped(c.after) + "$");
    }
}

namespace {

constexpr std::size_t TestLimit = std::size_t(256) << 20;

void limitProcess(int resource, std::size_t bytes) {
    struct rlimit limit = {bytes, bytes};
    if (setrlimit(resource, &limit) != 0) std::exit(3);
}

// The process limits of a case: 0 leaves one unset.
struct ProcessLimits {
    const char* name;
    std::size_t addressSpace, dataSegment;
    const char* named; // in the error line
};

const ProcessLimits ProcessLimitCases[] = {
    {"address space", TestLimit, 0, "address-space limit of 256 MB"},
    {"data segment", 0, TestLimit, "data-segment limit of 256 MB"},
    {"tighter data segment", 2 * TestLimit, TestLimit, "data-segment limit of 256 MB"},
    {"tighter address space", TestLimit, 2 * TestLimit, "address-space limit of 256 MB"},
};

void limitProcess(const ProcessLimits& limits) {
    if (limits.addressSpace) limitProcess(RLIMIT_AS, limits.addressSpace);
    if (limits.dataSegment) limitProcess(RLIMIT_DATA, limits.dataSegment);
}

} // namespace

TEST_F(MemoryBudget, ProcessLimitsAreTheBound) {
    if (!VARNEL_ADDRESS_LIMITS_WORK) GTEST_SKIP() << "process memory limits break the sanitizer";
    for (const ProcessLimits& c : ProcessLimitCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                limitProcess(c);
                std::exit(memoryLimit() == TestLimit ? 0 : 2);
            },
            ::testing::ExitedWithCode(0), "");
        // A block under the limit fits; one that passes what is left does not.
        EXPECT_EXIT(
            {
                limitProcess(c);
                chargeMemoryGrowth(16 << 20);
                chargeMemoryGrowth(TestLimit);
            },
            ::testing::ExitedWithCode(1),
            "^ERROR: Out of memory \\(at the " + escaped(c.named) + "\\)!\n$");
    }
}

TEST_F(MemoryBudget, FailedAllocationEndsThroughTheHandler) {
    if (!VARNEL_ADDRESS_LIMITS_WORK) GTEST_SKIP() << "process memory limits break the sanitizer";
    for (const ProcessLimits& c : {ProcessLimitCases[0], ProcessLimitCases[1]}) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                installOutOfMemoryHandler();
                limitProcess(c);
                MemoryWorkScope work("sorting", "lower --size");
                void* block = ::operator new(TestLimit); // a call the compiler keeps
                std::exit(block ? 2 : 3);
            },
            ::testing::ExitedWithCode(1),
            "^ERROR: Out of memory while sorting \\(at the " + escaped(c.named) +
                "\\); lower --size!\n$");
    }
}
