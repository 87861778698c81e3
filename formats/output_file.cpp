#include "formats/output_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "support/log.h"
#include "support/memory_budget.h"

// ---------------------------------------------------------------------------------------------
// Temporaries in flight

namespace {

struct TemporarySlot {
    volatile std::sig_atomic_t used;
    char name[PATH_MAX];
    // A complete file's error line, made before a signal comes: the handler keeps the file.
    char* volatile keptLine;
};
// A run has at most three outputs open at once; the rest is room to spare.
TemporarySlot temporarySlots[16];

// Every signal whose default action ends the process, but those of a fault in the program
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT): its state is not to be trusted
// then, and the core dump shows it as the fault left it. SIGPIPE and SIGXFSZ are among them for
// a closed pipe or a file size limit met outside a write: a writer ignores both while it writes,
// so that such a write fails as any other.
const sigset_t& endingSignals() {
    static const sigset_t signals = [] {
        sigset_t set;
        ::sigemptyset(&set);
        for (int signalNumber :
             {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGXCPU,
              SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT})
            ::sigaddset(&set, signalNumber);
        for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber)
            ::sigaddset(&set, signalNumber);
        return set;
    }();
    return signals;
}

// All of the text to the error stream, with nothing but write(2) as a signal handler may.
void writeRaw(const char* text) {
    for (size_t left = std::strlen(text); left > 0;) {
        ssize_t written = ::write(STDERR_FILENO, text, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text += written;
        left -= size_t(written);
    }
}

extern "C" void removeTemporariesAndResignal(int signalNumber) {
    for (TemporarySlot& slot : temporarySlots) {
        if (!slot.used) continue;
        if (!slot.keptLine)
            ::unlink(slot.name);
        else if (debugLevel >= 1)
            writeRaw(slot.keptLine);
    }
    // Then the signal takes its usual effect, here: the handler does not return to the work.
    struct sigaction usual {};
    usual.sa_handler = SIG_DFL;
    ::sigemptyset(&usual.sa_mask);
    ::sigaction(signalNumber, &usual, nullptr);
    ::raise(signalNumber);
    sigset_t own;
    ::sigemptyset(&own);
    ::sigaddset(&own, signalNumber);
    ::sigprocmask(SIG_UNBLOCK, &own, nullptr);
}

// The slot holds no file any more.
void release(TemporarySlot& slot) {
    slot.used = 0;
    char* line = slot.keptLine;
    slot.keptLine = nullptr;
    delete[] line;
}

// An error that ends the program leaves no half-written temporary file behind.
void removeTemporariesAtExit() {
    for (TemporarySlot& slot : temporarySlots) {
        if (slot.used) ::unlink(slot.name);
        slot.used = 0;
    }
}

void removeTemporariesOnExit() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    std::atexit(removeTemporariesAtExit);
}

// Keeps the handler out while a slot and the file it names change together.
class RemovalSignalsBlocked {
public:
    RemovalSignalsBlocked() { ::sigprocmask(SIG_BLOCK, &endingSignals(), &saved); }
    ~RemovalSignalsBlocked() {
        int error = errno; // a failed call inside the scope reports through it
        ::sigprocmask(SIG_SETMASK, &saved, nullptr);
        errno = error;
    }
    RemovalSignalsBlocked(const RemovalSignalsBlocked&) = delete;
    RemovalSignalsBlocked& operator=(const RemovalSignalsBlocked&) = delete;

private:
    sigset_t saved;
};

TemporarySlot* slotNamed(const std::string& name) {
    for (TemporarySlot& slot : temporarySlots)
        if (slot.used && name == slot.name) return &slot;
    return nullptr;
}

} // namespace

void temporaries::removeOnSignals() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        if (::sigismember(&endingSignals(), signalNumber) != 1) continue;
        struct sigaction old {};
        ::sigaction(signalNumber, nullptr, &old);
        if (old.sa_handler != SIG_DFL) continue; // a signal ignored by the caller stays ignored
        struct sigaction action {};
        action.sa_handler = removeTemporariesAndResignal;
        action.sa_mask = endingSignals();
        ::sigaction(signalNumber, &action, nullptr);
    }
}

namespace {

// As mkstemp, with the mode given: a new file's rights then come from the umask or from the
// directory's default ACL, as for any file the user creates.
int createUniquelyNamed(char* name, mode_t mode) {
    const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    char* unique = name + std::strlen(name) - 6;
    static unsigned long long state = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        unsigned long long bits = 0;
        if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != sizeof bits) {
            struct timespec now {};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            bits = (state += 0x9E3779B97F4A7C15ull) ^ (now.tv_nsec * 0xBF58476D1CE4E5B9ull) ^
                   (unsigned long long)::getpid() << 32;
        }
        for (int n = 0; n < 6; ++n, bits /= 62) unique[n] = letters[bits % 62];
        int descriptor = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (descriptor >= 0 || errno != EEXIST) return descriptor;
    }
    return -1;
}

} // namespace

int temporaries::create(const std::string& prefix, std::string& name, mode_t mode) {
    removeTemporariesOnExit();
    name.clear();
    std::string pattern = prefix + "XXXXXX";
    if (pattern.size() >= PATH_MAX) return -1;
    RemovalSignalsBlocked blocked;
    for (TemporarySlot& slot : temporarySlots) {
        if (slot.used) continue;
        std::memcpy(slot.name, pattern.c_str(), pattern.size() + 1);
        int descriptor = createUniquelyNamed(slot.name, mode);
        if (descriptor < 0) return -1;
        slot.used = 1;
        name = slot.name;
        return descriptor;
    }
    return -1;
}

void temporaries::forget(const std::string& name) {
    RemovalSignalsBlocked blocked;
    if (TemporarySlot* slot = slotNamed(name)) release(*slot);
}

void temporaries::remove(const std::string& name) {
    RemovalSignalsBlocked blocked;
    ::unlink(name.c_str());
    if (TemporarySlot* slot = slotNamed(name)) release(*slot);
}

void temporaries::keepOnSignals(const std::string& name, const std::string& line) {
    const std::string text = "ERROR: " + line + "\n"; // as logError writes it
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    RemovalSignalsBlocked blocked;
    TemporarySlot* slot = slotNamed(name);
    if (!slot) {
        delete[] copy;
        return;
    }
    delete[] slot->keptLine;
    slot->keptLine = copy;
}

// ---------------------------------------------------------------------------------------------
// Where an output goes

std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

std::string lastNameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string realName(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return "";
    std::string name = real;
    std::free(real);
    return name;
}

// The process's own descriptor directory, or its thread's, however the name reaches it.
bool isDescriptorDirectory(const std::string& directory) {
    std::string real = realName(directory);
    if (real.empty()) return false;
    for (const char* own : {"/proc/self/fd", "/proc/thread-self/fd"})
        if (real == realName(own)) return true;
    return false;
}

// The descriptor a name of an open descriptor stands for, else -1.
int descriptorNamed(const std::string& name) {
    if (name == "/dev/stdout") return 1;
    if (name == "/dev/stderr") return 2;
    std::string last = lastNameOf(name);
    if (last.empty() || last.size() > 9 ||
        last.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    if (!isDescriptorDirectory(directoryOf(name))) return -1;
    return std::atoi(last.c_str());
}

void planDescriptor(OutputPlan& plan, int descriptor) {
    plan.method = WriteMethod::Descriptor;
    plan.descriptor = descriptor;
    plan.target = plan.name;
    plan.reason = "it is written through an open descriptor";
    int flags = ::fcntl(descriptor, F_GETFL);
    plan.exists = flags >= 0 && ::fstat(descriptor, &plan.info) == 0;
    plan.writable = plan.exists && (flags & O_ACCMODE) != O_RDONLY;
    if (!plan.writable) plan.cause = EBADF; // what a write to it would meet
}

// The kernel's rule for links in shared temporary directories, whatever the system's setting:
// there a link is followed only for its owner or when the directory's owner made it.
bool stickyForbids(const struct stat& directory, const struct stat& linkInfo) {
    const mode_t shared = S_ISVTX | S_IWOTH;
    return (directory.st_mode & shared) == shared && linkInfo.st_uid != ::geteuid() &&
           linkInfo.st_uid != directory.st_uid;
}

std::string stickyRefusal(const std::string& link) {
    return "Can not follow the link " + link +
           ": it belongs to another user in a sticky directory!";
}

// Follows links, dangling ones too, to the name the content will be written to, applying the
// rule above at every link on the way as well (realpath would follow those by hand). Walks one
// name at a time through directory descriptors, so no name grows past PATH_MAX; stops checking
// where the way no longer exists. Stops early at a name of an open descriptor; false when the
// chain of links does not end or may not be followed (then refusal says why).
bool followLinks(std::string& path, int& descriptor, std::string& refusal) {
    std::vector<std::string> parts; // the names still to walk, the next one last
    auto pushParts = [&parts](const std::string& names) {
        std::vector<std::string> split;
        for (size_t at = 0; at <= names.size();) {
            size_t slash = std::min(names.find('/', at), names.size());
            split.push_back(names.substr(at, slash - at));
            at = slash + 1;
        }
        parts.insert(parts.end(), split.rbegin(), split.rend());
    };
    pushParts(path);
    std::string walked = path[0] == '/' ? "/" : ""; // the directory reached, for messages
    int directory = ::open(walked.empty() ? "." : "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    bool followed = true;
    for (int hops = 0; followed && !parts.empty();) {
        std::string part = parts.back();
        parts.pop_back();
        const bool last = parts.empty(); // path then names the same file
        if (!last && (part.empty() || part == ".")) continue;
        std::string name = last                                     ? path
                           : walked.empty() || walked.back() == '/' ? walked + part
                                                                    : walked + "/" + part;
        descriptor = last ? descriptorNamed(path) : -1;
        struct stat info {
        }, directoryInfo{};
        if (descriptor >= 0 || directory < 0 ||
            ::fstatat(directory, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            (last && !S_ISLNK(info.st_mode)))
            break;
        if (S_ISLNK(info.st_mode)) {
            if (::fstat(directory, &directoryInfo) == 0 && stickyForbids(directoryInfo, info)) {
                refusal = stickyRefusal(name);
                followed = false;
                break;
            }
            std::vector<char> buffer(PATH_MAX);
            ssize_t length = ::readlinkat(directory, part.c_str(), buffer.data(), buffer.size());
            followed = ++hops <= 40 && length > 0 && size_t(length) < buffer.size();
            if (!followed) {
                if (hops > 40)
                    errno = ELOOP;
                else if (length >= 0)
                    errno = ENAMETOOLONG;
                break;
            }
            std::string link(buffer.data(), static_cast<size_t>(length));
            if (last) path = link[0] == '/' ? link : directoryOf(path) + "/" + link;
            if (link[0] == '/') {
                ::close(directory);
                directory = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                walked = "/";
            }
            pushParts(link);
            continue;
        }
        int next = ::openat(directory, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(directory);
        directory = next;
        walked = name;
    }
    if (directory >= 0) ::close(directory);
    return followed;
}

// The directory made canonical, the last name kept; empty when the directory does not exist.
// Where the canonical name would not fit in PATH_MAX (a working directory deeper than that),
// the name stays as given: the kernel resolves it from the working directory all the same.
std::string canonicalName(const std::string& path) {
    std::string last = lastNameOf(path);
    bool plainName = !last.empty() && last != "." && last != "..";
    std::string directory = plainName ? directoryOf(path) : path;
    std::string real = realName(directory);
    if (real.empty()) {
        struct stat info {};
        bool tooLong = errno == ENAMETOOLONG || errno == ERANGE;
        return tooLong && ::stat(directory.c_str(), &info) == 0 ? path : "";
    }
    if (plainName) real = real == "/" ? "/" + last : real + "/" + last;
    // Room for the temporary's name beside it, as the writer will need.
    return real.size() + 20 < PATH_MAX ? real : path;
}

// A file mounted over a name of its directory cannot be renamed over. The mount id decides where
// the system gives one: an overlay's files may report their lower layer's device.
bool isMountPoint(const std::string& file, const struct stat& fileInfo,
                  const std::string& directory, const struct stat& directoryInfo) {
    struct statx fileMount {
    }, directoryMount{};
    if (::statx(AT_FDCWD, file.c_str(), 0, STATX_MNT_ID, &fileMount) == 0 &&
        ::statx(AT_FDCWD, directory.c_str(), 0, STATX_MNT_ID, &directoryMount) == 0 &&
        (fileMount.stx_mask & directoryMount.stx_mask & STATX_MNT_ID))
        return fileMount.stx_mnt_id != directoryMount.stx_mnt_id;
    return fileInfo.st_dev != directoryInfo.st_dev;
}

bool hasCapability(int capability) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
    return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

// Whether the process's user namespace maps the id (an unmapped one shows as the overflow id).
bool idMapped(unsigned id, const char* mapFile) {
    std::FILE* map = std::fopen(mapFile, "re");
    if (!map) return true;
    unsigned inside = 0, outside = 0, count = 0;
    bool mapped = false;
    while (!mapped && std::fscanf(map, "%u %u %u", &inside, &outside, &count) == 3)
        mapped = id >= inside && id - inside < count;
    std::fclose(map);
    return mapped;
}

// In a sticky directory only the owner of a file or of the directory may rename over it, or a
// user with CAP_FOWNER over the file: root, but not one without that capability, nor the root of
// a user namespace that does not map the file's owner and group (a rootless container's).
bool stickyKeepsFile(const struct stat& fileInfo, const struct stat& directoryInfo) {
    uid_t user = ::geteuid();
    if (!(directoryInfo.st_mode & S_ISVTX) || fileInfo.st_uid == user ||
        directoryInfo.st_uid == user)
        return false;
    return !(hasCapability(CAP_FOWNER) && idMapped(fileInfo.st_uid, "/proc/self/uid_map") &&
             idMapped(fileInfo.st_gid, "/proc/self/gid_map"));
}

// Whether the file or directory is append-only (or, with immutable, either of the two).
bool hasKeepingFlags(const std::string& file, bool immutable) {
    const unsigned long long keeping = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    const unsigned long long asked = immutable ? keeping : STATX_ATTR_APPEND;
    struct statx info {};
    if (::statx(AT_FDCWD, file.c_str(), 0, 0, &info) == 0 &&
        (info.stx_attributes_mask & keeping) == keeping)
        return (info.stx_attributes & asked) != 0;
    int descriptor = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) return false;
    int flags = 0;
    bool known = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(descriptor);
    return known && (flags & (immutable ? FS_APPEND_FL | FS_IMMUTABLE_FL : FS_APPEND_FL)) != 0;
}

// An append-only or immutable file takes neither a truncating open nor a rename over it.
bool flagsKeepFile(const std::string& file) { return hasKeepingFlags(file, true); }

// A socket, or a device without its hardware (/dev/tty with no terminal), fails its open. A pipe
// is not tried: closing the probe would end a reader's input, and its open waits for a reader.
bool opensForWriting(const OutputPlan& plan) {
    if (S_ISFIFO(plan.info.st_mode)) return true;
    int descriptor = ::open(plan.target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) return false;
    ::close(descriptor);
    return true;
}

// The temporary beside the target: its own name with ".tmp-" when that fits, else a short one.
std::string temporaryPrefixFor(const std::string& directory, const std::string& last,
                               long nameMax) {
    std::string base = directory == "/" ? "/" : directory + "/";
    if (nameMax < 0 || last.size() + 11 <= size_t(nameMax)) return base + last + ".tmp-";
    return base + ".varnel.tmp-";
}

enum class Probe {
    Taken,   // the directory takes a new file
    Refused, // no right to, or a read-only file system: the file can only be written in place
    Failed,  // for another reason; errno tells which
};

// A file system with free inodes but no free block takes the empty probe, then fails the first
// byte. Where it reports no block free for the user, a byte written and synced tells whether
// this process may still take one (root may take the blocks kept for it, a quota may refuse it);
// only a write that fails for want of room fails the probe.
bool takesNoByte(int descriptor) {
    struct statvfs info {};
    if (::fstatvfs(descriptor, &info) != 0 || info.f_blocks == 0 || info.f_bavail > 0)
        return false; // room, or no figures (an unbounded tmpfs reports none)
    // A file size limit must not end the run by a signal here.
    struct sigaction ignore {};
    struct sigaction saved {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, &saved);
    bool written =
        ::write(descriptor, "\n", 1) == 1 && (::fsync(descriptor) == 0 || errno == EINVAL);
    int error = errno;
    ::sigaction(SIGXFSZ, &saved, nullptr);
    errno = error;
    return !written && (error == ENOSPC || error == EDQUOT);
}

Probe probeDirectory(const std::string& prefix) {
    if (prefix.size() + 6 >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return Probe::Failed;
    }
    std::string probe;
    errno = 0;
    int descriptor = temporaries::create(prefix, probe);
    if (descriptor >= 0) {
        bool full = takesNoByte(descriptor);
        int error = errno;
        ::close(descriptor);
        temporaries::remove(probe);
        errno = error;
        return full ? Probe::Failed : Probe::Taken;
    }
    return errno == EACCES || errno == EPERM || errno == EROFS ? Probe::Refused : Probe::Failed;
}

// Why a file system refused a new file, where it says more than that it could not be opened.
std::string fullFileSystem(const std::string& name, const std::string& directory, int error) {
    if (error == EDQUOT) return "Can not write file " + name + ": the disk quota is used up!";
    if (error != ENOSPC) return "";
    struct statvfs info {};
    bool noInode =
        ::statvfs(directory.c_str(), &info) == 0 && info.f_files > 0 && info.f_favail == 0;
    return "Can not write file " + name +
           (noInode ? ": its file system has no free inode left!"
                    : ": no space left on its file system!");
}

} // namespace

OutputPlan planOutput(const std::string& name) {
    OutputPlan plan;
    plan.name = name;
    std::string path = name;
    int descriptor = -1;
    // Each way out that leaves the plan not writable keeps the system's reason.
    if (!followLinks(path, descriptor, plan.refusal)) {
        if (plan.refusal.empty()) plan.cause = errno;
        return plan;
    }
    if (descriptor >= 0) {
        planDescriptor(plan, descriptor);
        return plan;
    }
    plan.target = canonicalName(path);
    if (plan.target.empty()) {
        plan.cause = errno;
        return plan;
    }
    std::string directory = directoryOf(plan.target), last = lastNameOf(plan.target);
    struct stat directoryInfo {};
    if (::stat(directory.c_str(), &directoryInfo) != 0) {
        plan.cause = errno;
        return plan;
    }
    plan.directoryDevice = directoryInfo.st_dev;
    plan.directoryInode = directoryInfo.st_ino;
    plan.exists = ::stat(plan.target.c_str(), &plan.info) == 0;

    long nameMax = ::pathconf(directory.c_str(), _PC_NAME_MAX);
    if (nameMax >= 0 && last.size() > size_t(nameMax)) {
        plan.cause = ENAMETOOLONG;
        return plan;
    }
    // A file the user may not write stays protected, as an open for writing would find.
    if (plan.exists && (S_ISDIR(plan.info.st_mode) || ::access(plan.target.c_str(), W_OK) != 0)) {
        plan.cause = S_ISDIR(plan.info.st_mode) ? EISDIR : errno;
        return plan;
    }

    plan.method = WriteMethod::InPlace;
    if (plan.exists && !S_ISREG(plan.info.st_mode)) { // a device, a pipe
        plan.writable = opensForWriting(plan);
        if (!plan.writable) plan.cause = errno;
        return plan;
    }
    if (plan.exists && flagsKeepFile(plan.target)) {
        plan.cause = EPERM; // as the open for writing would give
        return plan;
    }
    plan.writable = true;
    if (plan.exists && isMountPoint(plan.target, plan.info, directory, directoryInfo)) {
        plan.reason = "it is a mount point";
        return plan;
    }
    if (plan.exists && stickyKeepsFile(plan.info, directoryInfo)) {
        plan.reason = "it belongs to another user in a sticky directory";
        return plan;
    }
    // An append-only directory takes new names but lets none go: no temporary could take the
    // file's place, nor could the probe's be removed.
    if (hasKeepingFlags(directory, false)) {
        plan.reason = "its directory is append-only";
        plan.writable = plan.exists || ::access(directory.c_str(), W_OK | X_OK) == 0;
        if (!plan.writable) plan.cause = errno;
        return plan;
    }
    plan.temporaryPrefix = temporaryPrefixFor(directory, last, nameMax);
    const Probe probe = probeDirectory(plan.temporaryPrefix);
    const int error = errno;
    switch (probe) {
    case Probe::Taken:
        plan.method = WriteMethod::Replace;
        break;
    case Probe::Refused:
        plan.temporaryPrefix.clear();
        plan.reason = "its directory takes no new file";
        plan.writable = plan.exists;
        if (!plan.writable) plan.cause = error;
        break;
    case Probe::Failed:
        // Out of space, inodes or quota: a write in place could cut the earlier file short.
        plan.refusal = fullFileSystem(name, directory, error);
        // Those lines give the reason in words already.
        if (plan.refusal.empty()) plan.cause = error;
        plan.temporaryPrefix.clear();
        plan.writable = false;
        break;
    }
    return plan;
}

void refuseOutput(const OutputPlan& plan) {
    if (!plan.refusal.empty()) WriteBatch::fail(plan.refusal);
    WriteBatch::fail("Can not open file " + plan.name + "!", plan.cause);
}

std::vector<OutputPlan> planOutputs(const std::vector<std::string>& names) {
    std::vector<OutputPlan> plans;
    for (const std::string& name : names) plans.push_back(planOutput(name));
    return plans;
}

bool outputsMeet(const OutputPlan& first, const OutputPlan& second) {
    // Written one after the other into a stream or device, nothing is lost.
    if (first.method == WriteMethod::Descriptor && second.method == WriteMethod::Descriptor)
        return false;
    if (!first.isRegularFile() || !second.isRegularFile()) return false;
    if (first.method != WriteMethod::Descriptor && second.method != WriteMethod::Descriptor) {
        if (!first.target.empty() && first.target == second.target) return true;
        // Names kept as given: one last name in one directory.
        if (first.directoryInode != 0 && first.directoryDevice == second.directoryDevice &&
            first.directoryInode == second.directoryInode &&
            lastNameOf(first.target) == lastNameOf(second.target))
            return true;
    }
    return first.exists && second.exists && first.info.st_dev == second.info.st_dev &&
           first.info.st_ino == second.info.st_ino;
}

bool isSameFile(const std::string& first, const std::string& second) {
    struct stat a {
    }, b{};
    if (::stat(first.c_str(), &a) != 0 || ::stat(second.c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// ---------------------------------------------------------------------------------------------
// Replacing files together

namespace {

WriteBatch* openBatch = nullptr;

// Swaps the two names; false where the file system cannot.
bool exchangeFiles(const std::string& first, const std::string& second) {
    return ::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0;
}

// The new names last a crash once their directory is synced. A failure here cannot be undone,
// the files being in place already, so it goes unreported.
void syncDirectory(const std::string& directory) {
    int descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return;
    ::fsync(descriptor);
    ::close(descriptor);
}

// For a file of the batch that is not in its place: an earlier file there is left as it was.
std::string keptLine(const std::string& path, const std::string& target,
                     const std::string& temporary) {
    struct stat info {};
    const char* state =
        ::lstat(target.c_str(), &info) == 0 ? " is left as it was" : " was not written";
    return "File " + path + state + ": the new file is kept as " + temporary + "!";
}

} // namespace

WriteBatch::WriteBatch() : outer(openBatch) {
    joined = outer != nullptr;
    if (!joined) openBatch = this;
}

WriteBatch::~WriteBatch() {
    if (joined) return;
    discard();
    openBatch = nullptr;
}

WriteBatch* WriteBatch::current() { return openBatch; }

void WriteBatch::add(const std::string& temporary, const std::string& target,
                     const std::string& path) {
    entries.push_back({temporary, target, path});
    temporaries::keepOnSignals(temporary, keptLine(path, target, temporary));
}

void WriteBatch::discard() {
    for (const Entry& entry : entries)
        if (!entry.temporary.empty()) temporaries::remove(entry.temporary);
    entries.clear();
}

void WriteBatch::commit() {
    if (joined) return;
    // A signal between two renames would leave new files beside old ones and remove the old
    // copies the exchanged temporaries hold; it waits, and the error path below is covered too.
    RemovalSignalsBlocked blocked;
    // Nor does the budget end the run there: the exit would remove the old copies as well. What
    // the renames need is taken before the first, so none of them waits for an allocation.
    MemoryChecksHeld held;
    std::vector<Step> steps; // what each entry's replacement did, so a failure can undo it
    steps.reserve(entries.size());
    std::vector<std::string> directories;
    for (const Entry& entry : entries) {
        std::string directory = directoryOf(entry.target);
        if (std::find(directories.begin(), directories.end(), directory) == directories.end())
            directories.push_back(directory);
    }
    committing = true;
    for (const Entry& entry : entries) {
        struct stat info {};
        bool existed = ::lstat(entry.target.c_str(), &info) == 0;
        // Only a file is exchanged: a directory there would end up under the temporary's name.
        if (existed && S_ISREG(info.st_mode) && exchangeFiles(entry.temporary, entry.target)) {
            steps.push_back(Step::Exchanged); // the temporary's name now holds the old file
            continue;
        }
        if (std::rename(entry.temporary.c_str(), entry.target.c_str()) != 0) putBack(steps);
        temporaries::forget(entry.temporary);
        steps.push_back(existed ? Step::Replaced : Step::Created);
    }
    for (size_t n = 0; n < steps.size(); ++n)
        if (steps[n] == Step::Exchanged) temporaries::remove(entries[n].temporary);
    for (const std::string& directory : directories) syncDirectory(directory);
    committing = false;
    entries.clear();
}

std::vector<WriteBatch::Entry> WriteBatch::takeWaiting() {
    std::vector<Entry> taken;
    if (!openBatch) return taken;
    taken.swap(openBatch->entries);
    for (const Entry& entry : taken) temporaries::forget(entry.temporary);
    if (openBatch->committing) taken.clear();
    return taken;
}

void WriteBatch::writeLines(std::vector<std::string> lines, int cause,
                            const std::vector<Entry>& kept) {
    if (cause != 0) lines.insert(lines.begin() + 1, std::string(std::strerror(cause)) + "!");
    for (const Entry& entry : kept)
        lines.push_back(keptLine(entry.path, entry.target, entry.temporary));
    for (const std::string& line : lines) logError("%s", line.c_str());
}

void WriteBatch::fail(const std::string& line, int cause) {
    MemoryChecksHeld held; // nor does a measurement take the place of these lines
    writeLines({line}, cause, takeWaiting());
    std::exit(1);
}

// The entry after the steps taken could not take its place: the earlier ones go back where
// they can. No file is removed, a new one being as complete as an old one: a line for each
// file of the result says where its new content is kept, or what could not be put back. The
// failed rename's reason follows the first line.
void WriteBatch::putBack(const std::vector<Step>& steps) {
    const int cause = errno; // of the rename that failed
    const size_t failed = steps.size();
    std::vector<std::string> lines;
    for (size_t n = 0; n < entries.size(); ++n) {
        const Entry& entry = entries[n];
        const std::string notBack = "Can not put back file " + entry.path + ": ";
        std::string line;
        if (n == failed) {
            line = "Can not write file " + entry.path + ": the new file is kept as " +
                   entry.temporary + "!";
        } else if (n < failed) {
            switch (steps[n]) {
            case Step::Exchanged:
                if (!exchangeFiles(entry.temporary, entry.target))
                    line = notBack + "the earlier file is kept as " + entry.temporary + "!";
                break;
            case Step::Created:
                if (std::rename(entry.target.c_str(), entry.temporary.c_str()) != 0)
                    line = notBack + "the new file is in its place!";
                break;
            case Step::Replaced:
                line = notBack +
                       "its file system can not exchange two names, the new file is "
                       "in its place!";
                break;
            }
        }
        // Decided once the file is back: one created by the commit is then gone again.
        if (line.empty()) line = keptLine(entry.path, entry.target, entry.temporary);
        temporaries::forget(entry.temporary);
        lines.insert(n == failed ? lines.begin() : lines.end(), line); // the cause first
    }
    entries.clear();
    writeLines(lines, cause, {});
    std::exit(1);
}
