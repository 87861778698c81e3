#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include "format_test_support.h"
#include "formats/text_file.h"
#include "support/log.h"
#include "tests/file_flags.h"

// Faults the tests give the system calls of a commit and of the attribute copy; by default the
// calls do what libc would. Defined here, they take the place of libc's in this program.
namespace {
struct CallFaults {
    int exchangesBeforeFailure = -1; // that many exchanges succeed, every later one fails
    int exchangeError = EIO;         // their error; EINVAL: the file system cannot exchange
    std::string failingTarget;       // a rename or exchange onto this name fails with EIO
    int signalAtExchange = 0;        // raises this signal before the second exchange
    bool refuseAcl = false;          // the file system takes no ACL
    int exchanges = 0;
} faults;
} // namespace

extern "C" int renameat2(int fromDirectory, const char* from, int toDirectory, const char* to,
                         unsigned int flags) noexcept {
    if (flags & RENAME_EXCHANGE) {
        if (++faults.exchanges == 2 && faults.signalAtExchange) ::raise(faults.signalAtExchange);
        if (faults.exchangesBeforeFailure >= 0 &&
            faults.exchanges > faults.exchangesBeforeFailure) {
            errno = faults.exchangeError;
            return -1;
        }
    }
    if (to == faults.failingTarget) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_renameat2, fromDirectory, from, toDirectory, to, flags));
}

extern "C" int rename(const char* from, const char* to) noexcept {
    if (to == faults.failingTarget) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to));
}

extern "C" int fsetxattr(int descriptor, const char* name, const void* value, size_t size,
                         int flags) noexcept {
    if (faults.refuseAcl && std::string(name) == "system.posix_acl_access") {
        errno = EOPNOTSUPP;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fsetxattr, descriptor, name, value, size, flags));
}

namespace {

mode_t modeOf(const std::string& name) {
    struct stat info {};
    EXPECT_EQ(::stat(name.c_str(), &info), 0) << name;
    return info.st_mode;
}

void writeText(const OutputPlan& plan, const std::string& text) {
    TextWriter out;
    out.open(plan);
    out.write(text);
    out.close();
}

void writeText(const std::string& name, const std::string& text) {
    writeText(planOutput(name), text);
}

std::string escapedForRegex(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// The size signal is left as it is: the writer itself must keep it from ending the process.
void writeWithSizeLimit(const std::string& name, const std::string& text, rlim_t size) {
    rlimit limit{size, size};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    writeText(name, text);
}

} // namespace

class TextWriterTest : public FormatTest {
protected:
    std::vector<std::string> listFiles() const {
        std::vector<std::string> names;
        DIR* dir = ::opendir(directory.c_str());
        while (dirent* entry = ::readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(TextWriterTest, ReplacesAFileAndLeavesNothingBeside) {
    std::string name = writeFile("out", "old content, longer than the new\n");
    ::chmod(name.c_str(), 0604);
    writeText(name, "new\n");
    EXPECT_EQ(readFile("out"), "new\n");
    EXPECT_EQ(modeOf(name) & 07777, 0604u); // the file's permission bits are kept
    EXPECT_EQ(listFiles(), std::vector<std::string>{"out"});

    mode_t old = ::umask(027);
    writeText(path("fresh"), "x");
    ::umask(old);
    EXPECT_EQ(modeOf(path("fresh")) & 07777, 0640u); // a new file: the usual mode under the umask
}

TEST_F(TextWriterTest, ALinkGetsTheContentInTheFileItPointsTo) {
    std::string target = writeFile("target", "old\n");
    ::chmod(target.c_str(), 0640);
    ASSERT_EQ(::symlink("target", path("link").c_str()), 0);
    writeText(path("link"), "new\n");
    struct stat link {};
    ASSERT_EQ(::lstat(path("link").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(readFile("target"), "new\n");
    EXPECT_EQ(modeOf(target) & 07777, 0640u);
    EXPECT_EQ(listFiles(), (std::vector<std::string>{"link", "target"}));
}

TEST_F(TextWriterTest, DevicesAndPipesAreWrittenInPlace) {
    writeText("/dev/null", "nothing\n");
    EXPECT_TRUE(S_ISCHR(modeOf("/dev/null")));

    std::string fifo = path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK); // so the open for writing goes on
    ASSERT_GE(reader, 0);
    writeText(fifo, "through the pipe\n");
    char buffer[64] = {};
    ssize_t length = ::read(reader, buffer, sizeof buffer - 1);
    ::close(reader);
    ASSERT_GT(length, 0);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), "through the pipe\n");
    EXPECT_TRUE(S_ISFIFO(modeOf(fifo)));
    EXPECT_EQ(listFiles(), std::vector<std::string>{"pipe"});
}

TEST_F(TextWriterTest, AFailedWriteLeavesTheOldFile) {
    static std::string name, text;
    name = writeFile("out", "the complete old file\n");
    text = std::string(100000, 'x');
    struct Case {
        const char* what;
        bool limitSize;
        std::string destination;
        std::string message, cause;
    } cases[] = {
        {"file size limit", true, name, "Can not write file " + name + "!", "File too large"},
        {"missing directory", false, path("no/out"), "Can not open file " + path("no/out") + "!",
         "No such file or directory"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(writeWithSizeLimit(c.destination, text, c.limitSize ? 4096 : RLIM_INFINITY),
                    testing::ExitedWithCode(1), errorLine(c.message, c.cause))
            << c.what;
        EXPECT_EQ(readFile("out"), "the complete old file\n") << c.what;
        EXPECT_EQ(listFiles(), std::vector<std::string>{"out"}) << c.what;
    }
}

TEST_F(TextWriterTest, SameFileAndWritableChecks) {
    std::string a = writeFile("a", "a"), b = writeFile("b", "b");
    ASSERT_EQ(::symlink("a", path("to-a").c_str()), 0);
    ASSERT_EQ(::link(a.c_str(), path("hard-a").c_str()), 0);
    ASSERT_EQ(::mkdir(path("dir").c_str(), 0700), 0);
    struct {
        std::string first, second;
        bool same;
    } pairs[] = {
        {a, a, true},  {a, path("to-a"), true},  {path("hard-a"), a, true},
        {a, b, false}, {a, path("none"), false}, {path("none"), path("none"), false},
    };
    for (const auto& p : pairs)
        EXPECT_EQ(isSameFile(p.first, p.second), p.same) << p.first << " " << p.second;

    struct {
        std::string name;
        bool writable;
    } names[] = {
        {a, true},           {path("new"), true},  {path("to-a"), true},
        {"/dev/null", true}, {path("dir"), false}, {path("no/new"), false},
    };
    for (const auto& n : names) EXPECT_EQ(planOutput(n.name).writable, n.writable) << n.name;
    // The probe leaves nothing behind.
    EXPECT_EQ(listFiles(), (std::vector<std::string>{"a", "b", "dir", "hard-a", "to-a"}));
}

namespace {

std::string canonical(const std::string& name) {
    char* real = ::realpath(name.c_str(), nullptr);
    std::string text = real ? real : "";
    std::free(real);
    return text;
}

bool setImmutable(const std::string& name, bool immutable) {
    return setFileFlag(name, FS_IMMUTABLE_FL, immutable);
}

} // namespace

TEST_F(TextWriterTest, PlansHowEachOutputIsWritten) {
    writeFile("a", "a");
    ASSERT_EQ(::mkdir(path("sub").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("a", path("to-a").c_str()), 0);
    ASSERT_EQ(::symlink("sub/new", path("dangling").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/stdout", path("to-stdout").c_str()), 0);
    const std::string real = canonical(directory);
    const std::string longest(255, 'n'), tooLong(256, 'n');
    using M = WriteMethod;
    struct Case {
        std::string name;
        bool writable;
        M method;
        std::string target; // empty: not checked
        int descriptor;
    } cases[] = {
        {path("new"), true, M::Replace, real + "/new", -1},
        {path("sub/../a"), true, M::Replace, real + "/a", -1},
        {path("to-a"), true, M::Replace, real + "/a", -1},
        {path("dangling"), true, M::Replace, real + "/sub/new", -1}, // the link's target is made
        {"/dev/null", true, M::InPlace, "/dev/null", -1},
        {"/dev/stdout", true, M::Descriptor, "", 1},
        {"/proc/self/fd/2", true, M::Descriptor, "", 2},
        {path("to-stdout"), true, M::Descriptor, "", 1},
        {"/dev/fd/987", false, M::Descriptor, "", 987}, // not open
        {path(longest), true, M::Replace, real + "/" + longest, -1},
        {path(tooLong), false, M::Replace, "", -1},
        {path("sub"), false, M::Replace, "", -1},
        {path("none/new"), false, M::Replace, "", -1},
    };
    for (const Case& c : cases) {
        OutputPlan plan = planOutput(c.name);
        const std::string what = c.name.substr(0, 80);
        EXPECT_EQ(plan.writable, c.writable) << what;
        if (!c.writable) continue;
        EXPECT_EQ(plan.method, c.method) << what;
        if (!c.target.empty()) {
            EXPECT_EQ(plan.target, c.target) << what;
        }
        EXPECT_EQ(plan.descriptor, c.descriptor) << what;
    }
    // A temporary name always fits beside the longest name.
    EXPECT_EQ(planOutput(path(longest)).temporaryPrefix, real + "/.varnel.tmp-");
    writeText(path(longest), "x");
    EXPECT_EQ(readFile(longest), "x");
    EXPECT_EQ(listFiles(),
              (std::vector<std::string>{"a", "dangling", longest, "sub", "to-a", "to-stdout"}));
}

TEST_F(TextWriterTest, OutputsMeetWhereOneWouldOverwriteTheOther) {
    writeFile("a", "a");
    writeFile("b", "b");
    ASSERT_EQ(::link(path("a").c_str(), path("hard-a").c_str()), 0);
    ASSERT_EQ(::symlink("later", path("to-later").c_str()), 0);
    ASSERT_EQ(::mkdir(path("sub").c_str(), 0700), 0);
    struct {
        std::string first, second;
        bool meet;
    } pairs[] = {
        {path("new"), path("./new"), true},
        {path("new"), path("sub/../new"), true},
        {path("to-later"), path("later"), true}, // neither exists yet
        {path("hard-a"), path("a"), true},
        {path("a"), path("b"), false},
        {path("new"), path("sub/new"), false},
        {"/dev/null", "/dev/null", false},     // written one after the other, nothing lost
        {"/dev/stdout", "/dev/stdout", false}, // likewise
    };
    for (const auto& p : pairs)
        EXPECT_EQ(outputsMeet(planOutput(p.first), planOutput(p.second)), p.meet)
            << p.first << " " << p.second;
}

TEST_F(TextWriterTest, ABatchReplacesNothingUntilAllAreComplete) {
    static std::string a, b;
    a = writeFile("a", "old a\n");
    b = writeFile("b", "old b\n");
    const std::vector<std::string> files = {"a", "b"};
    {
        WriteBatch batch;
        writeText(a, "new a\n");
        writeText(b, "new b\n");
        EXPECT_EQ(readFile("a"), "old a\n");
        batch.commit();
    }
    EXPECT_EQ(readFile("a"), "new a\n");
    EXPECT_EQ(readFile("b"), "new b\n");
    EXPECT_EQ(listFiles(), files);

    // The second file fails: the first keeps its old content, and its complete new one stays
    // under the name the second line gives.
    auto failSecond = [] {
        WriteBatch batch;
        writeText(a, "newer a\n");
        writeWithSizeLimit(b, std::string(100000, 'x'), 4096);
    };
    EXPECT_EXIT(failSecond(), testing::ExitedWithCode(1),
                errorLineKeeping("Can not write file " + b + "!", a, "File too large"));
    EXPECT_EQ(readFile("a"), "new a\n");
    std::vector<std::string> left = listFiles();
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left[1].substr(0, 6), "a.tmp-");
    EXPECT_EQ(readFile(left[1]), "newer a\n");
    std::remove(path(left[1]).c_str());

    // The second rename is refused: the first file is put back.
    std::string probe = writeFile("probe", "");
    bool canLock = setImmutable(probe, true) && setImmutable(probe, false);
    std::remove(probe.c_str());
    if (!canLock) GTEST_SKIP() << "no immutable files here to refuse a rename";
    auto refuseSecond = [] {
        WriteBatch batch;
        writeText(a, "newer a\n");
        writeText(b, "newer b\n");
        setImmutable(b, true);
        batch.commit();
    };
    // Both new files stay beside, under the names the error lines give.
    EXPECT_EXIT(refuseSecond(), testing::ExitedWithCode(1),
                "^ERROR: Can not write file " + escapedForRegex(b) + ": the new file is kept as ");
    setImmutable(b, false);
    EXPECT_EQ(readFile("a"), "new a\n");
    EXPECT_EQ(readFile("b"), "new b\n");
    EXPECT_EQ(listFiles().size(), 4u);
}

namespace {

// Where the file system exchanges two names, as a commit does.
bool canExchange(const std::string& first, const std::string& second) {
    return ::syscall(SYS_renameat2, AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(),
                     RENAME_EXCHANGE) == 0 &&
           ::syscall(SYS_renameat2, AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(),
                     RENAME_EXCHANGE) == 0;
}

using AttributeMap = std::map<std::string, std::string>;
using Files = std::map<std::string, std::string>; // name, content

AttributeMap attributesOf(const std::string& name) {
    AttributeMap attributes;
    std::vector<char> names(65536);
    ssize_t size = ::llistxattr(name.c_str(), names.data(), names.size());
    for (ssize_t at = 0; at < size; at += ssize_t(std::strlen(&names[size_t(at)])) + 1) {
        const char* attribute = &names[size_t(at)];
        std::vector<char> value(65536);
        ssize_t length = ::lgetxattr(name.c_str(), attribute, value.data(), value.size());
        if (length >= 0) attributes[attribute] = std::string(value.data(), size_t(length));
    }
    return attributes;
}

// The faults a test set are gone when it ends, however it ends.
struct FaultsCleared {
    ~FaultsCleared() { faults = CallFaults(); }
};

} // namespace

// A signal that ends the program while a batch is open keeps its complete files, each named in
// the line a failed write gives (at --debug 1 and up), and removes the one being written.
TEST_F(TextWriterTest, ASignalKeepsTheCompleteFilesOfTheBatch) {
    static std::string a, b;
    a = writeFile("a", "old a\n");
    b = path("b");
    static int level;
    static const auto signalled = [] {
        temporaries::removeOnSignals();
        setDebugLevel(level);
        WriteBatch batch;
        writeText(a, "new a\n");
        TextWriter unfinished;
        unfinished.open(planOutput(b));
        unfinished.write(std::string(100000, 'b'));
        std::raise(SIGUSR1);
        std::exit(0);
    };
    for (int debug : {1, 0}) {
        level = debug;
        EXPECT_EXIT(signalled(), testing::KilledBySignal(SIGUSR1),
                    debug > 0 ? errorLineKeeping("", a) : "^$");
        EXPECT_EQ(readFile("a"), "old a\n");
        std::vector<std::string> left = listFiles();
        ASSERT_EQ(left.size(), 2u) << debug; // nothing of b
        EXPECT_EQ(left[1].substr(0, 6), "a.tmp-");
        EXPECT_EQ(readFile(left[1]), "new a\n");
        std::remove(path(left[1]).c_str());
    }
}

TEST_F(TextWriterTest, ACommitIsNeverLeftHalfDone) {
    static std::string a, b;
    a = writeFile("a", "old a\n");
    b = writeFile("b", "old b\n");
    if (!canExchange(a, b)) GTEST_SKIP() << "no exchange of two names here";
    static const auto commitBoth = [] {
        WriteBatch batch;
        writeText(a, "new a\n");
        writeText(b, "new b\n");
        batch.commit();
        std::exit(0);
    };

    // A signal between the two replacements waits until both are done, then takes its effect.
    auto signalled = [] {
        temporaries::removeOnSignals();
        faults = CallFaults();
        faults.signalAtExchange = SIGTERM;
        commitBoth();
    };
    EXPECT_EXIT(signalled(), testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(readFile("a"), "new a\n");
    EXPECT_EQ(readFile("b"), "new b\n");
    EXPECT_EQ(listFiles(), (std::vector<std::string>{"a", "b"}));

    // The second file cannot take its place: the first goes back where it can, and no file of
    // either result is removed. In the lines "@x" stands for the temporary of x.
    struct Case {
        const char* what;
        bool firstExisted;
        int exchangesBeforeFailure, exchangeError;
        std::string line; // after the one for b
        Files files;      // a temporary named by what comes before its unique part
    };
    const std::string kept = ": the new file is kept as ";
    const std::vector<Case> cases = {
        {"put back",
         true,
         -1,
         EIO,
         "File " + a + " is left as it was" + kept + "@a!",
         {{"a", "old a\n"}, {"a.tmp-", "new a\n"}, {"b", "old b\n"}, {"b.tmp-", "new b\n"}}},
        {"created, put back",
         false,
         -1,
         EIO,
         "File " + a + " was not written" + kept + "@a!",
         {{"a.tmp-", "new a\n"}, {"b", "old b\n"}, {"b.tmp-", "new b\n"}}},
        {"no way back",
         true,
         1,
         EIO,
         "Can not put back file " + a + ": the earlier file is kept as @a!",
         {{"a", "new a\n"}, {"a.tmp-", "old a\n"}, {"b", "old b\n"}, {"b.tmp-", "new b\n"}}},
        {"no exchange",
         true,
         0,
         EINVAL,
         "Can not put back file " + a +
             ": its file system can not exchange two names, the new file is in its place!",
         {{"a", "new a\n"}, {"b", "old b\n"}, {"b.tmp-", "new b\n"}}},
    };
    const std::string real = canonical(directory);
    auto linePattern = [&real](const std::string& line) {
        std::string pattern = "ERROR: ";
        for (size_t at = 0; at < line.size(); ++at)
            pattern += line[at] == '@'
                           ? escapedForRegex(real + "/" + line[++at]) + "\\.tmp-[A-Za-z0-9]{6}"
                           : escapedForRegex(line.substr(at, 1));
        return pattern + "\n";
    };
    for (const Case& c : cases) {
        for (const std::string& name : listFiles()) std::remove(path(name).c_str());
        if (c.firstExisted) writeFile("a", "old a\n");
        writeFile("b", "old b\n");
        auto failSecond = [&c] {
            faults = CallFaults();
            faults.exchangesBeforeFailure = c.exchangesBeforeFailure;
            faults.exchangeError = c.exchangeError;
            faults.failingTarget = canonical(b);
            commitBoth();
        };
        EXPECT_EXIT(failSecond(), testing::ExitedWithCode(1),
                    "^" + linePattern("Can not write file " + b + kept + "@b!") +
                        linePattern("Input/output error!") + linePattern(c.line) + "$")
            << c.what;
        Files files;
        for (const std::string& name : listFiles())
            files[name.substr(0, name.size() - (name.find(".tmp-") != std::string::npos ? 6 : 0))] =
                readFile(name);
        EXPECT_EQ(files, c.files) << c.what;
    }
}

TEST_F(TextWriterTest, AClosedPipeIsAFailedWrite) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]); // no reader: the first write meets a closed pipe
    static std::string name;
    name = "/dev/fd/" + std::to_string(ends[1]);
    EXPECT_EXIT(writeText(name, "data\n"), testing::ExitedWithCode(1),
                errorLine("Can not write file " + name + "!", "Broken pipe"));
    ::close(ends[1]);
}

TEST_F(TextWriterTest, AReplacementKeepsTheOldFilesAttributes) {
    FaultsCleared cleared;
    const std::string name = writeFile("out", "old\n");
    if (std::system(("setfacl -m u:65534:r '" + name + "' 2> /dev/null").c_str()) != 0)
        GTEST_SKIP() << "needs setfacl (package acl) and a file system with ACLs";
    bool userAttributes = ::setxattr(name.c_str(), "user.origin", "kept", 4, 0) == 0;
    struct Case {
        const char* acl;
        mode_t narrowed; // the mode where the ACL cannot be copied
    };
    const std::vector<Case> cases = {
        {"u::rw-,u:65534:rw-,g::r--,m::rw-,o::---", 0640}, // the mask is wider than the group
        {"u::rw-,u:65534:---,g::rw-,m::rw-,o::r--", 0600}, // a named user has no rights
        {"u::rw-,g::r--,g:65534:rwx,m::rwx,o::r--", 0644}, // a named group has more
        {"u::rwx,u:65534:rwx,g::rwx,m::r-x,o::r--", 0754}, // the mask is narrower than all
    };
    for (const Case& c : cases) {
        for (bool refused : {false, true}) {
            const std::string what = std::string(c.acl) + (refused ? ", refused" : "");
            ASSERT_EQ(
                std::system(("setfacl --set " + std::string(c.acl) + " '" + name + "'").c_str()),
                0);
            const AttributeMap before = attributesOf(name);
            ASSERT_EQ(before.count("system.posix_acl_access"), 1u) << what;
            EXPECT_EQ(before.count("user.origin"), userAttributes ? 1u : 0u) << what;
            const mode_t oldMode = modeOf(name) & 07777;
            faults.refuseAcl = refused;
            writeText(name, "new\n");
            faults.refuseAcl = false;
            EXPECT_EQ(readFile("out"), "new\n") << what;
            AttributeMap expected = before;
            if (refused) expected.erase("system.posix_acl_access");
            EXPECT_EQ(attributesOf(name), expected) << what;
            EXPECT_EQ(modeOf(name) & 07777, refused ? c.narrowed : oldMode) << what;
            EXPECT_EQ(listFiles(), std::vector<std::string>{"out"}) << what;
        }
    }

    // An ACL the directory passes on to new files is not given to a file that had none.
    ASSERT_EQ(::mkdir(path("shared").c_str(), 0755), 0);
    const std::string inShared = writeFile("shared/out", "old\n");
    ASSERT_EQ(std::system(("setfacl -d -m u:65534:rwx '" + path("shared") + "' && setfacl -b '" +
                           inShared + "'")
                              .c_str()),
              0);
    ::chmod(inShared.c_str(), 0640);
    writeText(inShared, "new\n");
    EXPECT_EQ(attributesOf(inShared).count("system.posix_acl_access"), 0u);
    EXPECT_EQ(modeOf(inShared) & 07777, 0640u);

    // A file that did not exist gets what the directory passes on, as one the user creates:
    // here no rights for the others, whatever the umask gives.
    ASSERT_EQ(std::system(("setfacl -d -m o::- '" + path("shared") + "'").c_str()), 0);
    const std::string created = path("shared/created"), written = path("shared/new");
    ::close(::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
    writeText(written, "new\n");
    EXPECT_EQ(attributesOf(written), attributesOf(created));
    EXPECT_EQ(modeOf(written), modeOf(created));
}

TEST_F(TextWriterTest, AWriterCarriesOutTheCheckedPlan) {
    FaultsCleared cleared;
    static std::string name;
    name = writeFile("out", "old\n");
    const OutputPlan plan = planOutput(name);
    ASSERT_EQ(plan.method, WriteMethod::Replace);
    // Then, while the work runs, the directory stops taking new files.
    struct Restored {
        std::string directory;
        bool immutable;
        ~Restored() {
            if (immutable) setImmutable(directory, false);
            ::chmod(directory.c_str(), 0700);
        }
    } restored{directory, setImmutable(directory, true)};
    if (!restored.immutable) {
        if (::geteuid() == 0) GTEST_SKIP() << "no immutable directory here, and root writes in any";
        ASSERT_EQ(::chmod(directory.c_str(), 0555), 0);
    }
    // Planned again, the file would be written in place, unprotected; the checked plan stops,
    // with the reason the temporary's open met.
    EXPECT_EXIT(writeText(plan, "new\n"), testing::ExitedWithCode(1),
                errorLine("Can not open file " + name + "!",
                          restored.immutable ? "Operation not permitted" : "Permission denied"));
    EXPECT_EQ(readFile("out"), "old\n");
    EXPECT_EQ(listFiles(), std::vector<std::string>{"out"});
}

// A checked write in place meets the file as the work left it: removed, it gets the result all
// the same; replaced by a link (its owner may do that in a sticky directory), the link is not
// followed.
TEST_F(TextWriterTest, AWriteInPlaceMeetsItsFileAsItIsNow) {
    FaultsCleared cleared;
    const std::string elsewhere = writeFile("elsewhere", "another file\n");
    struct Case {
        const char* change; // what happens to the file while the work runs
        bool written;
    };
    for (const Case& c : {Case{"removed", true}, Case{"a link", false}}) {
        const std::string name = writeFile("out", "old\n");
        OutputPlan plan = planOutput(name);
        ASSERT_TRUE(plan.exists);
        plan.method = WriteMethod::InPlace; // as for another user's file in a sticky directory
        ASSERT_EQ(std::remove(name.c_str()), 0);
        if (c.written) {
            writeText(plan, "new\n");
            EXPECT_EQ(readFile("out"), "new\n") << c.change;
        } else {
            ASSERT_EQ(::symlink(elsewhere.c_str(), name.c_str()), 0);
            EXPECT_EXIT(
                writeText(plan, "new\n"), testing::ExitedWithCode(1),
                errorLine("Can not open file " + name + "!", "Too many levels of symbolic links"))
                << c.change;
        }
        EXPECT_EQ(readFile("elsewhere"), "another file\n") << c.change;
        std::remove(name.c_str());
    }
}
