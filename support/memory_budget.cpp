#include "support/memory_budget.h"

#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "support/log.h"
#include "support/memory_limits.h"

namespace {

constexpr std::size_t MB = std::size_t(1) << 20;

// The limits a run is held to, in the order of the table below.
enum Bound { AddressSpace, DataSegment, Cgroup, Physical, BoundCount };
const char* const BoundNames[BoundCount] = {"address-space limit", "data-segment limit",
                                            "cgroup memory limit", "physical memory"};

// Where the run is: what the budget charges, and how much room it keeps free.
enum class Phase {
    Unwatched, // before installOutOfMemoryHandler: the allocation functions charge nothing
    Counting,  // every allocation is charged
    Ending,    // the error line is being written: nothing is measured
    Rescuing,  // after the line, what is complete is being kept: charged, with half the reserve
};

struct Budget {
    bool measured = false;
    std::size_t limit[BoundCount] = {};   // 0: the bound is not set
    std::size_t reserve[BoundCount] = {}; // kept free of the limit
    bool cgroupsRead = false;
    std::vector<CgroupMemoryLimit> cgroups; // the cgroup bound: the tightest of them
    Bound tightest = Physical;              // least headroom at the last measurement
    // What a killing bound counted beside the bytes in use when the counting began: the usage
    // to come is at least that and the bytes in use, touched or not.
    std::size_t beside[BoundCount] = {};
    Phase phase = Phase::Unwatched;
    bool measuring = false; // a measurement is under way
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

// A limit the system enforces by refusing the allocation: the check only names the work first.
void setRefusingBound(Bound bound, int resource) {
    budget.limit[bound] = processLimit(resource);
    budget.reserve[bound] = 0;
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
    setKillingBound(Physical, physicalMemory());
    readCgroupLimits();
}

// What each bound counts, as measured now; 0 when unknown. The cgroup bound becomes the
// cgroup limit with the least headroom.
void measureUsage(std::size_t (&usage)[BoundCount]) {
    const ProcessMemoryUsage process = processMemoryUsage("/");
    usage[AddressSpace] = process.addressSpace;
    usage[DataSegment] = process.dataSegment;
    usage[Physical] = process.held;
    usage[Cgroup] = 0;
    const std::size_t tightest = tightestCgroupLimit(budget.cgroups, usage[Cgroup]);
    if (tightest < budget.cgroups.size()) setKillingBound(Cgroup, budget.cgroups[tightest].limit);
}

// What a killing bound will count of what is taken now: pages allocated but not yet touched
// count once they are.
std::size_t projectedUsage(Bound bound, std::size_t usage) {
    const std::size_t inUse = allocationCount::inUse + budget.beside[bound];
    return bound == Cgroup || bound == Physical ? std::max(usage, inUse) : usage;
}

// The room kept free of a bound: what keeps a complete result after the error line may take
// half of it.
std::size_t keptFree(Bound bound) {
    const std::size_t reserve = budget.reserve[bound];
    return budget.phase == Phase::Rescuing ? reserve / 2 : reserve;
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
            std::size_t available = machineAvailable("/");
            // Pages of memory files are taken already (the system's available memory shows
            // them), though they are not the process's resident pages.
            std::size_t untouched = projected - usage[bound];
            untouched -= std::min(untouched, memoryFilesTotal);
            available = available > untouched ? available - untouched : 0;
            if (available < headroom) headroom = available;
        }
        const std::size_t reserve = keptFree(static_cast<Bound>(bound));
        headroom = headroom > reserve ? headroom - reserve : 0;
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
    if (budget.phase == Phase::Counting || budget.phase == Phase::Rescuing)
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
    if (allocationCount::held > 0 && emergencyReserve && budget.phase == Phase::Counting) {
        std::free(emergencyReserve);
        emergencyReserve = nullptr;
        return;
    }
    memoryExhausted();
}

// After the error line: the innermost rescue keeps what is complete, then the run ends.
[[noreturn]] void rescueAndExit() {
    if (currentRescue && currentRescue->keep) {
        budget.phase = Phase::Rescuing;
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
    if (budget.phase == Phase::Rescuing) std::exit(1);
    // The line needs a little memory of its own, and nothing measures on the way out.
    std::free(emergencyReserve);
    emergencyReserve = nullptr;
    std::set_new_handler(nullptr);
    budget.phase = Phase::Ending;
    allocationCount::untilMeasure = SIZE_MAX;
    // Names the limit with the least headroom left, whichever path led here.
    measureHeadroom();

    char limit[64];
    writeMegabytes(limit, sizeof limit, budget.limit[budget.tightest]);
    const char* kind = BoundNames[budget.tightest];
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
    budget.phase = Phase::Counting;
    allocationCount::untilMeasure = 0;
}
