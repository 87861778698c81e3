#include "support/memory_budget.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "support/log.h"

namespace {

constexpr std::size_t MB = std::size_t(1) << 20;

// The limits a run is held to, in the order of the table below.
enum Bound { AddressSpace, DataSegment, Cgroup, Physical, BoundCount };
const char* const BoundNames[BoundCount] = {"address-space limit", "data-segment limit",
                                            "cgroup memory limit", "physical memory"};

struct Budget {
    bool measured = false;
    std::size_t limit[BoundCount] = {};   // 0: the bound is not set
    std::size_t reserve[BoundCount] = {}; // kept free of the limit
    CgroupMemoryLimit cgroup;
    Bound tightest = Physical;   // least headroom at the last measurement
    std::size_t unmeasured = 0;  // bytes charged since the last measurement
    std::size_t nextMeasure = 0; // charged bytes that pass before the next measurement
};

Budget budget;
MemoryWorkScope* currentWork = nullptr;

// The work named in the error line, kept past the scope when an exception leaves it.
struct WorkNote {
    const char* work = nullptr;
    const char* remedy = nullptr;
    const char* countName = nullptr;
    std::size_t count = 0;
};
WorkNote unwoundWork;

WorkNote noteOf(const MemoryWorkScope& scope) {
    WorkNote note;
    note.work = scope.work;
    note.remedy = scope.remedy;
    if (scope.countName && scope.count) {
        note.countName = scope.countName;
        note.count = scope.count();
    }
    return note;
}
void* emergencyReserve = nullptr;

// Nothing here allocates: the limits may first be measured on the way to the error line.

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

// Calls visit(line) for each line of a file, without its newline; lines longer than the
// buffer are skipped. False when the file cannot be opened.
template <class Visit>
bool forEachLine(const char* path, Visit visit) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[8192];
    std::size_t held = 0;
    bool skipping = false; // in a line that did not fit
    for (ssize_t got; (got = ::read(fd, buffer + held, sizeof buffer - 1 - held)) > 0;) {
        char* start = buffer;
        char* const end = buffer + held + static_cast<std::size_t>(got);
        for (char* newline; (newline = static_cast<char*>(std::memchr(start, '\n', end - start)));
             start = newline + 1) {
            *newline = '\0';
            if (!skipping) visit(start);
            skipping = false;
        }
        held = static_cast<std::size_t>(end - start);
        std::memmove(buffer, start, held);
        if (held == sizeof buffer - 1) {
            skipping = true;
            held = 0;
        }
    }
    ::close(fd);
    buffer[held] = '\0';
    if (held > 0 && !skipping) visit(buffer);
    return true;
}

// `root` (standing for "/") followed by the parts; false when they do not fit.
bool joinPath(char* out, std::size_t size, const char* root, const char* path,
              const char* file = "") {
    std::size_t rootLength = std::strlen(root);
    while (rootLength > 0 && root[rootLength - 1] == '/') --rootLength;
    int length =
        std::snprintf(out, size, "%.*s%s%s", static_cast<int>(rootLength), root, path, file);
    return length >= 0 && static_cast<std::size_t>(length) < size;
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

// Whether a comma-separated list holds the word.
bool listHas(const char* list, const char* word) {
    const std::size_t length = std::strlen(word);
    for (const char* at = list; at; at = std::strchr(at, ',')) {
        if (*at == ',') ++at;
        if (std::strncmp(at, word, length) == 0 && (at[length] == ',' || at[length] == '\0'))
            return true;
    }
    return false;
}

// The mount table writes spaces and backslashes in paths as octal escapes ("\040").
void unescapeMountPath(char* path) {
    char* out = path;
    for (const char* in = path; *in;) {
        if (in[0] == '\\' && in[1] >= '0' && in[1] <= '3' && in[2] >= '0' && in[2] <= '7' &&
            in[3] >= '0' && in[3] <= '7') {
            *out++ = static_cast<char>((in[1] - '0') * 64 + (in[2] - '0') * 8 + (in[3] - '0'));
            in += 4;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
}

// The mount of a cgroup hierarchy: where it is mounted and which cgroup is its top.
struct CgroupMount {
    char top[CgroupPathSize] = "";   // cgroup path of the mounted directory
    char point[CgroupPathSize] = ""; // mount point
};

// Fields 4 and 5 of a mount table line are the mounted root and the mount point; after the
// lone "-" come the file system type, the source and the super options.
bool isCgroupMount(char* line, int version, CgroupMount& mount) {
    char* fields[40];
    int count = 0;
    char* state = nullptr;
    for (char* field = strtok_r(line, " ", &state); field && count < 40;
         field = strtok_r(nullptr, " ", &state))
        fields[count++] = field;
    int dash = 6;
    while (dash < count && std::strcmp(fields[dash], "-") != 0) ++dash;
    if (dash + 3 >= count) return false;
    const char* type = fields[dash + 1];
    if (version == 2 ? std::strcmp(type, "cgroup2") != 0
                     : std::strcmp(type, "cgroup") != 0 || !listHas(fields[dash + 3], "memory"))
        return false;
    unescapeMountPath(fields[3]);
    unescapeMountPath(fields[4]);
    std::snprintf(mount.top, sizeof mount.top, "%s", fields[3]);
    std::snprintf(mount.point, sizeof mount.point, "%s", fields[4]);
    return true;
}

// The process's cgroup path in the hierarchy of the version ("0::/path" for cgroup v2,
// "N:controllers:/path" with the memory controller for v1).
bool ownCgroupPath(const char* root, int version, char* path, std::size_t size) {
    char file[CgroupPathSize];
    if (!joinPath(file, sizeof file, root, "/proc/self/cgroup")) return false;
    bool found = false;
    forEachLine(file, [&](char* line) {
        char* controllers = std::strchr(line, ':');
        char* own = controllers ? std::strchr(controllers + 1, ':') : nullptr;
        if (found || !own) return;
        *controllers = '\0';
        *own++ = '\0';
        const bool matches = version == 2 ? std::strcmp(line, "0") == 0 && !controllers[1]
                                          : listHas(controllers + 1, "memory");
        if (matches && own[0] == '/')
            found = std::snprintf(path, size, "%s", own) < static_cast<int>(size);
    });
    return found;
}

// The part of `path` inside the cgroup `top` ("" for top itself); null when outside it.
const char* inside(const char* path, const char* top) {
    if (std::strcmp(top, "/") == 0) return std::strcmp(path, "/") == 0 ? "" : path;
    const std::size_t length = std::strlen(top);
    if (std::strncmp(path, top, length) != 0 || (path[length] != '\0' && path[length] != '/'))
        return nullptr;
    return path + length;
}

// The process's cgroup directory in the hierarchy of the version and the length of the part
// that is the mount point (the walk up the path stops there).
bool findOwnCgroup(const char* root, int version, char* directory, std::size_t size,
                   std::size_t& mounted) {
    char path[CgroupPathSize], file[CgroupPathSize];
    if (!ownCgroupPath(root, version, path, sizeof path) ||
        !joinPath(file, sizeof file, root, "/proc/self/mountinfo"))
        return false;
    bool found = false;
    forEachLine(file, [&](char* line) {
        CgroupMount mount;
        if (found || !isCgroupMount(line, version, mount)) return;
        const char* below = inside(path, mount.top);
        if (!below || !joinPath(directory, size, root, mount.point)) return;
        mounted = std::strlen(directory);
        found = joinPath(directory, size, root, mount.point, below);
    });
    return found;
}

// What the limit counts now; false when it cannot be read.
bool readCgroupUsage(const CgroupMemoryLimit& limit, std::size_t& usage) {
    const bool v2 = limit.version == 2;
    char file[CgroupPathSize + 32];
    if (!joinPath(file, sizeof file, "", limit.directory,
                  v2 ? "/memory.current" : "/memory.usage_in_bytes") ||
        !readNumberFile(file, usage))
        return false;
    // The page cache of files read and written counts toward the limit, but the system
    // reclaims its inactive part before it kills.
    char text[16384];
    if (!joinPath(file, sizeof file, "", limit.directory, "/memory.stat") ||
        readProcFile(file, text, sizeof text) == 0)
        return true;
    const char* const key = v2 ? "inactive_file " : "total_inactive_file ";
    for (const char* line = text; line; line = std::strchr(line, '\n')) {
        if (*line == '\n') ++line;
        if (std::strncmp(line, key, std::strlen(key)) != 0) continue;
        const unsigned long long inactive = std::strtoull(line + std::strlen(key), nullptr, 10);
        usage = inactive < usage ? usage - static_cast<std::size_t>(inactive) : 0;
        break;
    }
    return true;
}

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
    budget.reserve[bound] = limit / 64 > 64 * MB ? limit / 64 : 64 * MB;
}

void measureLimit() {
    budget.measured = true;
    setRefusingBound(AddressSpace, RLIMIT_AS);
    setRefusingBound(DataSegment, RLIMIT_DATA);
    const std::size_t physical = physicalMemory();
    setKillingBound(Physical, physical);
    budget.cgroup = findCgroupMemoryLimit("/", physical);
    if (budget.cgroup.limit > 0) setKillingBound(Cgroup, budget.cgroup.limit);
}

// Memory the machine can still give (available plus free swap); SIZE_MAX when unknown.
std::size_t machineAvailable() {
    char text[8192];
    if (readProcFile("/proc/meminfo", text, sizeof text) == 0) return SIZE_MAX;
    auto field = [&text](const char* name, bool& found) -> std::size_t {
        const char* at = std::strstr(text, name);
        unsigned long long kb = 0;
        found = at && std::sscanf(at + std::strlen(name), "%llu", &kb) == 1;
        return static_cast<std::size_t>(kb) * 1024;
    };
    bool hasAvailable = false, hasSwap = false;
    std::size_t available = field("MemAvailable:", hasAvailable);
    std::size_t swap = field("SwapFree:", hasSwap);
    return hasAvailable ? available + (hasSwap ? swap : 0) : SIZE_MAX;
}

// What each bound counts, as measured now; 0 when unknown.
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
    usage[Cgroup] = budget.limit[Cgroup] > 0 ? cgroupMemoryUsage(budget.cgroup) : 0;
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
        std::size_t headroom = usage[bound] < limit ? limit - usage[bound] : 0;
        if (bound == Physical) {
            std::size_t available = machineAvailable();
            if (available < headroom) headroom = available;
        }
        headroom = headroom > budget.reserve[bound] ? headroom - budget.reserve[bound] : 0;
        if (!chosen || headroom < least) {
            chosen = true;
            least = headroom;
            budget.tightest = static_cast<Bound>(bound);
        }
    }
    return least;
}

void writeMegabytes(char* out, std::size_t size, std::size_t bytes) {
    std::snprintf(out, size, "%llu MB", static_cast<unsigned long long>((bytes + MB - 1) / MB));
}

} // namespace

bool ownCgroupDirectory(const char* root, int version, char* directory, std::size_t size) {
    std::size_t mounted = 0;
    return findOwnCgroup(root, version, directory, size, mounted);
}

CgroupMemoryLimit findCgroupMemoryLimit(const char* root, std::size_t physical) {
    CgroupMemoryLimit found;
    for (int version : {2, 1}) {
        char* const directory = found.directory;
        std::size_t mounted = 0;
        if (!findOwnCgroup(root, version, directory, sizeof found.directory, mounted)) continue;
        const char* const limitFile = version == 2 ? "/memory.max" : "/memory.limit_in_bytes";
        for (std::size_t length = std::strlen(directory);;) {
            char file[CgroupPathSize + 32];
            std::size_t limit = 0;
            if (joinPath(file, sizeof file, "", directory, limitFile) &&
                readNumberFile(file, limit) && limit < physical) {
                found.limit = limit;
                found.version = version;
                // A limit whose usage cannot be read cannot be kept to.
                std::size_t usage = 0;
                if (readCgroupUsage(found, usage)) return found;
                found.limit = 0;
            }
            // Up to the parent, no higher than the mounted cgroup.
            while (length > mounted && directory[length - 1] != '/') --length;
            if (length <= mounted) break;
            directory[--length] = '\0';
        }
    }
    return CgroupMemoryLimit();
}

std::size_t cgroupMemoryUsage(const CgroupMemoryLimit& limit) {
    std::size_t usage = 0;
    return readCgroupUsage(limit, usage) ? usage : 0;
}

std::size_t memoryLimit() {
    if (!budget.measured) measureLimit();
    std::size_t least = SIZE_MAX;
    for (std::size_t limit : budget.limit)
        if (limit > 0 && limit < least) least = limit;
    return least;
}

void chargeMemoryGrowth(std::size_t bytes) {
    budget.unmeasured = bytes < SIZE_MAX - budget.unmeasured ? budget.unmeasured + bytes : SIZE_MAX;
    if (budget.unmeasured < budget.nextMeasure) return;
    budget.unmeasured = 0;
    const std::size_t headroom = measureHeadroom();
    if (bytes > headroom) memoryExhausted();
    // Other allocations grow beside the charged blocks (up to many times their size), so only
    // a small share of what is left passes before the next measurement.
    budget.nextMeasure = (headroom - bytes) / 64;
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

void memoryExhausted() {
    // The line needs a little memory of its own.
    std::free(emergencyReserve);
    emergencyReserve = nullptr;
    std::set_new_handler(nullptr);
    // Names the limit with the least headroom left, whichever path led here.
    measureHeadroom();

    char limit[64];
    writeMegabytes(limit, sizeof limit, budget.limit[budget.tightest]);
    const char* kind = BoundNames[budget.tightest];
    const WorkNote work = currentWork ? noteOf(*currentWork) : unwoundWork;
    if (!work.work) fatalError("Out of memory (at the %s of %s)!", kind, limit);

    char reached[96] = "";
    if (work.countName)
        std::snprintf(reached, sizeof reached, "%llu %s ",
                      static_cast<unsigned long long>(work.count), work.countName);
    fatalError("Out of memory while %s (%sat the %s of %s); %s!", work.work, reached, kind, limit,
               work.remedy);
}

void installOutOfMemoryHandler() {
    if (!emergencyReserve) emergencyReserve = std::malloc(MB);
    std::set_new_handler([] { memoryExhausted(); });
}
