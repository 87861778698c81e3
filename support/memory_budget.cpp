#include "support/memory_budget.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "support/log.h"

namespace {

struct Budget {
    bool measured = false;
    bool addressSpace = false; // limit from RLIMIT_AS (virtual size counts), else physical
    std::size_t limit = 0;
    std::size_t reserve = 0;     // kept free of the limit (physical memory only)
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

constexpr std::size_t MB = std::size_t(1) << 20;

// Reads a small /proc file without allocating; 0 bytes on failure.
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

std::size_t pageSize() {
    long size = ::sysconf(_SC_PAGE_SIZE);
    return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

void measureLimit() {
    budget.measured = true;
    struct rlimit limit;
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        budget.addressSpace = true;
        budget.limit = static_cast<std::size_t>(limit.rlim_cur);
        // The system refuses the block anyway; the check only names the work first.
        budget.reserve = 0;
        return;
    }
    long pages = ::sysconf(_SC_PHYS_PAGES);
    budget.limit = pages > 0 ? static_cast<std::size_t>(pages) * pageSize() : SIZE_MAX;
    // The system kills a process before the last page is taken.
    budget.reserve = budget.limit / 64 > 64 * MB ? budget.limit / 64 : 64 * MB;
}

// Virtual size under an address-space limit, resident size otherwise; 0 when unknown.
std::size_t processUsage() {
    char text[128];
    if (readProcFile("/proc/self/statm", text, sizeof text) == 0) return 0;
    unsigned long long size = 0, resident = 0;
    if (std::sscanf(text, "%llu %llu", &size, &resident) != 2) return 0;
    return static_cast<std::size_t>(budget.addressSpace ? size : resident) * pageSize();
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

// Bytes that can still be taken before the reserve, as measured now.
std::size_t measureHeadroom() {
    const std::size_t usage = processUsage();
    std::size_t headroom = usage < budget.limit ? budget.limit - usage : 0;
    if (!budget.addressSpace) {
        std::size_t available = machineAvailable();
        if (available < headroom) headroom = available;
    }
    return headroom > budget.reserve ? headroom - budget.reserve : 0;
}

void writeMegabytes(char* out, std::size_t size, std::size_t bytes) {
    std::snprintf(out, size, "%llu MB", static_cast<unsigned long long>((bytes + MB - 1) / MB));
}

} // namespace

std::size_t memoryLimit() {
    if (!budget.measured) measureLimit();
    return budget.limit;
}

void chargeMemoryGrowth(std::size_t bytes) {
    budget.unmeasured = bytes < SIZE_MAX - budget.unmeasured ? budget.unmeasured + bytes : SIZE_MAX;
    if (budget.unmeasured < budget.nextMeasure) return;
    if (!budget.measured) measureLimit();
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
    if (!budget.measured) measureLimit();

    char limit[64];
    writeMegabytes(limit, sizeof limit, budget.limit);
    const char* kind = budget.addressSpace ? "address-space limit" : "physical memory";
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
