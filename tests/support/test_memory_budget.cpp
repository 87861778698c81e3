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
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/log.h"
#include "support/memory_budget.h"
#include "tests/address_limits.h"

// Every case runs in a fresh child process (threadsafe death tests re-run the program), so the
// limit is measured there and no scope of another case is left over.

namespace fs = std::filesystem;

namespace {

// The limit part of the error line, whichever limit this machine gives.
const std::string AtTheLimit = "at the (address-space limit|data-segment limit|cgroup memory( and "
                               "swap)? limit|physical memory( and swap)?) of [0-9]+ MB";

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

namespace {

constexpr std::size_t MiB = std::size_t(1) << 20;
constexpr std::size_t Physical = std::size_t(16) << 30;

// A file of a fake system root; one not readable is a directory in its place.
struct FakeFile {
    std::string path, content;
    bool readable = true;
};
using FakeFiles = std::vector<FakeFile>;

FakeFiles operator+(FakeFiles files, const FakeFiles& more) {
    files.insert(files.end(), more.begin(), more.end());
    return files;
}

const FakeFiles V2Mounts = {{"/proc/self/mountinfo",
                             "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
                             "31 22 0:28 / /sys/fs/cgroup rw,nosuid shared:9 - cgroup2 cgroup2 "
                             "rw,nsdelegate\n"}};
const FakeFiles V2Job = V2Mounts + FakeFiles{{"/proc/self/cgroup", "0::/job.slice/step\n"}};
// Cgroup v1 beside an unused v2 hierarchy, as systems with both have it.
const FakeFiles V1Mounts = {
    {"/proc/self/mountinfo",
     "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
     "32 31 0:29 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
     "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime shared:5 - cgroup cgroup rw,memory\n"
     "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n"}};
const FakeFiles V1Job =
    V1Mounts + FakeFiles{{"/proc/self/cgroup", "5:memory:/slurm/job_7\n3:cpu,cpuacct:/\n0::/\n"}};

const std::string V2Step = "/sys/fs/cgroup/job.slice/step", V2Slice = "/sys/fs/cgroup/job.slice";
const std::string V1Step = "/sys/fs/cgroup/memory/slurm/job_7";
const std::string V1Slurm = "/sys/fs/cgroup/memory/slurm";

// A limit the process is held to, in MiB.
struct FoundLimit {
    std::string directory;
    std::size_t limit, usage;
    bool withSwap = false; // of memory and swap
};

struct CgroupCase {
    const char* name;
    FakeFiles files;
    std::vector<FoundLimit> limits; // nearest first
    std::size_t tightest = 0;       // index of the one with the least headroom
};

// A v2 cgroup's limit and usage in MiB (limit 0: "max").
FakeFiles v2Cgroup(const std::string& directory, std::size_t limit, std::size_t usage) {
    return {{directory + "/memory.max", limit ? std::to_string(limit * MiB) + "\n" : "max\n"},
            {directory + "/memory.current", std::to_string(usage * MiB) + "\n"}};
}
FakeFiles v1Cgroup(const std::string& directory, std::size_t limit, std::size_t usage) {
    return {{directory + "/memory.limit_in_bytes",
             limit ? std::to_string(limit * MiB) + "\n" : "9223372036854771712\n"},
            {directory + "/memory.usage_in_bytes", std::to_string(usage * MiB) + "\n"}};
}

// A memory-and-swap limit of v1 and its usage in MiB (limit 0: unlimited).
FakeFiles v1Swap(const std::string& directory, std::size_t limit, std::size_t usage) {
    return {{directory + "/memory.memsw.limit_in_bytes",
             limit ? std::to_string(limit * MiB) + "\n" : "9223372036854771712\n"},
            {directory + "/memory.memsw.usage_in_bytes", std::to_string(usage * MiB) + "\n"}};
}
// The swap limit of v2 and the swap in use in MiB (limit SIZE_MAX: "max").
FakeFiles v2Swap(const std::string& directory, std::size_t limit, std::size_t usage) {
    return {{directory + "/memory.swap.max",
             limit == SIZE_MAX ? "max\n" : std::to_string(limit * MiB) + "\n"},
            {directory + "/memory.swap.current", std::to_string(usage * MiB) + "\n"}};
}
// The machine's /proc/meminfo with the swap free in MiB (of 4 GiB).
FakeFiles meminfo(std::size_t swapFree) {
    const std::string swap = swapFree ? "4194304" : "0";
    return {{"/proc/meminfo", "MemTotal:       16777216 kB\nMemFree:        12582912 kB\n"
                              "MemAvailable:   14680064 kB\nSwapCached:            0 kB\n"
                              "SwapTotal:      " + swap + " kB\nSwapFree:       " +
                                  std::to_string(swapFree * 1024) + " kB\n"}};
}

const CgroupCase CgroupCases[] = {
    {"v2 limits on the own cgroup and a looser ancestor, file cache not counted",
     V2Job + v2Cgroup(V2Step, 300, 100) + v2Cgroup(V2Slice, 1024, 100) +
         FakeFiles{{V2Step + "/memory.stat",
                    "anon 90000000\nfile 10485760\nactive_file 6291456\ninactive_file 4194304\n"}},
     {{V2Step, 300, 90}, {V2Slice, 1024, 100}}},
    {"v2 ancestor tighter than its child",
     V2Job + v2Cgroup(V2Step, 2048, 100) + v2Cgroup(V2Slice, 300, 250),
     {{V2Step, 2048, 100}, {V2Slice, 300, 250}},
     1},
    {"v2 limit on an ancestor only",
     V2Job + v2Cgroup(V2Step, 0, 1) + v2Cgroup(V2Slice, 300, 200),
     {{V2Slice, 300, 200}}},
    {"v2 max all the way up", V2Job + v2Cgroup(V2Step, 0, 1) + v2Cgroup(V2Slice, 0, 1), {}},
    {"v2 limit file unreadable, the ancestor's holds",
     V2Job +
         FakeFiles{{V2Step + "/memory.max", "", false}, {V2Step + "/memory.current", "1048576\n"}} +
         v2Cgroup(V2Slice, 300, 2),
     {{V2Slice, 300, 2}}},
    {"v2 limit without its usage", V2Job + FakeFiles{{V2Step + "/memory.max", "314572800\n"}}, {}},
    // Reclaimable file cache is not counted; files in tmpfs ("shmem") are not reclaimable.
    {"v2 active and inactive file cache",
     V2Job + v2Cgroup(V2Step, 1024, 900) +
         FakeFiles{{V2Step + "/memory.stat",
                    "anon 104857600\nfile 922746880\nactive_file "
                    "524288000\ninactive_file 314572800\nshmem "
                    "83886080\nactive_anon 1\n"}},
     {{V2Step, 1024, 100}}},
    // A small limit keeps a small reserve (a quarter of it): the looser limit can be the
    // tighter bound.
    {"v2 small limit with room, the ancestor near its own",
     V2Job + v2Cgroup(V2Step, 48, 20) + v2Cgroup(V2Slice, 1024, 954),
     {{V2Step, 48, 20}, {V2Slice, 1024, 954}},
     1},
    {"v2 small limit nearly full",
     V2Job + v2Cgroup(V2Step, 48, 40) + v2Cgroup(V2Slice, 1024, 954),
     {{V2Step, 48, 40}, {V2Slice, 1024, 954}},
     0},
    {"v2 cgroup outside the mounted part",
     FakeFiles{
         {"/proc/self/cgroup", "0::/job.slice-2/step\n"},
         {"/proc/self/mountinfo", "31 22 0:28 /job.slice /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
         {"/sys/fs/cgroup/memory.max", "314572800\n"},
         {"/sys/fs/cgroup/memory.current", "1048576\n"},
         {"/sys/fs/cgroup-2/step/memory.max", "314572800\n"},
         {"/sys/fs/cgroup-2/step/memory.current", "1048576\n"}},
     {}},
    {"v1 limit, file cache not counted",
     V1Job + v1Cgroup(V1Step, 300, 150) +
         FakeFiles{{V1Step + "/memory.stat",
                    "cache 8388608\ninactive_file 1048576\nactive_file 1048576\n"
                    "hierarchical_memory_limit 314572800\ntotal_inactive_file 4194304\n"
                    "total_active_file 2097152\n"}},
     {{V1Step, 300, 144}}},
    {"v1 ancestor tighter than its child",
     V1Job + v1Cgroup(V1Step, 2048, 100) + v1Cgroup(V1Slurm, 300, 280),
     {{V1Step, 2048, 100}, {V1Slurm, 300, 280}},
     1},
    {"v1 parent that does not count its children",
     V1Job + v1Cgroup(V1Step, 2048, 100) + v1Cgroup(V1Slurm, 300, 280) +
         FakeFiles{{V1Slurm + "/memory.use_hierarchy", "0\n"}},
     {{V1Step, 2048, 100}}},
    {"v1 unlimited, and a parent limit at the physical memory",
     V1Job + v1Cgroup(V1Step, 0, 150) + v1Cgroup(V1Slurm, 16384, 150),
     {}},
    {"v1 mounted at the process's own cgroup, with a space in the mount point",
     FakeFiles{
         {"/proc/self/cgroup", "4:memory:/docker/abc\n"},
         {"/proc/self/mountinfo",
          "35 31 0:32 /docker/abc /sys/fs/cgroup/mem\\040ory rw - cgroup cgroup rw,memory\n"}} +
         v1Cgroup("/sys/fs/cgroup/mem ory", 300, 1),
     {{"/sys/fs/cgroup/mem ory", 300, 1}}},
    // An ancestor above the mounted part shows only in memory.stat; its usage is at least
    // the own cgroup's.
    {"v1 ancestor above the mounted part",
     FakeFiles{{"/proc/self/cgroup", "4:memory:/docker/abc\n"},
               {"/proc/self/mountinfo",
                "35 31 0:32 /docker/abc /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"},
               {"/sys/fs/cgroup/memory/memory.stat",
                "hierarchical_memory_limit 314572800\ntotal_active_file 1048576\n"}} +
         v1Cgroup("/sys/fs/cgroup/memory", 0, 3),
     {{"/sys/fs/cgroup/memory", 300, 2}}},
    // Where the cgroup may swap, the system swaps at the memory limit and kills only once the
    // swap it may take is full too: the limit is of memory and swap, the swap the cgroup holds
    // (here 150 MiB) free for it.
    {"v1 memory-and-swap limit above the memory limit",
     V1Job + v1Cgroup(V1Step, 300, 250) + v1Swap(V1Step, 2048, 400) + meminfo(4096),
     {{V1Step, 2048, 400, true}}},
    {"v1 memory-and-swap limit beyond the free swap",
     V1Job + v1Cgroup(V1Step, 300, 250) + v1Swap(V1Step, 2048, 400) + meminfo(500),
     {{V1Step, 950, 400, true}}},
    {"v1 unlimited memory and swap beside the memory limit",
     V1Job + v1Cgroup(V1Step, 300, 280) + v1Swap(V1Step, 0, 300) + meminfo(1024),
     {{V1Step, 1344, 300, true}}},
    {"v1 memory-and-swap limit equal to the memory limit",
     V1Job + v1Cgroup(V1Step, 300, 250) + v1Swap(V1Step, 300, 250) + meminfo(4096),
     {{V1Step, 300, 250}}},
    {"v1 memory-and-swap limit on a machine without swap",
     V1Job + v1Cgroup(V1Step, 300, 250) + v1Swap(V1Step, 2048, 250) + meminfo(0),
     {{V1Step, 300, 250}}},
    {"v1 cgroup that does not swap (swappiness 0)",
     V1Job + v1Cgroup(V1Step, 300, 250) + v1Swap(V1Step, 2048, 250) + meminfo(4096) +
         FakeFiles{{V1Step + "/memory.swappiness", "0\n"}},
     {{V1Step, 300, 250}}},
    {"v1 without swap accounting", V1Job + v1Cgroup(V1Step, 300, 250) + meminfo(4096),
     {{V1Step, 300, 250}}},
    {"v1 child that may swap below a parent that may not",
     V1Job + v1Cgroup(V1Step, 300, 250) + v1Swap(V1Step, 2048, 400) +
         v1Cgroup(V1Slurm, 1024, 900) + v1Swap(V1Slurm, 1024, 1050) + meminfo(4096),
     {{V1Step, 2048, 400, true}, {V1Slurm, 1024, 900}},
     1},
    {"v1 memory-and-swap limit of an ancestor above the mounted part",
     FakeFiles{{"/proc/self/cgroup", "4:memory:/docker/abc\n"},
               {"/proc/self/mountinfo",
                "35 31 0:32 /docker/abc /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"},
               {"/sys/fs/cgroup/memory/memory.stat",
                "hierarchical_memory_limit 314572800\nhierarchical_memsw_limit 1073741824\n"
                "total_active_file 1048576\n"}} +
         v1Cgroup("/sys/fs/cgroup/memory", 0, 3) + v1Swap("/sys/fs/cgroup/memory", 0, 5) +
         meminfo(4096),
     {{"/sys/fs/cgroup/memory", 1024, 4, true}}},
    {"v2 memory.swap.max beside memory.max",
     V2Job + v2Cgroup(V2Step, 300, 250) + v2Swap(V2Step, 1024, 100) + meminfo(4096),
     {{V2Step, 1324, 350, true}}},
    {"v2 memory.swap.max unlimited, bounded by the free swap",
     V2Job + v2Cgroup(V2Step, 300, 250) + v2Swap(V2Step, SIZE_MAX, 100) + meminfo(512),
     {{V2Step, 912, 350, true}}},
    {"v2 memory.swap.max of 0",
     V2Job + v2Cgroup(V2Step, 300, 250) + v2Swap(V2Step, 0, 0) + meminfo(4096),
     {{V2Step, 300, 250}}},
    {"no cgroup file", V2Mounts + FakeFiles{{V2Step + "/memory.max", "314572800\n"}}, {}},
    {"no mount table",
     FakeFiles{{"/proc/self/cgroup", "0::/job.slice/step\n"},
               {V2Step + "/memory.max", "314572800\n"},
               {V2Step + "/memory.current", "1048576\n"}},
     {}},
};

class FakeRoot {
public:
    explicit FakeRoot(const FakeFiles& files) {
        std::string pattern = (fs::temp_directory_path() / "varnel-root-XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern;
        for (const FakeFile& file : files) {
            const fs::path at = path + file.path;
            fs::create_directories(file.readable ? at.parent_path() : at);
            if (file.readable) std::ofstream(at) << file.content;
        }
    }
    ~FakeRoot() { fs::remove_all(path); }
    std::string path;
};

} // namespace

TEST(CgroupMemoryLimit, EveryLimitUpThePathAndTheTightest) {
    for (const CgroupCase& c : CgroupCases) {
        SCOPED_TRACE(c.name);
        FakeRoot root(c.files);
        ASSERT_FALSE(root.path.empty());
        const std::vector<CgroupMemoryLimit> found =
            findCgroupMemoryLimits(root.path.c_str(), Physical);
        EXPECT_EQ(found.size(), c.limits.size());
        if (found.size() != c.limits.size()) continue;
        for (std::size_t at = 0; at < found.size(); ++at) {
            EXPECT_EQ(found[at].directory, root.path + c.limits[at].directory);
            EXPECT_EQ(found[at].limit, c.limits[at].limit * MiB);
            EXPECT_EQ(found[at].withSwap, c.limits[at].withSwap);
            EXPECT_EQ(cgroupMemoryUsage(found[at]), c.limits[at].usage * MiB);
        }
        std::size_t usage = 0;
        const std::size_t tightest = tightestCgroupLimit(found, usage);
        EXPECT_EQ(tightest, found.empty() ? 0 : c.tightest);
        if (!found.empty()) {
            EXPECT_EQ(usage, c.limits[c.tightest].usage * MiB);
        }
    }
}

// A 64th of the limit, at least 64 MB, at most a quarter of it.
TEST(CgroupMemoryLimit, ReserveShrinksWithSmallLimits) {
    const std::pair<std::size_t, std::size_t> Reserves[] = {
        {32, 8}, {48, 12}, {64, 16}, {256, 64}, {1024, 64}, {4096, 64}, {16384, 256}};
    for (const auto& [limit, reserve] : Reserves)
        EXPECT_EQ(killingReserve(limit * MiB), reserve * MiB) << limit << " MiB";
}

// The system kills only once the memory and the swap are full.
TEST(PhysicalMemoryBound, FreeSwapCountsBesideTheMemory) {
    const struct {
        const char* name;
        FakeFiles files;
        std::size_t limit; // MiB
        bool withSwap;
    } Cases[] = {
        {"swap free", meminfo(2048), Physical / MiB + 2048, true},
        {"swap full or off", meminfo(0), Physical / MiB, false},
        {"no /proc/meminfo", {}, Physical / MiB, false},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.name);
        FakeRoot root(c.files);
        ASSERT_FALSE(root.path.empty());
        const PhysicalMemoryBound bound = physicalMemoryBound(root.path.c_str(), Physical);
        EXPECT_EQ(bound.limit, c.limit * MiB);
        EXPECT_EQ(bound.withSwap, c.withSwap);
    }
}
