#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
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
