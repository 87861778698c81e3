// Where each output goes is decided before the work, and a file that could only fail after it
// stops the run before it.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/app/cli_fixture.h"
#include "tests/file_flags.h"

namespace {

using Lines = std::vector<std::string>;

bool isRoot() { return ::geteuid() == 0; }

// Unmounts at the end of the scope, in the reverse order of the mounts.
struct Mounts {
    std::vector<std::string> points;
    bool mount(const std::string& source, const std::string& point, const char* type,
               const std::string& options) {
        if (::mount(source.c_str(), point.c_str(), type, 0, options.c_str()) != 0) return false;
        points.push_back(point);
        return true;
    }
    ~Mounts() {
        for (size_t n = points.size(); n-- > 0;) ::umount(points[n].c_str());
    }
};

bool setAppendOnly(const std::string& name, bool on) { return setFileFlag(name, FS_APPEND_FL, on); }

class OutputPlanTest : public CliTest {
protected:
    // The data the HPM writer makes of SmallPhase.
    std::string convertedSmallPhase() {
        writeFile("reference.phase", SmallPhase);
        EXPECT_EQ(run("--nologo -t HPM reference.phase reference.hpm").exitCode, 0);
        std::string data = readFile("reference.hpm");
        std::remove((workDir + "/reference.phase").c_str());
        std::remove((workDir + "/reference.hpm").c_str());
        return data;
    }

    // As expectStoppedBeforeTheWork, with a command (setsid) in front of the binary.
    void expectStoppedUnder(const std::string& prefix, const std::string& args,
                            const std::string& error) const {
        const Files before = snapshot();
        CliResult result = runCaptured("cd '" + workDir + "' && " + prefix + " '" + VARNEL_BINARY +
                                           "' --nologo " + args,
                                       workDir + "/../out", workDir + "/../err");
        EXPECT_EQ(result.exitCode, 1) << args;
        EXPECT_EQ(result.err, error) << args;
        EXPECT_EQ(result.out.find("Running Varnel engine"), std::string::npos) << args;
        EXPECT_EQ(snapshot(), before) << args;
    }
};

TEST_F(OutputPlanTest, EverySpellingOfADescriptorNameWritesThroughIt) {
    writeFile("s.phase", SmallPhase);
    const std::string data = convertedSmallPhase();
    ASSERT_EQ(::mkdir((workDir + "/fd").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("/dev/fd//1", (workDir + "/to-fd").c_str()), 0);
    ASSERT_EQ(::symlink("/proc/self/./fd/1", (workDir + "/to-self").c_str()), 0);
    struct Case {
        std::string output;
        const char* file; // a plain file that takes the data instead, or empty
    };
    const std::vector<Case> cases = {
        {"/dev/fd//1", ""},
        {"/dev/fd/./1", ""},
        {"/proc/thread-self/fd/1", ""},
        {"/proc/self/./fd/1", ""},
        {"/proc/self/fd/01", ""},
        {"to-fd", ""},
        {"to-self", ""},
        // Named like a descriptor, but its directory is an ordinary one.
        {"fd/1", "fd/1"},
    };
    for (const Case& c : cases) {
        writeFile("log", "earlier\n");
        // Braced, so the log's redirection wins over the capture's.
        CliResult result =
            runCaptured("{ cd '" + workDir + "' && { '" + VARNEL_BINARY +
                            "' --nologo -t HPM s.phase " + c.output + "; echo after; } >> log; }",
                        workDir + "/../out", workDir + "/../err");
        EXPECT_EQ(result.exitCode, 0) << c.output << result.err;
        std::string expected = "earlier\n" + SmallPhaseConsole + (*c.file ? "" : data) + "after\n";
        EXPECT_EQ(readFile("log"), expected) << c.output;
        if (*c.file) {
            EXPECT_EQ(readFile(c.file), data) << c.output;
        }
    }
    EXPECT_EQ(listFiles(), (Lines{"fd", "log", "s.phase", "to-fd", "to-self"}));
}

// The rule holds whatever the system's own setting for links in shared directories says.
TEST_F(OutputPlanTest, LinksInStickyDirectoriesAreFollowedOnlyWhereTheSystemWould) {
    if (!isRoot()) GTEST_SKIP() << "needs root to give links and directories to another user";
    writeFile("s.phase", SmallPhase);
    const std::string data = convertedSmallPhase();
    const uid_t other = 65534;
    struct Case {
        mode_t directoryMode;
        uid_t directoryOwner, linkOwner;
        std::string args;  // the directory is d
        std::string error; // empty: the link is followed and its file gets the result
    };
    const std::vector<Case> cases = {
        {01777, 0, other, "-t HPM s.phase d/x",
         "ERROR: Can not follow the link d/x: it belongs to another user in a sticky "
         "directory!\n"},
        {01777, 0, other, "-d 3 d/s.phase",
         "ERROR: Can not follow the link d/s.phase.reconstructed: it belongs to another user in "
         "a sticky directory!\n"},
        // A link of the run's own that leads to another user's link there.
        {01777, 0, other, "-t HPM s.phase chain",
         "ERROR: Can not follow the link ./d/x: it belongs to another user in a sticky "
         "directory!\n"},
        // A link on the way to the file, not at its end.
        {01777, 0, other, "-t HPM s.phase d/up/victim",
         "ERROR: Can not follow the link d/up: it belongs to another user in a sticky "
         "directory!\n"},
        {01777, 0, other, "-t HPM s.phase chain-up",
         "ERROR: Can not follow the link d/up: it belongs to another user in a sticky "
         "directory!\n"},
        {01777, other, other, "-t HPM s.phase d/up/victim", ""},
        {01777, other, other, "-t HPM s.phase d/x", ""}, // the directory's owner made it
        {01777, 0, 0, "-t HPM s.phase d/x", ""},         // the follower's own link
        {00777, 0, other, "-t HPM s.phase d/x", ""},     // not sticky
        {01775, 0, other, "-t HPM s.phase d/x", ""},     // sticky, but not writable by all
    };
    for (const Case& c : cases) {
        for (const char* name : {"d/x", "d/up", "d/victim", "d/s.phase", "d/s.phase.reconstructed",
                                 "chain", "chain-up"})
            std::remove((workDir + "/" + name).c_str());
        ::rmdir((workDir + "/d").c_str());
        const std::string d = workDir + "/d";
        ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
        writeFiles({{"d/victim", "a file of root\n"}, {"d/s.phase", SmallPhase}});
        ASSERT_EQ(::symlink("victim", (d + "/x").c_str()), 0);
        ASSERT_EQ(::symlink("victim", (d + "/s.phase.reconstructed").c_str()), 0);
        ASSERT_EQ(::symlink(".", (d + "/up").c_str()), 0);
        ASSERT_EQ(::symlink("d/x", (workDir + "/chain").c_str()), 0);
        ASSERT_EQ(::symlink("d/up/victim", (workDir + "/chain-up").c_str()), 0);
        for (const char* link : {"/x", "/up", "/s.phase.reconstructed"})
            ASSERT_EQ(::lchown((d + link).c_str(), c.linkOwner, c.linkOwner), 0);
        ASSERT_EQ(::chown(d.c_str(), c.directoryOwner, c.directoryOwner), 0);
        ASSERT_EQ(::chmod(d.c_str(), c.directoryMode), 0);
        if (!c.error.empty()) {
            expectStoppedBeforeTheWork(c.args, c.error, c.args);
            continue;
        }
        CliResult result = run("--nologo " + c.args);
        EXPECT_EQ(result.exitCode, 0) << c.args << result.err;
        EXPECT_EQ(readFile("d/victim"), data) << c.args;
    }
}

// A probe that finds no room is no reason to write in place: the earlier file stays whole.
TEST_F(OutputPlanTest, AFullFileSystemStopsBeforeTheWork) {
    const std::string full = workDir + "/full";
    ASSERT_EQ(::mkdir(full.c_str(), 0755), 0);
    Mounts mounts;
    if (!mounts.mount("varnel-full", full, "tmpfs", "size=64k,nr_inodes=8"))
        GTEST_SKIP() << "no tmpfs mount here: " << std::strerror(errno);
    writeFiles({{"full/s.phase", SmallPhase},
                {"full/s.phase.reconstructed", "an earlier result\n"},
                {"full/out.hpm", "an earlier file\n"}});
    // Every inode and every page taken.
    for (int n = 0;; ++n) {
        int descriptor = ::open((full + "/inode" + std::to_string(n)).c_str(),
                                O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (descriptor < 0) break;
        ::close(descriptor);
    }
    {
        std::ofstream filler(full + "/inode0", std::ios::binary);
        const std::string block(4096, 'x');
        for (int n = 0; n < 64 && filler; ++n) filler << block << std::flush;
    }
    const std::string noInode = ": its file system has no free inode left!\n";
    struct Case {
        std::string args, error;
    };
    const std::vector<Case> cases = {
        {"-t HPM full/s.phase full/out.hpm", "ERROR: Can not write file full/out.hpm" + noInode},
        {"-t HPM full/s.phase full/new.hpm", "ERROR: Can not write file full/new.hpm" + noInode},
        {"-t PHASE full/s.phase full/s.phase", "ERROR: Can not write file full/s.phase" + noInode},
        {"-d 3 full/s.phase", "ERROR: Can not write file full/s.phase.reconstructed" + noInode},
    };
    for (const Case& c : cases) expectStoppedBeforeTheWork(c.args, c.error, c.args);

    // With inodes free but no block, the empty probe is taken, yet no byte could be written:
    // stopped before the work too (root has no blocks kept for it on a tmpfs).
    std::remove((full + "/inode1").c_str());
    std::remove((full + "/inode2").c_str());
    const std::string noSpace = ": no space left on its file system!\n";
    for (const Case& c : cases) {
        const std::string name = c.error.substr(0, c.error.find(": its file system"));
        expectStoppedBeforeTheWork(c.args, name + noSpace, c.args);
    }
}

// The blocks an ext4 keeps for root are room for root, not for another user: only the user whose
// write would surely fail is stopped before the work.
TEST_F(OutputPlanTest, BlocksKeptForRootAreRoomOnlyForRoot) {
    if (!isRoot()) GTEST_SKIP() << "needs root";
    const std::string disk = workDir + "/disk", image = workDir + "/../disk.img";
    ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
    auto shell = [this](const std::string& command) {
        return runCaptured("cd '" + workDir + "' && " + command, workDir + "/../shell.out",
                           workDir + "/../shell.err");
    };
    Mounts mounts;
    if (shell("truncate -s 8M '" + image + "' && mkfs.ext4 -q -m 10 '" + image +
              "' && mount -o loop '" + image + "' disk")
            .exitCode != 0)
        GTEST_SKIP() << "no ext4 on a loop device here";
    mounts.points.push_back(disk);
    for (const std::string& directory : {workDir + "/..", workDir}) // open to the other user
        ASSERT_EQ(::chmod(directory.c_str(), 0755), 0);
    const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    // Every block free for users taken by another user; the ones kept for root stay free.
    ASSERT_EQ(shell("chmod 1777 disk && " + nobody + "sh -c 'dd if=/dev/zero of=disk/fill bs=4k; " +
                    "dd if=/dev/zero of=disk/rest bs=1k; sync' 2> /dev/null; df disk")
                  .exitCode,
              0);
    writeFile("disk/s.phase", SmallPhase);
    ASSERT_EQ(::chmod((disk + "/s.phase").c_str(), 0644), 0);
    expectStoppedUnder(nobody, "-d 3 -i 0 disk/s.phase",
                       "ERROR: Can not write file disk/s.phase.reconstructed: no space left on "
                       "its file system!\n");
    CliResult result = run("--nologo -d 3 -i 0 disk/s.phase");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(fileExists("disk/s.phase.reconstructed"));
}

// A write that fails says why, after the line that names the file; a complete file of the
// result that had no earlier file is said to be not written, not left as it was.
TEST_F(OutputPlanTest, AFailedWriteNamesItsCause) {
    const std::string full = workDir + "/full";
    ASSERT_EQ(::mkdir(full.c_str(), 0755), 0);
    Mounts mounts;
    if (!mounts.mount("varnel-full", full, "tmpfs", "size=64k"))
        GTEST_SKIP() << "no tmpfs mount here: " << std::strerror(errno);
    const std::string example = exampleFile("example.phase"); // 2 pages
    writeFiles({{"example.phase", example},
                {"full/e.phase", example},
                {"full/out.hpm", "an earlier file\n"}});
    // Every page taken, then one given back: less room than the data takes (2 pages).
    {
        std::ofstream filler(full + "/filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler << block << std::flush) {}
    }
    struct stat filled {};
    ASSERT_EQ(::stat((full + "/filler").c_str(), &filled), 0);
    const off_t pages = filled.st_size / 4096;
    ASSERT_EQ(::truncate((full + "/filler").c_str(), (pages - 1) * 4096), 0);

    const std::string noSpace = "ERROR: No space left on device!\n";
    struct Case {
        std::string args, error;
    };
    const std::vector<Case> cases = {
        {"-t HPM example.phase full/out.hpm", "ERROR: Can not write file full/out.hpm!\n"},
        {"-t HPM example.phase full/new.hpm", "ERROR: Can not write file full/new.hpm!\n"},
    };
    const Files before = snapshot();
    for (const Case& c : cases) {
        CliResult result = run("--nologo " + c.args);
        EXPECT_EQ(result.exitCode, 1) << c.args;
        EXPECT_EQ(result.err, c.error + noSpace) << c.args;
        EXPECT_EQ(snapshot(), before) << c.args;
    }

    // Room for the reconstructed data; its table goes into /dev/full, where every write fails
    // for want of room (one too big for the file system is not started at all). The complete
    // new .reconstructed stays under the name the last line gives, as a run on disk writes it.
    ASSERT_EQ(::truncate((full + "/filler").c_str(), (pages - 2) * 4096), 0);
    ASSERT_EQ(::symlink("/dev/full", (full + "/e.phase.patterns").c_str()), 0);
    ASSERT_EQ(run("--nologo -d 3 -i 0 example.phase").exitCode, 0);
    // Stopped after the work, with the engine's pools in use: no leak report of a sanitizer build.
    CliResult result =
        runCaptured("cd '" + workDir + "' && ASAN_OPTIONS=detect_leaks=0 '" + VARNEL_BINARY +
                        "' --nologo -d 3 -i 0 --output-patterns 1 full/e.phase",
                    workDir + "/../out", workDir + "/../err");
    EXPECT_EQ(result.exitCode, 1);
    const Lines lines = splitLines(result.err);
    ASSERT_EQ(lines.size(), 3u) << result.err;
    EXPECT_EQ(lines[0] + "\n" + lines[1] + "\n",
              "ERROR: Can not write file full/e.phase.patterns!\n" + noSpace);
    char* real = ::realpath(full.c_str(), nullptr);
    const std::string start =
        "ERROR: File full/e.phase.reconstructed was not written: the new "
        "file is kept as " +
        std::string(real ? real : "") + "/e.phase.reconstructed.tmp-";
    std::free(real);
    ASSERT_EQ(lines[2].substr(0, start.size()), start) << lines[2];
    ASSERT_EQ(lines[2].size(), start.size() + 7) << lines[2]; // six characters and "!"
    const std::string unique = lines[2].substr(start.size(), 6);
    EXPECT_EQ(readFile("full/e.phase.reconstructed.tmp-" + unique),
              readFile("example.phase.reconstructed"));
}

// A working directory whose own name is longer than PATH_MAX: relative names still work.
TEST_F(OutputPlanTest, ADeepWorkingDirectoryTakesRelativeOutputs) {
    writeFile("s.phase", SmallPhase);
    const std::string data = convertedSmallPhase();
    ASSERT_EQ(run("--nologo -d 3 -i 0 --output-patterns 1 s.phase").exitCode, 0);
    const std::string solved = readFile("s.phase.reconstructed"),
                      patterns = readFile("s.phase.patterns");

    const std::string level(250, 'd');
    // The tree is deeper than a path can name: removed from the top down, by descriptors.
    struct RemovedAtTheEnd {
        std::string command;
        ~RemovedAtTheEnd() { (void)!std::system(command.c_str()); }
    } removed{"cd '" + workDir + "' && rm -rf " + level};
    int deep = ::open(workDir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(deep, 0);
    for (int n = 0; n < 20; ++n) {
        ASSERT_EQ(::mkdirat(deep, level.c_str(), 0755), 0);
        int inner = ::openat(deep, level.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(deep);
        deep = inner;
        ASSERT_GE(deep, 0);
    }
    // The directory names are read and written relative to the deepest one.
    auto put = [deep](const char* name, const std::string& content) {
        int file = ::openat(deep, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(file, 0);
        ASSERT_EQ(::write(file, content.data(), content.size()), ssize_t(content.size()));
        ::close(file);
    };
    auto get = [deep](const char* name) {
        std::string content;
        int file = ::openat(deep, name, O_RDONLY);
        char buffer[4096];
        ssize_t length;
        while (file >= 0 && (length = ::read(file, buffer, sizeof buffer)) > 0)
            content.append(buffer, size_t(length));
        if (file >= 0) ::close(file);
        return content;
    };
    auto names = [deep] {
        Lines list;
        int copy = ::openat(deep, ".", O_RDONLY | O_DIRECTORY);
        DIR* entries = ::fdopendir(copy);
        while (dirent* entry = entries ? ::readdir(entries) : nullptr)
            if (entry->d_name[0] != '.') list.push_back(entry->d_name);
        if (entries) ::closedir(entries);
        std::sort(list.begin(), list.end());
        return list;
    };
    put("s.phase", SmallPhase);
    put("old.hpm", "an earlier file\n");
    auto runDeep = [&](const std::vector<std::string>& args) {
        std::string out = workDir + "/../deep.out", err = workDir + "/../deep.err";
        pid_t child = ::fork();
        if (child == 0) {
            std::vector<char*> argv{const_cast<char*>(VARNEL_BINARY)};
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            int outFile = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int errFile = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (::fchdir(deep) != 0 || outFile < 0 || errFile < 0) ::_exit(99);
            ::dup2(outFile, 1);
            ::dup2(errFile, 2);
            ::execv(VARNEL_BINARY, argv.data());
            ::_exit(98);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        CliResult result;
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.err = readWholeFile(err);
        return result;
    };

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string error;
        const char* file; // written with expected, or empty
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"--nologo", "-t", "HPM", "s.phase", "out.hpm"}, 0, "", "out.hpm", data},
        {{"--nologo", "-t", "HPM", "s.phase", "old.hpm"}, 0, "", "old.hpm", data},
        {{"--nologo", "-t", "HPM", "s.phase", "./sub.hpm"}, 0, "", "sub.hpm", data},
        {{"--nologo", "-d", "3", "-i", "0", "--output-patterns", "1", "s.phase"},
         0,
         "",
         "s.phase.reconstructed",
         solved},
        // Two spellings of one name still meet.
        {{"--nologo", "-t", "BENCH2", "s.phase", "x", "./x"},
         1,
         "ERROR: Output file ./x is also the output file x!\n",
         "",
         ""},
    };
    for (const Case& c : cases) {
        CliResult result = runDeep(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.args.back() << result.err;
        EXPECT_EQ(result.err, c.error) << c.args.back();
        if (*c.file) {
            EXPECT_EQ(get(c.file), c.expected) << c.args.back();
        }
    }
    EXPECT_EQ(get("s.phase.patterns"), patterns);
    EXPECT_EQ(names(), (Lines{"old.hpm", "out.hpm", "s.phase", "s.phase.patterns",
                              "s.phase.reconstructed", "sub.hpm"}));
    ::close(deep);
}

// Files of an overlay's lower layer report that layer's device, yet sit on the overlay's mount.
TEST_F(OutputPlanTest, AnOverlayFileIsReplacedLikeAnyOther) {
    for (const char* name : {"lower", "upper", "merged"})
        ASSERT_EQ(::mkdir((workDir + "/" + name).c_str(), 0755), 0);
    Mounts mounts;
    if (!mounts.mount("varnel-lower", workDir + "/lower", "tmpfs", "size=1m") ||
        !mounts.mount("varnel-upper", workDir + "/upper", "tmpfs", "size=1m"))
        GTEST_SKIP() << "no tmpfs mount here: " << std::strerror(errno);
    ASSERT_EQ(::mkdir((workDir + "/upper/data").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((workDir + "/upper/work").c_str(), 0755), 0);
    writeFiles({{"lower/in.phase", SmallPhase}, {"lower/out.hpm", "an earlier file\n"}});
    if (!mounts.mount("varnel-overlay", workDir + "/merged", "overlay",
                      "lowerdir=" + workDir + "/lower,upperdir=" + workDir +
                          "/upper/data,workdir=" + workDir + "/upper/work"))
        GTEST_SKIP() << "no overlay mount here: " << std::strerror(errno);
    const std::string data = convertedSmallPhase();
    struct stat file {
    }, directory{};
    ASSERT_EQ(::stat((workDir + "/merged/out.hpm").c_str(), &file), 0);
    ASSERT_EQ(::stat((workDir + "/merged").c_str(), &directory), 0);
    if (file.st_dev == directory.st_dev) GTEST_SKIP() << "this overlay reports one device";

    struct Case {
        std::string args, file, expected;
    };
    const std::vector<Case> cases = {
        {"-t PHASE merged/in.phase merged/in.phase", "merged/in.phase", SmallPhase},
        {"-t HPM merged/in.phase merged/out.hpm", "merged/out.hpm", data},
    };
    for (const Case& c : cases) {
        CliResult result = run("--nologo " + c.args);
        EXPECT_EQ(result.exitCode, 0) << c.args << result.err;
        EXPECT_EQ(readFile(c.file), c.expected) << c.args;
    }
    EXPECT_EQ(snapshot("merged/").size(), 2u); // no temporary left beside them
}

// Root without the right to rename over another user's file in a sticky directory (the
// capability dropped, or a user namespace that does not map the file's owner, as in a rootless
// container) writes it in place, as any other user would.
TEST_F(OutputPlanTest, RootWithoutTheRightToRenameOverAFileWritesItInPlace) {
    if (!isRoot()) GTEST_SKIP() << "needs root to give files to other users";
    writeFile("s.phase", SmallPhase);
    const std::string data = convertedSmallPhase();
    const std::string st = workDir + "/st";
    ASSERT_EQ(::mkdir(st.c_str(), 0755), 0);
    writeFiles({{"st/in.phase", SmallPhase}});
    if (::chown(st.c_str(), 1234, 1234) != 0) GTEST_SKIP() << "no other users here";
    ASSERT_EQ(::chmod(st.c_str(), 01777), 0);
    int ran = 0;
    for (const char* prefix : {"setpriv --bounding-set -fowner --inh-caps -fowner --",
                               "unshare -U --map-user=0 --map-group=0"}) {
        if (std::system((std::string(prefix) + " true 2> /dev/null").c_str()) != 0) continue;
        ++ran;
        writeFile("st/out.hpm", "old\n");
        for (const char* name : {"/in.phase", "/out.hpm"}) {
            ASSERT_EQ(::chown((st + name).c_str(), 4321, 4321), 0);
            ASSERT_EQ(::chmod((st + name).c_str(), 0666), 0);
        }
        CliResult result = runCaptured("cd '" + workDir + "' && " + prefix + " '" + VARNEL_BINARY +
                                           "' --nologo -t HPM s.phase st/out.hpm",
                                       workDir + "/../out", workDir + "/../err");
        EXPECT_EQ(result.exitCode, 0) << prefix << result.err;
        EXPECT_EQ(readFile("st/out.hpm"), data) << prefix;
        EXPECT_EQ(snapshot("st/").size(), 2u) << prefix; // no temporary left beside
        expectStoppedUnder(prefix, "-t PHASE st/in.phase st/in.phase",
                           "ERROR: Can not replace the input file st/in.phase: it belongs to "
                           "another user in a sticky directory!\n");
    }
    if (ran == 0) GTEST_SKIP() << "no setpriv or unshare here";
}

TEST_F(OutputPlanTest, OutputsThatOnlyFailWhenOpenedStopBeforeTheWork) {
    writeFiles({{"s.phase", SmallPhase}, {"q.phase", SmallPhase}, {"a.phase", SmallPhase}});
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketName = workDir + "/sock";
    ASSERT_LT(socketName.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketName.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(listener);
    ASSERT_EQ(::symlink("sock", (workDir + "/q.phase.reconstructed").c_str()), 0);
    writeFile("a.phase.patterns", "an earlier table\n");
    const bool appendOnly = setAppendOnly(workDir + "/a.phase.patterns", true);
    const bool noTerminal =
        std::system("setsid --version > /dev/null 2>&1") == 0 && ::access("/dev/tty", F_OK) == 0;
    // A directory that lets no name go: neither a temporary's rename nor a probe's removal.
    ASSERT_EQ(::mkdir((workDir + "/ad").c_str(), 0755), 0);
    writeFiles({{"ad/a.phase", SmallPhase}, {"ad/out.hpm", "old\n"}});
    const bool appendOnlyDirectory = setAppendOnly(workDir + "/ad", true);
    const bool otherUser = isRoot() && std::system("setpriv --version > /dev/null 2>&1") == 0;
    if (otherUser) { // who may read the data but not create files in ad
        ::chmod((workDir + "/..").c_str(), 0711);
        ::chmod(workDir.c_str(), 0755);
    }

    struct Case {
        bool runs;
        const char* prefix; // in front of the binary
        std::string args, error;
    };
    const std::string noDevice = "ERROR: No such device or address!\n";
    const std::vector<Case> cases = {
        {true, "", "-t HPM s.phase sock", "ERROR: Can not open file sock!\n" + noDevice},
        {true, "", "-d 3 q.phase", "ERROR: Can not open file q.phase.reconstructed!\n" + noDevice},
        {appendOnly, "", "-d 3 --output-patterns 1 a.phase",
         "ERROR: Can not open file a.phase.patterns!\nERROR: Operation not permitted!\n"},
        {noTerminal, "setsid -w", "-t HPM s.phase /dev/tty",
         "ERROR: Can not open file /dev/tty!\n" + noDevice},
        {appendOnlyDirectory, "", "-t PHASE ad/a.phase ad/a.phase",
         "ERROR: Can not replace the input file ad/a.phase: its directory is append-only!\n"},
        {appendOnlyDirectory && otherUser, "setpriv --reuid=65534 --regid=65534 --clear-groups",
         "-d 3 ad/a.phase",
         "ERROR: Can not open file ad/a.phase.reconstructed!\nERROR: Permission denied!\n"},
    };
    for (const Case& c : cases)
        if (c.runs) expectStoppedUnder(c.prefix, c.args, c.error);
    if (appendOnlyDirectory) {
        // Any other output there is written in place, and nothing is left beside it.
        for (const char* output : {"ad/out.hpm", "ad/new.hpm"})
            EXPECT_EQ(run("--nologo -t HPM s.phase " + std::string(output)).exitCode, 0) << output;
        EXPECT_EQ(readFile("ad/out.hpm"), readFile("ad/new.hpm"));
        EXPECT_NE(readFile("ad/out.hpm"), "old\n");
        EXPECT_EQ(snapshot("ad/").size(), 3u);
        setAppendOnly(workDir + "/ad", false);
    }
    if (appendOnly) setAppendOnly(workDir + "/a.phase.patterns", false);
    if (!appendOnly) GTEST_SKIP() << "no append-only files here; the other cases ran";
    if (!noTerminal) GTEST_SKIP() << "no setsid or /dev/tty here; the other cases ran";
}

} // namespace
