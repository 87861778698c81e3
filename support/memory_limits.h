#ifndef VARNEL_SUPPORT_MEMORY_LIMITS_H
#define VARNEL_SUPPORT_MEMORY_LIMITS_H

#include <cstddef>
#include <string>
#include <vector>

// Where the system stops a process for its memory, and what each limit counts now: the
// process's address-space and data-segment limits, which refuse an allocation, and the memory
// limits of its cgroups and the machine's physical memory, where it kills. Swap is no room:
// the system swaps at a memory limit, and a run that works past it thrashes until it is killed.
// Read from the /proc and cgroup files under `root`, which stands for "/" (the budget passes
// "/", tests a directory of fake ones). Only the finding of the cgroup limits allocates.

// The process's soft limit on the resource (RLIMIT_AS, RLIMIT_DATA) in bytes; 0 when none.
std::size_t processLimit(int resource);

// The machine's physical memory in bytes; SIZE_MAX when unknown.
std::size_t physicalMemory();

// What the process holds now (from `root`'s /proc/self), in bytes; 0 when unknown.
struct ProcessMemoryUsage {
    std::size_t addressSpace = 0; // mapped
    std::size_t dataSegment = 0;  // data and stack
    std::size_t held = 0;         // pages in memory, and those the system moved to swap
};
ProcessMemoryUsage processMemoryUsage(const char* root);

// Memory the machine can still give without swapping (`root`'s /proc/meminfo MemAvailable);
// SIZE_MAX when unknown. Free swap is no part of it.
std::size_t machineAvailable(const char* root);

// The memory limit of one cgroup on the process's cgroup path.
struct CgroupMemoryLimit {
    std::size_t limit = 0; // bytes
    int version = 0;       // 1 or 2
    std::string directory; // of the cgroup that holds the limit
};

// The process's own cgroup directory in the hierarchy of the given version (1: the one with
// the memory controller). Empty when there is none.
std::string ownCgroupDirectory(const char* root, int version);

// Every memory limit the system holds the process to, from its own cgroup up to the top of the
// mounted hierarchy, nearest first (cgroup v1: with the limit of the ancestors above the
// mounted part that its memory.stat shows): v1 memory.limit_in_bytes, v2 memory.max, whatever
// swap the cgroup may take beside. Absent or unreadable files mean no limit; so does a limit
// at or above `physical` bytes (how cgroup v1 writes "unlimited").
std::vector<CgroupMemoryLimit> findCgroupMemoryLimits(const char* root, std::size_t physical);

// Bytes the limit counts now with what the cgroup holds in swap (pushed there to hold the
// cgroup at its limit, it is still the cgroup's memory), less the file cache the system
// reclaims before it kills; 0 when unknown. Takes no memory of its own (it runs on the way to
// the error line).
std::size_t cgroupMemoryUsage(const CgroupMemoryLimit& limit);

// Bytes kept free under a limit that the system enforces by killing: a 64th of it, at least
// 64 MB, but never more than a quarter of it.
std::size_t killingReserve(std::size_t limit);

// The index of the limit with the least headroom now (limit less usage and reserve), with its
// usage; limits.size() when there is none. Takes no memory of its own.
std::size_t tightestCgroupLimit(const std::vector<CgroupMemoryLimit>& limits, std::size_t& usage);

#endif
