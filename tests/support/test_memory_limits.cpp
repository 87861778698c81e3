// The limits the system holds a process to, read from fake /proc and cgroup files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/memory_limits.h"

namespace fs = std::filesystem;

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
// The machine's /proc/meminfo with the swap free in MiB (of 4 GiB), 14 GiB available.
FakeFiles meminfo(std::size_t swapFree) {
    const std::string swap = swapFree ? "4194304" : "0";
    return {{"/proc/meminfo",
             "MemTotal:       16777216 kB\nMemFree:        12582912 kB\n"
             "MemAvailable:   14680064 kB\nSwapCached:            0 kB\n"
             "SwapTotal:      " +
                 swap + " kB\nSwapFree:       " + std::to_string(swapFree * 1024) + " kB\n"}};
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
    // The system swaps a cgroup that may swap at its memory limit, and a run that works past it
    // thrashes until it is killed: the bound is the memory limit whatever the cgroup's swap
    // settings and the free swap, and what the cgroup holds in swap is its usage too.
    {"v1 memory-and-swap limit above the memory limit",
     V1Job + v1Cgroup(V1Step, 300, 250) + v1Swap(V1Step, 2048, 400) + meminfo(4096),
     {{V1Step, 300, 400}}},
    {"v1 unlimited memory and swap beside the memory limit, file cache not counted",
     V1Job + v1Cgroup(V1Step, 300, 280) + v1Swap(V1Step, 0, 300) + meminfo(4096) +
         FakeFiles{{V1Step + "/memory.stat",
                    "total_active_file 10485760\ntotal_inactive_file 10485760\n"}},
     {{V1Step, 300, 280}}},
    {"v1 memory-and-swap limit equal to the memory limit",
     V1Job + v1Cgroup(V1Step, 300, 250) + v1Swap(V1Step, 300, 250) + meminfo(4096),
     {{V1Step, 300, 250}}},
    {"v1 without swap accounting",
     V1Job + v1Cgroup(V1Step, 300, 250) + meminfo(4096),
     {{V1Step, 300, 250}}},
    {"v1 child that may swap below a parent that may not",
     V1Job + v1Cgroup(V1Step, 300, 150) + v1Swap(V1Step, 0, 160) + v1Cgroup(V1Slurm, 1024, 900) +
         v1Swap(V1Slurm, 1024, 1000) + meminfo(4096),
     {{V1Step, 300, 160}, {V1Slurm, 1024, 1000}},
     1},
    {"v1 child that may not swap below a parent that may",
     V1Job + v1Cgroup(V1Step, 2048, 100) + v1Swap(V1Step, 2048, 100) + v1Cgroup(V1Slurm, 300, 200) +
         v1Swap(V1Slurm, 0, 260) + meminfo(4096),
     {{V1Step, 2048, 100}, {V1Slurm, 300, 260}},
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
     {{"/sys/fs/cgroup/memory", 300, 4}}},
    {"v2 memory.swap.max beside memory.max, file cache not counted",
     V2Job + v2Cgroup(V2Step, 300, 250) + v2Swap(V2Step, 1024, 100) + meminfo(4096) +
         FakeFiles{{V2Step + "/memory.stat", "active_file 20971520\ninactive_file 10485760\n"}},
     {{V2Step, 300, 320}}},
    {"v2 memory.swap.max unlimited",
     V2Job + v2Cgroup(V2Step, 300, 250) + v2Swap(V2Step, SIZE_MAX, 100) + meminfo(4096),
     {{V2Step, 300, 350}}},
    {"v2 memory.swap.max of 0",
     V2Job + v2Cgroup(V2Step, 300, 250) + v2Swap(V2Step, 0, 0) + meminfo(4096),
     {{V2Step, 300, 250}}},
    {"v2 child that may swap below a parent that may not",
     V2Job + v2Cgroup(V2Step, 300, 100) + v2Swap(V2Step, SIZE_MAX, 50) +
         v2Cgroup(V2Slice, 1024, 900) + v2Swap(V2Slice, 0, 0) + meminfo(4096),
     {{V2Step, 300, 150}, {V2Slice, 1024, 900}},
     1},
    // A container without a limit that may not swap, on a node whose slice may.
    {"v2 child without a limit that may not swap below a parent with a limit that may",
     V2Job + v2Cgroup(V2Step, 0, 100) + v2Swap(V2Step, 0, 0) + v2Cgroup(V2Slice, 1024, 300) +
         v2Swap(V2Slice, SIZE_MAX, 200) + meminfo(4096),
     {{V2Slice, 1024, 500}}},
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

// The machine's memory is the physical bound, and what it can still give is what it has
// available without swapping: the free swap is no room.
TEST(MachineMemory, FreeSwapIsNoRoom) {
    const struct {
        const char* name;
        FakeFiles files;
        std::size_t available; // MiB; SIZE_MAX: unknown
    } Cases[] = {
        {"swap free", meminfo(2048), 14336},
        {"swap full or off", meminfo(0), 14336},
        {"no /proc/meminfo", {}, SIZE_MAX},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.name);
        FakeRoot root(c.files);
        ASSERT_FALSE(root.path.empty());
        EXPECT_EQ(machineAvailable(root.path.c_str()),
                  c.available == SIZE_MAX ? SIZE_MAX : c.available * MiB);
    }
}

// The process holds its resident pages and those the system moved to swap, which it takes back
// as it touches them.
TEST(MachineMemory, TheProcessHoldsItsPagesInMemoryAndInSwap) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGE_SIZE));
    const FakeFile Statm = {"/proc/self/statm", "76800 25600 1000 100 0 51200 0\n"};
    const FakeFile Status = {"/proc/self/status",
                             "Name:\tvarnel\nVmRSS:\t  102400 kB\nVmSwap:\t   51200 kB\n"};
    const struct {
        const char* name;
        FakeFiles files;
        std::size_t addressSpace, dataSegment, held; // bytes
    } Cases[] = {
        {"pages in swap", {Statm, Status}, 76800 * page, 51200 * page, 25600 * page + 50 * MiB},
        {"no swap shown", {Statm}, 76800 * page, 51200 * page, 25600 * page},
        {"nothing readable", {}, 0, 0, 0},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.name);
        FakeRoot root(c.files);
        ASSERT_FALSE(root.path.empty());
        const ProcessMemoryUsage usage = processMemoryUsage(root.path.c_str());
        EXPECT_EQ(usage.addressSpace, c.addressSpace);
        EXPECT_EQ(usage.dataSegment, c.dataSegment);
        EXPECT_EQ(usage.held, c.held);
    }
}
