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

#include "format_test_support.h"
#include "formats/text_file.h"

namespace {

mode_t modeOf(const std::string& name) {
    struct stat info {};
    EXPECT_EQ(::stat(name.c_str(), &info), 0) << name;
    return info.st_mode;
}

void writeText(const std::string& name, const std::string& text) {
    TextWriter out;
    out.open(name);
    out.write(text);
    out.close();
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
        std::string message;
    } cases[] = {
        {"file size limit", true, name, "Can not write file " + name + "!"},
        {"missing directory", false, path("no/out"), "Can not open file " + path("no/out") + "!"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(writeWithSizeLimit(c.destination, text, c.limitSize ? 4096 : RLIM_INFINITY),
                    testing::ExitedWithCode(1), errorLine(c.message))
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
    for (const auto& n : names) EXPECT_EQ(canWriteFile(n.name), n.writable) << n.name;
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

// Sets or clears the immutable flag; false where the file system has none.
bool setImmutable(const std::string& name, bool immutable) {
    int descriptor = ::open(name.c_str(), O_RDONLY);
    if (descriptor < 0) return false;
    int flags = 0;
    bool done = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(descriptor);
    return done;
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

    // The second file fails: the first keeps its old content.
    auto failSecond = [] {
        WriteBatch batch;
        writeText(a, "newer a\n");
        writeWithSizeLimit(b, std::string(100000, 'x'), 4096);
    };
    EXPECT_EXIT(failSecond(), testing::ExitedWithCode(1),
                errorLine("Can not write file " + b + "!"));
    EXPECT_EQ(readFile("a"), "new a\n");
    EXPECT_EQ(listFiles(), files);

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
    EXPECT_EXIT(refuseSecond(), testing::ExitedWithCode(1),
                errorLine("Can not write file " + b + "!"));
    setImmutable(b, false);
    EXPECT_EQ(readFile("a"), "new a\n");
    EXPECT_EQ(readFile("b"), "new b\n");
    EXPECT_EQ(listFiles(), files);
}
