#include "support/memory_budget.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <new>
#include <sstream>

#include "support/log.h"

namespace {

constexpr std::size_t MB = std::size_t(1) << 20;
constexpr std::size_t PathSize = 4096 + 32; // a cgroup directory and a file in it

// The limits a run is held to, in the order of the table below.
enum Bound { AddressSpace, DataSegment, Cgroup, Physical, BoundCount };
const char* const BoundNames[BoundCount] = {"address-space limit", "data-segment limit",
                                            "cgroup memory limit", "physical memory"};
// The names of the killing bounds where they count the swap too.
const char* const CgroupWithSwap = "cgroup memory and swap limit";
const char* const PhysicalWithSwap = "physical memory and swap";

struct Budget {
    bool measured = false;
    std::size_t limit[BoundCount] = {};   // 0: the bound is not set
    std::size_t reserve[BoundCount] = {}; // kept free of the limit
    bool cgroupsRead = false;
    std::vector<CgroupMemoryLimit> cgroups; // the cgroup bound: the tightest of them
    bool cgroupSwap = false;                // the tightest cgroup limit counts the swap
    bool physicalSwap = false;              // the physical bound counts the free swap
    Bound tightest = Physical;              // least headroom at the last measurement
    // What a killing bound counted beside the bytes in use when the counting began: the usage
    // to come is at least that and the bytes in use, touched or not.
    std::size_t beside[BoundCount] = {};
    bool counting = false;  // the allocation functions charge (installOutOfMemoryHandler ran)
    bool measuring = false; // a measurement is under way
    bool rescuing = false;  // the run ends: what is complete is being kept
};

Budget budget;
MemoryWorkScope* currentWork = nullptr;
MemoryRescue* currentRescue = nullptr;

// The file in memory whose write is being charged, for the error line.
const char* memoryFileName = nullptr;
std::size_t memoryFileWritten = 0;
std::size_t memoryFilesTotal = 0; // bytes written into memory files by the whole run

// The work named in the error line, kept past the scope when an exception leaves it.
struct WorkNote {
    const char* work = nullptr;
    const char* remedy = nullptr;
    const char* countName = nullptr;
    std::size_t count = MemoryWorkScope::NoCount;
};
WorkNote unwoundWork;

WorkNote noteOf(const MemoryWorkScope& scope) {
    WorkNote note;
    note.work = scope.work;
    note.remedy = scope.remedy;
    if (scope.countName && scope.count) note.count = scope.count();
    if (note.count != MemoryWorkScope::NoCount) note.countName = scope.countName;
    return note;
}
void* emergencyReserve = nullptr;

// From here to the cgroup limits nothing allocates: the usage is measured on the way to the
// error line.

// Reads a small file; 0 bytes on failure.
std::size_t readProcFile(const char* path, char* buffer, std::size_t size) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::size_t total = 0;
    while (total + 1 < size) {
        ssize_t got = ::read(fd, buffer + total, size - 1 - total);
        if (got <= 0) break;
        total += static_cast<std::size_t>(got);
    }
    ::close(fd);
    buffer[total] = '\0';
    return total;
}

// A decimal number alone in a file (around white space); false for anything else ("max").
bool readNumberFile(const char* path, std::size_t& value) {
    char text[64];
    if (readProcFile(path, text, sizeof text) == 0) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long number = std::strtoull(text, &end, 10);
    if (end == text || errno != 0 || text[0] == '-') return false;
    while (*end == '\n' || *end == ' ') ++end;
    if (*end != '\0') return false;
    value = static_cast<std::size_t>(number);
    return true;
}

// The sum of the values of the keys in "key value" lines; false when none is there.
bool sumOfKeys(const char* text, const char* const (&keys)[2], std::size_t& sum) {
    bool found = false;
    sum = 0;
    for (const char* line = text; line; line = std::strchr(line, '\n')) {
        if (*line == '\n') ++line;
        for (const char* key : keys) {
            const std::size_t length = std::strlen(key);
            if (std::strncmp(line, key, length) != 0 || line[length] != ' ') continue;
            sum += static_cast<std::size_t>(std::strtoull(line + length + 1, nullptr, 10));
            found = true;
        }
    }
    return found;
}

// The directory of a cgroup followed by one of its files; false when they do not fit.
bool cgroupFile(char* out, std::size_t size, const CgroupMemoryLimit& limit, const char* file) {
    const int length = std::snprintf(out, size, "%s/%s", limit.directory.c_str(), file);
    return length >= 0 && static_cast<std::size_t>(length) < size;
}

// What the limit counts now (with the swap where it counts the swap); false when it cannot be
// read.
bool readCgroupUsage(const CgroupMemoryLimit& limit, std::size_t& usage) {
    const bool v2 = limit.version == 2;
    const char* const usageFile = v2               ? "memory.current"
                                  : limit.withSwap ? "memory.memsw.usage_in_bytes"
                                                   : "memory.usage_in_bytes";
    char file[PathSize];
    if (!cgroupFile(file, sizeof file, limit, usageFile) || !readNumberFile(file, usage))
        return false;
    std::size_t swap = 0;
    if (v2 && limit.withSwap) {
        if (!cgroupFile(file, sizeof file, limit, "memory.swap.current") ||
            !readNumberFile(file, swap))
            return false;
        usage += swap;
    }
    // The cache of files read and written counts toward the limit, but the system reclaims
    // it before it kills. (Files in tmpfs are not on these lists: they stay counted.)
    static const char* const V2Keys[2] = {"active_file", "inactive_file"};
    static const char* const V1Keys[2] = {"total_active_file", "total_inactive_file"};
    char text[16384];
    std::size_t cache = 0;
    if (cgroupFile(file, sizeof file, limit, "memory.stat") &&
        readProcFile(file, text, sizeof text) > 0 && sumOfKeys(text, v2 ? V2Keys : V1Keys, cache))
        usage = cache < usage ? usage - cache : 0;
    return true;
}

// A "Name: N kB" field of /proc/meminfo or /proc/self/status in bytes; false when not there.
bool kilobyteField(const char* text, const char* name, std::size_t& bytes) {
    const char* at = std::strstr(text, name);
    unsigned long long kb = 0;
    if (!at || std::sscanf(at + std::strlen(name), "%llu", &kb) != 1) return false;
    bytes = static_cast<std::size_t>(kb) * 1024;
    return true;
}

// Swap free on the machine, from `root`'s /proc/meminfo; 0 when none or unknown.
std::size_t freeSwap(const char* root) {
    std::size_t length = std::strlen(root);
    while (length > 0 && root[length - 1] == '/') --length;
    char path[PathSize], text[8192];
    const int size =
        std::snprintf(path, sizeof path, "%.*s/proc/meminfo", static_cast<int>(length), root);
    std::size_t swap = 0;
    if (size < 0 || static_cast<std::size_t>(size) >= sizeof path ||
        readProcFile(path, text, sizeof text) == 0 || !kilobyteField(text, "SwapFree:", swap))
        return 0;
    return swap;
}

std::size_t sum(std::size_t a, std::size_t b) { return a < SIZE_MAX - b ? a + b : SIZE_MAX; }

std::size_t pageSize() {
    long size = ::sysconf(_SC_PAGE_SIZE);
    return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

std::size_t physicalMemory() {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    return pages > 0 ? static_cast<std::size_t>(pages) * pageSize() : SIZE_MAX;
}

// A limit the system enforces by refusing the allocation: the check only names the work first.
void setRefusingBound(Bound bound, int resource) {
    struct rlimit limit;
    if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        budget.limit[bound] = static_cast<std::size_t>(limit.rlim_cur);
        budget.reserve[bound] = 0;
    }
}

// A limit the system enforces by killing the process, before the last page is taken.
void setKillingBound(Bound bound, std::size_t limit) {
    budget.limit[bound] = limit;
    budget.reserve[bound] = killingReserve(limit);
}

void readCgroupLimits() {
    if (budget.cgroupsRead) return;
    budget.cgroupsRead = true;
    budget.cgroups = findCgroupMemoryLimits("/", physicalMemory());
}

void measureLimit() {
    budget.measured = true;
    setRefusingBound(AddressSpace, RLIMIT_AS);
    setRefusingBound(DataSegment, RLIMIT_DATA);
    const PhysicalMemoryBound physical = physicalMemoryBound("/", physicalMemory());
    setKillingBound(Physical, physical.limit);
    budget.physicalSwap = physical.withSwap;
    readCgroupLimits();
}

// Memory the machine can still give (available plus free swap); SIZE_MAX when unknown.
std::size_t machineAvailable() {
    char text[8192];
    if (readProcFile("/proc/meminfo", text, sizeof text) == 0) return SIZE_MAX;
    std::size_t available = 0, swap = 0;
    if (!kilobyteField(text, "MemAvailable:", available)) return SIZE_MAX;
    kilobyteField(text, "SwapFree:", swap);
    return available + swap;
}

// What each bound counts, as measured now; 0 when unknown. The cgroup bound becomes the
// cgroup limit with the least headroom.
void measureUsage(std::size_t (&usage)[BoundCount]) {
    char text[128];
    unsigned long long size = 0, resident = 0, shared = 0, code = 0, library = 0, data = 0;
    if (readProcFile("/proc/self/statm", text, sizeof text) > 0 &&
        std::sscanf(text, "%llu %llu %llu %llu %llu %llu", &size, &resident, &shared, &code,
                    &library, &data) != 6)
        size = resident = data = 0;
    usage[AddressSpace] = static_cast<std::size_t>(size) * pageSize();
    usage[DataSegment] = static_cast<std::size_t>(data) * pageSize(); // with the stack
    usage[Physical] = static_cast<std::size_t>(resident) * pageSize();
    // Pages swapped out are the process's as much as the resident ones (the free swap that
    // the machine shows leaves them out).
    char status[8192];
    std::size_t swapped = 0;
    if (budget.physicalSwap && readProcFile("/proc/self/status", status, sizeof status) > 0 &&
        kilobyteField(status, "VmSwap:", swapped))
        usage[Physical] += swapped;
    usage[Cgroup] = 0;
    const std::size_t tightest = tightestCgroupLimit(budget.cgroups, usage[Cgroup]);
    if (tightest < budget.cgroups.size()) {
        setKillingBound(Cgroup, budget.cgroups[tightest].limit);
        budget.cgroupSwap = budget.cgroups[tightest].withSwap;
    }
}

// What a killing bound will count of what is taken now: pages allocated but not yet touched
// count once they are.
std::size_t projectedUsage(Bound bound, std::size_t usage) {
    const std::size_t inUse = allocationCount::inUse + budget.beside[bound];
    return bound == Cgroup || bound == Physical ? std::max(usage, inUse) : usage;
}

// Bytes that can still be taken before the reserve of the tightest bound, as measured now.
std::size_t measureHeadroom() {
    if (!budget.measured) measureLimit();
    std::size_t usage[BoundCount];
    measureUsage(usage);
    std::size_t least = SIZE_MAX;
    bool chosen = false;
    for (int bound = 0; bound < BoundCount; ++bound) {
        const std::size_t limit = budget.limit[bound];
        if (limit == 0) continue;
        const std::size_t projected = projectedUsage(static_cast<Bound>(bound), usage[bound]);
        std::size_t headroom = projected < limit ? limit - projected : 0;
        if (bound == Physical) {
            std::size_t available = machineAvailable();
            // Pages of memory files are taken already (the system's available memory shows
            // them), though they are not the process's resident pages.
            std::size_t untouched = projected - usage[bound];
            untouched -= std::min(untouched, memoryFilesTotal);
            available = available > untouched ? available - untouched : 0;
            if (available < headroom) headroom = available;
        }
        // What keeps a complete result after the error line may take half the room kept free.
        const std::size_t reserve = budget.reserve[bound] >> (budget.rescuing ? 1 : 0);
        headroom = headroom > reserve ? headroom - reserve : 0;
        if (!chosen || headroom < least) {
            chosen = true;
            least = headroom;
            budget.tightest = static_cast<Bound>(bound);
        }
    }
    return least;
}

const char* boundName(Bound bound) {
    if (bound == Cgroup && budget.cgroupSwap) return CgroupWithSwap;
    if (bound == Physical && budget.physicalSwap) return PhysicalWithSwap;
    return BoundNames[bound];
}

void writeMegabytes(char* out, std::size_t size, std::size_t bytes) {
    std::snprintf(out, size, "%llu MB", static_cast<unsigned long long>((bytes + MB - 1) / MB));
}

// Finding the cgroup limits, once before the work: this part may allocate.

std::vector<std::string> linesOf(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// `root` (standing for "/") followed by the path.
std::string under(const char* root, const std::string& path) {
    std::string joined = root;
    while (!joined.empty() && joined.back() == '/') joined.pop_back();
    return joined + path;
}

// Whether a comma-separated list holds the word.
bool listHas(const std::string& list, const std::string& word) {
    std::istringstream in(list);
    for (std::string each; std::getline(in, each, ',');)
        if (each == word) return true;
    return false;
}

// The mount table writes spaces and backslashes in paths as octal escapes ("\040").
std::string unescapeMountPath(const std::string& path) {
    std::string out;
    for (std::size_t at = 0; at < path.size();) {
        if (path[at] == '\\' && at + 3 < path.size() && path[at + 1] >= '0' &&
            path[at + 1] <= '3' && path[at + 2] >= '0' && path[at + 2] <= '7' &&
            path[at + 3] >= '0' && path[at + 3] <= '7') {
            out += static_cast<char>((path[at + 1] - '0') * 64 + (path[at + 2] - '0') * 8 +
                                     (path[at + 3] - '0'));
            at += 4;
        } else {
            out += path[at++];
        }
    }
    return out;
}

// The mount of a cgroup hierarchy: where it is mounted and which cgroup is its top.
struct CgroupMount {
    std::string top;   // cgroup path of the mounted directory
    std::string point; // mount point
};

// Fields 4 and 5 of a mount table line are the mounted root and the mount point; after the
// lone "-" come the file system type, the source and the super options.
bool isCgroupMount(const std::string& line, int version, CgroupMount& mount) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string field; in >> field;) fields.push_back(field);
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (dash + 3 >= fields.size()) return false;
    const std::string& type = fields[dash + 1];
    if (version == 2 ? type != "cgroup2" : type != "cgroup" || !listHas(fields[dash + 3], "memory"))
        return false;
    mount.top = unescapeMountPath(fields[3]);
    mount.point = unescapeMountPath(fields[4]);
    return true;
}

// The process's cgroup path in the hierarchy of the version ("0::/path" for cgroup v2,
// "N:controllers:/path" with the memory controller for v1); empty when none.
std::string ownCgroupPath(const char* root, int version) {
    for (const std::string& line : linesOf(under(root, "/proc/self/cgroup"))) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const bool matches = version == 2 ? line.compare(0, first, "0") == 0 && controllers.empty()
                                          : listHas(controllers, "memory");
        if (matches && line.compare(second + 1, 1, "/") == 0) return line.substr(second + 1);
    }
    return "";
}

// The part of `path` inside the cgroup `top` ("" for top itself); false when outside it.
bool inside(const std::string& path, const std::string& top, std::string& below) {
    if (top == "/") {
        below = path == "/" ? "" : path;
        return true;
    }
    if (path.compare(0, top.size(), top) != 0 ||
        (path.size() > top.size() && path[top.size()] != '/'))
        return false;
    below = path.substr(top.size());
    return true;
}

// The process's cgroup directory in the hierarchy of the version and the length of the part
// that is the mount point (the walk up the path stops there).
bool findOwnCgroup(const char* root, int version, std::string& directory, std::size_t& mounted) {
    const std::string path = ownCgroupPath(root, version);
    if (path.empty()) return false;
    for (const std::string& line : linesOf(under(root, "/proc/self/mountinfo"))) {
        CgroupMount mount;
        std::string below;
        if (!isCgroupMount(line, version, mount) || !inside(path, mount.top, below)) continue;
        directory = under(root, mount.point);
        mounted = directory.size();
        directory += below;
        return true;
    }
    return false;
}

// Adds the limit when the system holds the process to it (its memory limit, `memory` bytes,
// is set and below the physical memory) and its usage can be read (a limit whose usage cannot
// be read cannot be kept to).
void addLimit(std::vector<CgroupMemoryLimit>& limits, const CgroupMemoryLimit& limit,
              std::size_t memory, std::size_t physical) {
    std::size_t usage = 0;
    if (memory > 0 && memory < physical && readCgroupUsage(limit, usage)) limits.push_back(limit);
}

std::size_t numberIn(const std::string& path, std::size_t otherwise) {
    std::size_t value = 0;
    return readNumberFile(path.c_str(), value) ? value : otherwise;
}

// A value of the cgroup v1 memory.stat ("hierarchical_memory_limit"); 0 when not there.
std::size_t statValue(const std::string& directory, const std::string& name) {
    const std::string key = name + " ";
    for (const std::string& line : linesOf(directory + "/memory.stat"))
        if (line.compare(0, key.size(), key) == 0)
            return std::strtoull(line.c_str() + key.size(), nullptr, 10);
    return 0;
}

// Swap the cgroup may take beside the `memory` bytes of its memory limit: above it up to the
// memory-and-swap limit (v1, `memsw` bytes; 0 when it has none) or up to memory.swap.max (v2).
// None where the cgroup shows no swap usage, or v1's swappiness keeps it from swapping.
std::size_t swapAllowance(const CgroupMemoryLimit& cgroup, std::size_t memory, std::size_t memsw) {
    const std::string& directory = cgroup.directory;
    std::size_t usage = 0;
    if (cgroup.version == 2) {
        if (!readNumberFile((directory + "/memory.swap.current").c_str(), usage)) return 0;
        const std::string file = directory + "/memory.swap.max";
        const std::vector<std::string> lines = linesOf(file);
        return !lines.empty() && lines[0] == "max" ? SIZE_MAX : numberIn(file, 0);
    }
    if (!readNumberFile((directory + "/memory.memsw.usage_in_bytes").c_str(), usage) ||
        numberIn(directory + "/memory.swappiness", 60) == 0)
        return 0;
    return memsw > memory ? memsw - memory : 0;
}

// Swap the cgroup holds now: free for it to take again.
std::size_t swapHeld(const CgroupMemoryLimit& cgroup) {
    if (cgroup.version == 2) return numberIn(cgroup.directory + "/memory.swap.current", 0);
    const std::size_t memory = numberIn(cgroup.directory + "/memory.usage_in_bytes", 0);
    const std::size_t withSwap = numberIn(cgroup.directory + "/memory.memsw.usage_in_bytes", 0);
    return withSwap > memory ? withSwap - memory : 0;
}

// The point where the system kills in the cgroup, with the memory limit of `memory` bytes (0:
// none) and the memory-and-swap limit of v1 (`memsw` bytes, 0: none): where it may swap and
// swap is free, the system swaps at the memory limit and kills once the swap it may take is
// full too. A memory limit at or above `physical` bytes is none.
void setBound(CgroupMemoryLimit& cgroup, std::size_t memory, std::size_t memsw,
              std::size_t machineSwap, std::size_t physical) {
    const std::size_t allowance =
        memory > 0 && memory < physical ? swapAllowance(cgroup, memory, memsw) : 0;
    const std::size_t swap =
        allowance > 0 ? std::min(allowance, sum(machineSwap, swapHeld(cgroup))) : 0;
    cgroup.withSwap = swap > 0;
    cgroup.limit = sum(memory, swap);
}

} // namespace

std::string ownCgroupDirectory(const char* root, int version) {
    std::string directory;
    std::size_t mounted = 0;
    return findOwnCgroup(root, version, directory, mounted) ? directory : "";
}

std::vector<CgroupMemoryLimit> findCgroupMemoryLimits(const char* root, std::size_t physical) {
    std::vector<CgroupMemoryLimit> limits;
    const std::size_t machineSwap = freeSwap(root);
    for (int version : {2, 1}) {
        CgroupMemoryLimit each;
        each.version = version;
        std::size_t mounted = 0;
        if (!findOwnCgroup(root, version, each.directory, mounted)) continue;
        const char* const limitFile = version == 2 ? "/memory.max" : "/memory.limit_in_bytes";
        for (;;) {
            const std::size_t memory = numberIn(each.directory + limitFile, 0);
            const std::size_t memsw =
                version == 1 ? numberIn(each.directory + "/memory.memsw.limit_in_bytes", 0) : 0;
            setBound(each, memory, memsw, machineSwap, physical);
            addLimit(limits, each, memory, physical);
            // Up to the parent, no higher than the mounted cgroup; in cgroup v1 a parent
            // without use_hierarchy does not count its children.
            const std::size_t parent = each.directory.rfind('/');
            if (each.directory.size() <= mounted || parent == std::string::npos || parent < mounted)
                break;
            const std::string up = each.directory.substr(0, parent);
            if (version == 1 && numberIn(up + "/memory.use_hierarchy", 1) == 0) break;
            each.directory = up;
        }
        // Ancestors above the mounted part (a container's view) show only in v1's memory.stat.
        if (version == 2) continue;
        const std::size_t own = each.limit;
        const std::size_t memory = statValue(each.directory, "hierarchical_memory_limit");
        const std::size_t memsw = statValue(each.directory, "hierarchical_memsw_limit");
        setBound(each, memory, memsw, machineSwap, physical);
        if (own == 0 || each.limit < own) addLimit(limits, each, memory, physical);
    }
    return limits;
}

PhysicalMemoryBound physicalMemoryBound(const char* root, std::size_t physical) {
    PhysicalMemoryBound bound;
    const std::size_t swap = freeSwap(root);
    bound.withSwap = swap > 0;
    bound.limit = sum(physical, swap);
    return bound;
}

std::size_t cgroupMemoryUsage(const CgroupMemoryLimit& limit) {
    std::size_t usage = 0;
    return readCgroupUsage(limit, usage) ? usage : 0;
}

std::size_t killingReserve(std::size_t limit) {
    const std::size_t reserve = limit / 64 > 64 * MB ? limit / 64 : 64 * MB;
    return reserve < limit / 4 ? reserve : limit / 4;
}

std::size_t tightestCgroupLimit(const std::vector<CgroupMemoryLimit>& limits, std::size_t& usage) {
    std::size_t tightest = limits.size(), least = 0;
    for (std::size_t at = 0; at < limits.size(); ++at) {
        const std::size_t limit = limits[at].limit, used = cgroupMemoryUsage(limits[at]);
        const std::size_t left = used < limit ? limit - used : 0, reserve = killingReserve(limit);
        const std::size_t headroom = left > reserve ? left - reserve : 0;
        if (tightest == limits.size() || headroom < least) {
            tightest = at;
            least = headroom;
            usage = used;
        }
    }
    return tightest;
}

std::size_t memoryLimit() {
    if (!budget.measured) measureLimit();
    std::size_t least = SIZE_MAX;
    for (int bound = 0; bound < BoundCount; ++bound)
        if (bound != Cgroup && budget.limit[bound] > 0 && budget.limit[bound] < least)
            least = budget.limit[bound];
    for (const CgroupMemoryLimit& cgroup : budget.cgroups)
        if (cgroup.limit < least) least = cgroup.limit;
    return least;
}

namespace allocationCount {
std::size_t inUse = 0;
std::size_t untilMeasure = 0;
int held = 0;

void measure(std::size_t bytes) {
    if (budget.counting)
        chargeMemoryGrowth(bytes);
    else
        untilMeasure = SIZE_MAX; // before the limits are read, or on the way out
}
} // namespace allocationCount

void chargeMemoryGrowth(std::size_t bytes) {
    std::size_t& untilMeasure = allocationCount::untilMeasure;
    if (bytes < untilMeasure) {
        untilMeasure -= bytes;
        return;
    }
    if (budget.measuring) return; // the measurement takes no memory, but never measure twice
    budget.measuring = true;
    const std::size_t headroom = measureHeadroom();
    budget.measuring = false;
    if (bytes > headroom) memoryExhausted();
    // The stack, the system's own structures for the process and what the system counts of
    // freed memory grow unseen, so only a share of what is left passes before the next
    // measurement.
    untilMeasure = (headroom - bytes) / 8;
}

void MemoryFileCharge::open(int descriptor, const char* fileName) {
    // Only a regular file keeps its bytes: a device (/dev is a devtmpfs, which reports the
    // tmpfs type), a FIFO or a socket there holds none of them.
    struct stat file;
    struct statfs system;
    inMemory = ::fstat(descriptor, &file) == 0 && S_ISREG(file.st_mode) &&
               ::fstatfs(descriptor, &system) == 0 &&
               (system.f_type == TMPFS_MAGIC || system.f_type == RAMFS_MAGIC);
    name = fileName;
    written = 0;
}

void MemoryFileCharge::chargeWritten(std::size_t bytes) {
    memoryFileName = name;
    memoryFileWritten = written;
    chargeMemoryGrowth(bytes);
    memoryFileName = nullptr;
    written += bytes;
    memoryFilesTotal += bytes;
    allocationCount::inUse += bytes;
}

MemoryWorkScope::MemoryWorkScope(const char* work, const char* remedy, const char* countName,
                                 std::function<std::size_t()> count)
    : work(work), remedy(remedy), countName(countName), count(std::move(count)),
      outer(currentWork) {
    currentWork = this;
}

MemoryWorkScope::~MemoryWorkScope() {
    if (std::uncaught_exceptions() > 0 && !unwoundWork.work) unwoundWork = noteOf(*this);
    currentWork = outer;
}

MemoryRescue::MemoryRescue(std::function<void()> keep)
    : keep(std::move(keep)), outer(currentRescue) {
    currentRescue = this;
}

MemoryRescue::~MemoryRescue() { currentRescue = outer; }

namespace {

void outOfMemory() {
    // A step that must not stop halfway takes the reserve's room before it ends the run; the
    // allocation is tried again.
    if (allocationCount::held > 0 && emergencyReserve && !budget.rescuing) {
        std::free(emergencyReserve);
        emergencyReserve = nullptr;
        return;
    }
    memoryExhausted();
}

// After the error line: the innermost rescue keeps what is complete, then the run ends.
[[noreturn]] void rescueAndExit() {
    if (currentRescue && currentRescue->keep) {
        budget.rescuing = true;
        budget.counting = true;
        allocationCount::untilMeasure = 0;
        std::set_new_handler(outOfMemory);
        try {
            currentRescue->keep();
        } catch (...) {}
    }
    std::exit(1);
}

} // namespace

void memoryExhausted() {
    // The rescue ran out as well: the line is given, its unfinished files go at the exit.
    if (budget.rescuing) std::exit(1);
    // The line needs a little memory of its own, and nothing measures on the way out.
    std::free(emergencyReserve);
    emergencyReserve = nullptr;
    std::set_new_handler(nullptr);
    budget.counting = false;
    allocationCount::untilMeasure = SIZE_MAX;
    // Names the limit with the least headroom left, whichever path led here.
    measureHeadroom();

    char limit[64];
    writeMegabytes(limit, sizeof limit, budget.limit[budget.tightest]);
    const char* kind = boundName(budget.tightest);
    if (memoryFileName) {
        char written[64];
        writeMegabytes(written, sizeof written, memoryFileWritten);
        logError(
            "Out of memory while writing %s into a memory-backed file system (%s written "
            "at the %s of %s); write it to a directory on disk!",
            memoryFileName, written, kind, limit);
        rescueAndExit();
    }
    const WorkNote work = currentWork ? noteOf(*currentWork) : unwoundWork;
    if (!work.work) {
        logError("Out of memory (at the %s of %s)!", kind, limit);
        rescueAndExit();
    }

    char reached[96] = "";
    if (work.countName)
        std::snprintf(reached, sizeof reached, "%llu %s ",
                      static_cast<unsigned long long>(work.count), work.countName);
    logError("Out of memory while %s (%sat the %s of %s); %s!", work.work, reached, kind, limit,
             work.remedy);
    rescueAndExit();
}

void installOutOfMemoryHandler() {
    readCgroupLimits(); // the rest of the measurement takes no memory
    if (!emergencyReserve) emergencyReserve = std::malloc(MB);
    std::set_new_handler(outOfMemory);
    std::size_t usage[BoundCount];
    measureUsage(usage);
    for (int bound = 0; bound < BoundCount; ++bound)
        budget.beside[bound] =
            usage[bound] > allocationCount::inUse ? usage[bound] - allocationCount::inUse : 0;
    budget.counting = true;
    allocationCount::untilMeasure = 0;
}
