#include "support/memory_limits.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

constexpr std::size_t MB = std::size_t(1) << 20;
constexpr std::size_t PathSize = 4096 + 32; // a cgroup directory and a file in it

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

// `root` followed by `path`; false when they do not fit.
bool rootedPath(char (&out)[PathSize], const char* root, const char* path) {
    std::size_t length = std::strlen(root);
    while (length > 0 && root[length - 1] == '/') --length;
    const int size = std::snprintf(out, sizeof out, "%.*s%s", static_cast<int>(length), root, path);
    return size >= 0 && static_cast<std::size_t>(size) < sizeof out;
}

// A number alone in one of the cgroup's files; false when it cannot be read.
bool readCgroupNumber(const CgroupMemoryLimit& limit, const char* name, std::size_t& value) {
    char file[PathSize];
    return cgroupFile(file, sizeof file, limit, name) && readNumberFile(file, value);
}

// What the limit counts now, and what the cgroup holds in swap; false when it cannot be read.
bool readCgroupUsage(const CgroupMemoryLimit& limit, std::size_t& usage) {
    const bool v2 = limit.version == 2;
    // Pages the system swaps out to hold the cgroup at its memory limit are still its own: the
    // run takes them back as it touches them, so memory and swap together must fit (without a
    // swap account, the memory alone).
    if (v2) {
        if (!readCgroupNumber(limit, "memory.current", usage)) return false;
        std::size_t swap = 0;
        if (readCgroupNumber(limit, "memory.swap.current", swap))
            usage = usage < SIZE_MAX - swap ? usage + swap : SIZE_MAX;
    } else if (!readCgroupNumber(limit, "memory.memsw.usage_in_bytes", usage) &&
               !readCgroupNumber(limit, "memory.usage_in_bytes", usage)) {
        return false;
    }
    // The cache of files read and written counts toward the limit, but the system reclaims
    // it before it kills. (Files in tmpfs are not on these lists: they stay counted.)
    static const char* const V2Keys[2] = {"active_file", "inactive_file"};
    static const char* const V1Keys[2] = {"total_active_file", "total_inactive_file"};
    char file[PathSize], text[16384];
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

std::size_t pageSize() {
    long size = ::sysconf(_SC_PAGE_SIZE);
    return size > 0 ? static_cast<std::size_t>(size) : 4096;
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

// Adds the limit when the system holds the process to it and its usage can be read (a limit
// whose usage cannot be read cannot be kept to).
void addLimit(std::vector<CgroupMemoryLimit>& limits, const CgroupMemoryLimit& limit,
              std::size_t physical) {
    std::size_t usage = 0;
    if (limit.limit > 0 && limit.limit < physical && readCgroupUsage(limit, usage))
        limits.push_back(limit);
}

std::size_t numberIn(const std::string& path, std::size_t otherwise) {
    std::size_t value = 0;
    return readNumberFile(path.c_str(), value) ? value : otherwise;
}

// The limit of the cgroup v1 ancestors from memory.stat ("hierarchical_memory_limit"); 0 when
// not there.
std::size_t hierarchicalLimit(const std::string& directory) {
    const std::string key = "hierarchical_memory_limit ";
    for (const std::string& line : linesOf(directory + "/memory.stat"))
        if (line.compare(0, key.size(), key) == 0)
            return std::strtoull(line.c_str() + key.size(), nullptr, 10);
    return 0;
}

} // namespace

std::size_t processLimit(int resource) {
    struct rlimit limit;
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t physicalMemory() {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    return pages > 0 ? static_cast<std::size_t>(pages) * pageSize() : SIZE_MAX;
}

ProcessMemoryUsage processMemoryUsage(const char* root) {
    ProcessMemoryUsage usage;
    char path[PathSize], text[128];
    unsigned long long size = 0, resident = 0, shared = 0, code = 0, library = 0, data = 0;
    if (rootedPath(path, root, "/proc/self/statm") && readProcFile(path, text, sizeof text) > 0 &&
        std::sscanf(text, "%llu %llu %llu %llu %llu %llu", &size, &resident, &shared, &code,
                    &library, &data) == 6) {
        usage.addressSpace = static_cast<std::size_t>(size) * pageSize();
        usage.dataSegment = static_cast<std::size_t>(data) * pageSize(); // with the stack
        usage.held = static_cast<std::size_t>(resident) * pageSize();
    }
    // Pages swapped out are the process's as much as the resident ones: it takes them back as
    // it touches them.
    char status[8192];
    std::size_t swapped = 0;
    if (rootedPath(path, root, "/proc/self/status") &&
        readProcFile(path, status, sizeof status) > 0 && kilobyteField(status, "VmSwap:", swapped))
        usage.held += swapped;
    return usage;
}

std::size_t machineAvailable(const char* root) {
    char path[PathSize], text[8192];
    std::size_t available = 0;
    if (!rootedPath(path, root, "/proc/meminfo") || readProcFile(path, text, sizeof text) == 0 ||
        !kilobyteField(text, "MemAvailable:", available))
        return SIZE_MAX;
    return available;
}

std::string ownCgroupDirectory(const char* root, int version) {
    std::string directory;
    std::size_t mounted = 0;
    return findOwnCgroup(root, version, directory, mounted) ? directory : "";
}

std::vector<CgroupMemoryLimit> findCgroupMemoryLimits(const char* root, std::size_t physical) {
    std::vector<CgroupMemoryLimit> limits;
    for (int version : {2, 1}) {
        CgroupMemoryLimit each;
        each.version = version;
        std::size_t mounted = 0;
        if (!findOwnCgroup(root, version, each.directory, mounted)) continue;
        const char* const limitFile = version == 2 ? "/memory.max" : "/memory.limit_in_bytes";
        for (;;) {
            each.limit = numberIn(each.directory + limitFile, 0);
            addLimit(limits, each, physical);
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
        const std::size_t own = each.limit;
        each.limit = version == 1 ? hierarchicalLimit(each.directory) : 0;
        if (own == 0 || each.limit < own) addLimit(limits, each, physical);
    }
    return limits;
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
