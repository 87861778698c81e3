#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "support/memory_budget.h"
#include "tests/address_limits.h"

// Every case runs in a fresh child process (threadsafe death tests re-run the program), so the
// limit is measured there and no scope of another case is left over.

namespace fs = std::filesystem;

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

struct CgroupCase {
    const char* name;
    FakeFiles files;
    std::size_t limit; // 0: none found
    std::string directory;
    std::size_t usage;
};

const CgroupCase CgroupCases[] = {
    {"v2 limit on the own cgroup, the nearest of two",
     V2Job + FakeFiles{{V2Step + "/memory.max", "314572800\n"},
                       {V2Step + "/memory.current", "104857600\n"},
                       {V2Step + "/memory.stat",
                        "anon 90000000\nactive_file 6000000\ninactive_file 4194304\n"},
                       {V2Slice + "/memory.max", "1073741824\n"},
                       {V2Slice + "/memory.current", "104857600\n"}},
     300 * MiB, V2Step, 100 * MiB - 4 * MiB},
    {"v2 limit on an ancestor only",
     V2Job + FakeFiles{{V2Step + "/memory.max", "max\n"},
                       {V2Step + "/memory.current", "1048576\n"},
                       {V2Slice + "/memory.max", "314572800\n"},
                       {V2Slice + "/memory.current", "209715200\n"}},
     300 * MiB, V2Slice, 200 * MiB},
    {"v2 max all the way up",
     V2Job + FakeFiles{{V2Step + "/memory.max", "max\n"},
                       {V2Step + "/memory.current", "1048576\n"},
                       {V2Slice + "/memory.max", "max\n"},
                       {V2Slice + "/memory.current", "1048576\n"}},
     0, "", 0},
    {"v2 limit file unreadable, the ancestor's holds",
     V2Job + FakeFiles{{V2Step + "/memory.max", "", false},
                       {V2Step + "/memory.current", "1048576\n"},
                       {V2Slice + "/memory.max", "314572800\n"},
                       {V2Slice + "/memory.current", "2097152\n"}},
     300 * MiB, V2Slice, 2 * MiB},
    {"v2 limit without its usage", V2Job + FakeFiles{{V2Step + "/memory.max", "314572800\n"}}, 0,
     "", 0},
    {"v2 cgroup outside the mounted part",
     FakeFiles{
         {"/proc/self/cgroup", "0::/job.slice-2/step\n"},
         {"/proc/self/mountinfo", "31 22 0:28 /job.slice /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
         {"/sys/fs/cgroup/memory.max", "314572800\n"},
         {"/sys/fs/cgroup/memory.current", "1048576\n"},
         {"/sys/fs/cgroup-2/step/memory.max", "314572800\n"},
         {"/sys/fs/cgroup-2/step/memory.current", "1048576\n"}},
     0, "", 0},
    {"v1 limit",
     V1Job + FakeFiles{{V1Step + "/memory.limit_in_bytes", "314572800\n"},
                       {V1Step + "/memory.usage_in_bytes", "157286400\n"},
                       {V1Step + "/memory.stat",
                        "cache 8388608\ninactive_file 1048576\ntotal_inactive_file 4194304\n"}},
     300 * MiB, V1Step, 150 * MiB - 4 * MiB},
    {"v1 unlimited, and a parent limit at the physical memory",
     V1Job + FakeFiles{{V1Step + "/memory.limit_in_bytes", "9223372036854771712\n"},
                       {V1Step + "/memory.usage_in_bytes", "157286400\n"},
                       {"/sys/fs/cgroup/memory/slurm/memory.limit_in_bytes", "17179869184\n"},
                       {"/sys/fs/cgroup/memory/slurm/memory.usage_in_bytes", "157286400\n"}},
     0, "", 0},
    {"v1 mounted at the process's own cgroup, with a space in the mount point",
     FakeFiles{{"/proc/self/cgroup", "4:memory:/docker/abc\n"},
               {"/proc/self/mountinfo",
                "35 31 0:32 /docker/abc /sys/fs/cgroup/mem\\040ory rw - cgroup cgroup rw,memory\n"},
               {"/sys/fs/cgroup/mem ory/memory.limit_in_bytes", "314572800\n"},
               {"/sys/fs/cgroup/mem ory/memory.usage_in_bytes", "1048576\n"}},
     300 * MiB, "/sys/fs/cgroup/mem ory", 1 * MiB},
    {"no cgroup file", V2Mounts + FakeFiles{{V2Step + "/memory.max", "314572800\n"}}, 0, "", 0},
    {"no mount table",
     FakeFiles{{"/proc/self/cgroup", "0::/job.slice/step\n"},
               {V2Step + "/memory.max", "314572800\n"},
               {V2Step + "/memory.current", "1048576\n"}},
     0, "", 0},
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

TEST(CgroupMemoryLimit, NearestLimitUpThePathWithItsUsage) {
    for (const CgroupCase& c : CgroupCases) {
        SCOPED_TRACE(c.name);
        FakeRoot root(c.files);
        ASSERT_FALSE(root.path.empty());
        const CgroupMemoryLimit found = findCgroupMemoryLimit(root.path.c_str(), Physical);
        EXPECT_EQ(found.limit, c.limit);
        if (c.limit == 0) continue;
        EXPECT_EQ(found.directory, root.path + c.directory);
        EXPECT_EQ(cgroupMemoryUsage(found), c.usage);
    }
}
