// Solve and convert never replace an input by mistake and never leave a broken file behind.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/cli_fixture.h"

namespace {

using Lines = std::vector<std::string>;

const std::string BenchRows =
    "ACGT   0 0 a\nACGT   1 0 a\nACGT   2 0 b\nCATA   3 0 b\n"
    "CAGT   4 0 c\nCCTT   5 0 c\n";
const std::string BenchMarkers = " 0   M1   0\n 1   M2   1000\n 2   M3   2000\n 3   M4   3000\n";

// The temporary an error line names as keeping the complete new content of the file (left as it
// was where it exists, else not written), that line taken out of the error text and the
// temporary removed, so the rest compares with what was there before; empty when no line names
// one.
std::string takeKeptFile(std::string& err, const std::string& directory, const std::string& name) {
    const bool existed = std::ifstream(directory + "/" + name).good();
    const std::string start = "ERROR: File " + name +
                              (existed ? " is left as it was" : " was not written") +
                              ": the new file is kept as ";
    const size_t at = err.find(start), end = err.find("!\n", at);
    if (at == std::string::npos || end == std::string::npos) return "";
    const std::string kept = err.substr(at + start.size(), end - at - start.size());
    err.erase(at, end + 2 - at);
    char* real = ::realpath(directory.c_str(), nullptr);
    const bool beside = real && kept.rfind(std::string(real) + "/" + name + ".tmp-", 0) == 0;
    std::free(real);
    const bool complete = std::ifstream(kept).peek() != EOF;
    return std::remove(kept.c_str()) == 0 && beside && complete ? kept : "";
}

// Waits for the child to end, at most a minute: a child still running then is killed and
// the wait reported as failed, so a run that hangs fails the test instead of stalling it.
bool waitWithDeadline(pid_t child, int& status) {
    for (int waited = 0; waited < 6000; ++waited) {
        pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child) return true;
        if (ended < 0) return false;
        ::usleep(10000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return false;
}

class SafetyTest : public CliTest {
protected:
    // Runs the binary under a small file size limit (one or two kilobytes), from a shell that
    // leaves the size signal as it is. A run that stops after the engine's work ends with the
    // engine's pools in use, which the leak checker of a sanitizer build would report.
    CliResult runLimited(const std::string& args) const {
        std::string out = workDir + "/../limited.out", err = workDir + "/../limited.err";
        return runCaptured("cd '" + workDir +
                               "' && ulimit -f 2 && ASAN_OPTIONS=detect_leaks=0 exec '" +
                               VARNEL_BINARY + "' " + args,
                           out, err);
    }

    // Starts the binary in the working directory, its error stream into the file and its
    // output thrown away, every signal at its default action but `ignored` (0: none) and no core
    // dump written beside the files; -1 when it cannot start.
    pid_t start(const std::vector<std::string>& args, const std::string& errors,
                int ignored = 0) const {
        pid_t child = ::fork();
        if (child != 0) return child;
        int errorFile = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int nothing = ::open("/dev/null", O_WRONLY);
        if (::chdir(workDir.c_str()) != 0 || errorFile < 0 || nothing < 0 ||
            ::dup2(nothing, 1) < 0 || ::dup2(errorFile, 2) < 0)
            ::_exit(99);
        for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber)
            ::signal(signalNumber, signalNumber == ignored ? SIG_IGN : SIG_DFL);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        std::vector<char*> argv = {const_cast<char*>(VARNEL_BINARY)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(VARNEL_BINARY, argv.data());
        ::_exit(98);
    }

    // Runs the binary with its standard output a pipe that nobody reads any more.
    CliResult runIntoClosedPipe(const std::vector<std::string>& args) const {
        int ends[2];
        CliResult result;
        if (::pipe(ends) != 0) return result;
        ::close(ends[0]); // before the run starts: its first write meets the closed pipe
        const std::string err = workDir + "/../pipe.err";
        pid_t child = ::fork();
        if (child == 0) {
            int errors = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (::chdir(workDir.c_str()) != 0 || errors < 0 || ::dup2(ends[1], 1) < 0 ||
                ::dup2(errors, 2) < 0)
                ::_exit(99);
            ::signal(SIGPIPE, SIG_DFL);
            // Stopped after the work, with the engine's pools in use.
            ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            std::vector<char*> argv = {const_cast<char*>(VARNEL_BINARY)};
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execv(VARNEL_BINARY, argv.data());
            ::_exit(98);
        }
        ::close(ends[1]);
        int status = 0;
        if (child < 0 || !waitWithDeadline(child, status)) return result;
        result.exitCode = WIFEXITED(status)     ? WEXITSTATUS(status)
                          : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                                : -1;
        result.err = readWholeFile(err);
        return result;
    }
};

TEST_F(SafetyTest, SolveNeverReplacesAnInput) {
    struct Case {
        const char* what;
        Files files;
        const char* link; // "name target", or empty
        bool hardLink;
        std::string args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"marker file named like the haplotype output",
         {{"h", BenchRows}, {"h.reconstructed", BenchMarkers}},
         "",
         false,
         "-f BENCH2 h h.reconstructed",
         "ERROR: Output file h.reconstructed is the input file h.reconstructed!\n"},
        {"further file named like the marker output",
         {{"h", BenchRows}, {"m", BenchMarkers}, {"m.reconstructed", BenchRows}},
         "",
         false,
         "-f BENCH3 h m m.reconstructed",
         "ERROR: Output file m.reconstructed is the input file m.reconstructed!\n"},
        {"an input named like the pattern output",
         {{"h", BenchRows}, {"h.patterns", BenchMarkers}},
         "",
         false,
         "-f BENCH2 --output-patterns 1 h h.patterns",
         "ERROR: Output file h.patterns is the input file h.patterns!\n"},
        {"the output a link to the input",
         {{"real.phase", SmallPhase}},
         "real.phase.reconstructed real.phase",
         false,
         "real.phase",
         "ERROR: Output file real.phase.reconstructed is the input file real.phase!\n"},
        {"the output a second name of the input",
         {{"real.phase", SmallPhase}},
         "real.phase.reconstructed real.phase",
         true,
         "./real.phase",
         "ERROR: Output file ./real.phase.reconstructed is the input file ./real.phase!\n"},
        {"both outputs one file",
         {{"h", BenchRows}},
         "",
         false,
         "-f BENCH2 h h",
         "ERROR: Output file h.reconstructed is also the output file h.reconstructed!\n"},
    };
    for (const Case& c : cases) {
        for (const std::string& name : listFiles()) std::remove((workDir + "/" + name).c_str());
        writeFiles(c.files);
        std::string link = c.link;
        if (!link.empty()) {
            std::string name = link.substr(0, link.find(' ')),
                        target = link.substr(link.find(' ') + 1);
            std::string linkPath = workDir + "/" + name;
            if (c.hardLink)
                ASSERT_EQ(::link((workDir + "/" + target).c_str(), linkPath.c_str()), 0);
            else
                ASSERT_EQ(::symlink(target.c_str(), linkPath.c_str()), 0);
        }
        expectStoppedBeforeTheWork(c.args, c.error, c.what);
    }
}

TEST_F(SafetyTest, SolveChecksItsOutputsBeforeTheWork) {
    const std::string LongName = std::string(236, 'n') + ".phase";
    writeFiles({{"small.phase", SmallPhase},
                {"p.phase", SmallPhase},
                {"h", BenchRows},
                {LongName, SmallPhase}});
    ASSERT_EQ(::mkdir((workDir + "/small.phase.reconstructed").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((workDir + "/p.phase.patterns").c_str(), 0755), 0);
    struct Case {
        std::string args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"small.phase",
         "ERROR: Can not open file small.phase.reconstructed!\nERROR: Is a directory!\n"},
        {"--output-patterns 1 p.phase",
         "ERROR: Can not open file p.phase.patterns!\nERROR: Is a directory!\n"},
        {"-f BENCH2 h /proc/version",
         "ERROR: Can not open file /proc/version.reconstructed!\nERROR: No such file or "
         "directory!\n"},
        // The input's name fits, the result's is longer than the file system allows.
        {LongName,
         "ERROR: Can not open file " + LongName + ".reconstructed!\nERROR: File name too long!\n"},
    };
    for (const Case& c : cases) expectStoppedBeforeTheWork(c.args, c.error, c.args);
}

TEST_F(SafetyTest, ConvertOntoItsOwnInput) {
    writeFiles({{"small.phase", SmallPhase},
                {"h", BenchRows.substr(0, 52)},
                {"m", BenchMarkers},
                {"e", BenchRows.substr(52)}});
    ASSERT_EQ(run("--nologo -f BENCH3 -t BENCH2 h m e whole.hap whole.markers").exitCode, 0);

    CliResult result = run("--nologo -t PHASE small.phase small.phase");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readFile("small.phase"), SmallPhase);
    result = run("--nologo -f BENCH3 -t BENCH2 h m e h m");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readFile("h"), readFile("whole.hap"));
    EXPECT_EQ(readFile("m"), readFile("whole.markers"));
    EXPECT_EQ(listFiles(), (Lines{"e", "h", "m", "small.phase", "whole.hap", "whole.markers"}));
}

TEST_F(SafetyTest, AFailedWriteLeavesTheFileItWouldReplace) {
    writeFile("data.phase", exampleFile("example.phase")); // larger than the size limit
    writeFile("data.phase.reconstructed", "an earlier result\n");
    const std::string tooLarge = "ERROR: File too large!\n"; // the system's reason
    struct Case {
        std::string args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"-t PHASE data.phase data.phase", "ERROR: Can not write file data.phase!\n" + tooLarge},
        {"-t HPM data.phase data.phase.reconstructed",
         "ERROR: Can not write file data.phase.reconstructed!\n" + tooLarge},
        {"-d 3 -i 0 data.phase",
         "ERROR: Can not write file data.phase.reconstructed!\n" + tooLarge},
    };
    Files before = snapshot();
    for (const Case& c : cases) {
        CliResult result = runLimited("--nologo " + c.args);
        EXPECT_EQ(result.exitCode, 1) << c.args;
        EXPECT_EQ(result.err, c.error) << c.args;
        EXPECT_EQ(snapshot(), before) << c.args; // nothing replaced, no temporary file left
    }
    // A device is written in place, never replaced.
    CliResult result = run("--nologo -t PHASE data.phase /dev/full");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "ERROR: Can not write file /dev/full!\nERROR: No space left on device!\n");
    struct stat info {};
    ASSERT_EQ(::stat("/dev/full", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST_F(SafetyTest, WritersRefuseAllelesThatWouldReadBackOtherwise) {
    writeFiles({{"m.phase", "2\n2\nMM\na\n1 100\n2 36\nb\n1 49\n2 100\n"},
                {"b.phase", "1\n3\nMMM\na\n257 48 57\n1 1 1\n"},
                {"c.hpm", "Id M1 M2\na 1 100\na 49 3\nb 49 100\nb 1 3\n"}});
    Files before = snapshot();
    CliResult result = run("--nologo -t HPM2 m.phase m.hpm2");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "ERROR: Can not write allele 100 of genotype a at marker M2 in HPM2 format!\n");
    result = run("--nologo -t BENCH2 b.phase b.hap b.markers");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "ERROR: Can not write allele 257 of genotype a at marker M1 in BENCH2 format!\n");
    EXPECT_EQ(snapshot(), before);

    // The HPM reader keeps markers of alleles above 35 as numbers, so nothing merges.
    result = run("--nologo -f HPM -t HPM c.hpm c2.hpm");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readFile("c2.hpm"), "Id\tM1 M2 \na\t1 100 \na\t49 3 \nb\t49 100 \nb\t1 3 \n");
}

TEST_F(SafetyTest, OutputsThatMeetStopBeforeAnythingIsWritten) {
    struct Case {
        const char* what;
        const char* link; // "name target", or empty
        std::string args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"convert: both files one name", "", "-t BENCH2 s.phase same same",
         "ERROR: Output file same is also the output file same!\n"},
        {"solve: two spellings of one name", "", "-f BENCH2 ./h h",
         "ERROR: Output file h.reconstructed is also the output file ./h.reconstructed!\n"},
        {"solve: a dangling link to the other output", "s.phase.patterns s.phase.reconstructed",
         "--output-patterns 1 s.phase",
         "ERROR: Output file s.phase.patterns is also the output file s.phase.reconstructed!\n"},
        {"convert: a dangling link to the other output", "out.markers out.hap",
         "-t BENCH2 s.phase out.hap out.markers",
         "ERROR: Output file out.markers is also the output file out.hap!\n"},
    };
    for (const Case& c : cases) {
        for (const std::string& name : listFiles()) std::remove((workDir + "/" + name).c_str());
        writeFiles({{"s.phase", SmallPhase}, {"h", BenchRows}});
        std::string link = c.link;
        if (!link.empty()) {
            ASSERT_EQ(::symlink(link.substr(link.find(' ') + 1).c_str(),
                                (workDir + "/" + link.substr(0, link.find(' '))).c_str()),
                      0);
        }
        expectStoppedBeforeTheWork(c.args, c.error, c.what);
    }
}

TEST_F(SafetyTest, AFailedResultLeavesEveryOlderResult) {
    writeFiles({{"s.phase", SmallPhase}, {"s.phase.reconstructed", "an earlier result\n"}});
    ASSERT_EQ(::symlink("/dev/full", (workDir + "/s.phase.patterns").c_str()), 0);
    Files before = snapshot();
    // Stopped after the work, with the engine's pools in use: no leak report of a sanitizer build.
    CliResult result =
        runCaptured("cd '" + workDir + "' && ASAN_OPTIONS=detect_leaks=0 '" + VARNEL_BINARY +
                        "' --nologo -d 3 --output-patterns 1 s.phase",
                    workDir + "/../out", workDir + "/../err");
    EXPECT_EQ(result.exitCode, 1);
    // The complete new result stays beside, named in a line of its own.
    EXPECT_NE(takeKeptFile(result.err, workDir, "s.phase.reconstructed"), "") << result.err;
    EXPECT_EQ(result.err,
              "ERROR: Can not write file s.phase.patterns!\nERROR: No space left on device!\n");
    EXPECT_EQ(snapshot(), before); // the new result never replaced the old one
}

TEST_F(SafetyTest, NamesOfOpenStreamsAreWrittenThroughThem) {
    writeFiles({{"s.phase", SmallPhase}});
    ASSERT_EQ(run("--nologo -t HPM s.phase s.hpm").exitCode, 0);
    const std::string data = readFile("s.hpm");
    const std::string& console = SmallPhaseConsole;
    struct Case {
        std::string output, redirection, expected;
    };
    const std::vector<Case> cases = {
        {"/dev/stdout", ">> log", "earlier\n" + console + data}, // console lines kept, in order
        {"/dev/stderr", "2>> log", "earlier\n" + data},
        {"/dev/fd/3", "3>> log", "earlier\n" + data},
        {"/proc/self/fd/3", "3>> log", "earlier\n" + data},
    };
    for (const Case& c : cases) {
        writeFile("log", "earlier\n");
        // Braced, so the stream's own redirection wins over the capture's.
        CliResult result =
            runCaptured("{ cd '" + workDir + "' && '" + VARNEL_BINARY +
                            "' --nologo -t HPM s.phase " + c.output + " " + c.redirection + "; }",
                        workDir + "/../out", workDir + "/../err");
        EXPECT_EQ(result.exitCode, 0) << c.output << result.err;
        EXPECT_EQ(readFile("log"), c.expected) << c.output;
        EXPECT_EQ(listFiles(), (Lines{"log", "s.hpm", "s.phase"})) << c.output;
    }
}

// Runs of a user without rights, in shared directories that root owns.
TEST_F(SafetyTest, FilesThatCanOnlyBeWrittenInPlace) {
    if (::geteuid() != 0 || std::system("setpriv --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root and setpriv to run as a user without rights";
    ::chmod((workDir + "/..").c_str(), 0711);
    ::chmod(workDir.c_str(), 0755);
    ASSERT_EQ(::mkdir((workDir + "/shared").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((workDir + "/sticky").c_str(), 0777), 0);
    ::chmod((workDir + "/sticky").c_str(), 01777);
    writeFiles({{"shared/a.phase", SmallPhase},
                {"shared/out.hpm", "old\n"},
                {"sticky/a.phase", SmallPhase},
                {"sticky/out.hpm", "old\n"},
                {"sticky/kept.hpm", "old\n"},
                {"sticky/s.phase", SmallPhase},
                {"sticky/s.phase.reconstructed", "old\n"}});
    for (const char* name : {"shared/a.phase", "shared/out.hpm", "sticky/a.phase", "sticky/out.hpm",
                             "sticky/s.phase.reconstructed"})
        ::chmod((workDir + "/" + name).c_str(), 0666);
    writeFile("expected.hpm", "");
    ASSERT_EQ(run("--nologo -t HPM shared/a.phase expected.hpm").exitCode, 0);
    const std::string converted = readFile("expected.hpm");

    struct Case {
        std::string args;
        int exitCode;
        std::string error;
        const char* output; // its content afterwards is the converted data; or empty
    };
    const std::vector<Case> cases = {
        {"-t PHASE shared/a.phase shared/a.phase", 1,
         "ERROR: Can not replace the input file shared/a.phase: its directory takes no new "
         "file!\n",
         ""},
        {"-t PHASE sticky/a.phase sticky/a.phase", 1,
         "ERROR: Can not replace the input file sticky/a.phase: it belongs to another user in a "
         "sticky directory!\n",
         ""},
        {"-t HPM shared/a.phase shared/out.hpm", 0, "", "shared/out.hpm"},
        {"-t HPM shared/a.phase sticky/out.hpm", 0, "", "sticky/out.hpm"},
        {"-t HPM shared/a.phase sticky/kept.hpm", 1,
         "ERROR: Can not open file sticky/kept.hpm!\nERROR: Permission denied!\n", ""},
        {"-i 0 sticky/s.phase", 0, "", ""},
    };
    for (const Case& c : cases) {
        Files before = snapshot();
        CliResult result = runCaptured("cd '" + workDir +
                                           "' && exec setpriv --reuid=65534 --regid=65534 "
                                           "--clear-groups '" +
                                           VARNEL_BINARY + "' --nologo -d 3 " + c.args,
                                       workDir + "/../out", workDir + "/../err");
        EXPECT_EQ(result.exitCode, c.exitCode) << c.args;
        EXPECT_EQ(result.err, c.error) << c.args;
        Files after = snapshot();
        if (*c.output) {
            EXPECT_EQ(after[c.output], converted) << c.args;
            after[c.output] = before[c.output];
        }
        if (c.args == "-i 0 sticky/s.phase") {
            EXPECT_NE(after["sticky/s.phase.reconstructed"], "old\n");
            after["sticky/s.phase.reconstructed"] = before["sticky/s.phase.reconstructed"];
        }
        EXPECT_EQ(after, before) << c.args; // inputs unchanged, no temporary left
    }
}

TEST_F(SafetyTest, AFileMountedOverItsNameIsWrittenInPlace) {
    writeFiles({{"s.phase", SmallPhase},
                {"source.hpm", "old\n"},
                {"mounted.hpm", ""},
                {"source.phase", SmallPhase},
                {"mounted.phase", ""}});
    if (::mount((workDir + "/source.hpm").c_str(), (workDir + "/mounted.hpm").c_str(), nullptr,
                MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "no bind mount here";
    struct Unmount {
        std::string name;
        ~Unmount() { ::umount(name.c_str()); }
    } mountedHpm{workDir + "/mounted.hpm"};
    ASSERT_EQ(::mount((workDir + "/source.phase").c_str(), (workDir + "/mounted.phase").c_str(),
                      nullptr, MS_BIND, nullptr),
              0);
    Unmount mountedPhase{workDir + "/mounted.phase"};

    CliResult result = run("--nologo -t HPM s.phase mounted.hpm");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readFile("source.hpm").substr(0, 3), "Id\t"); // through the mount
    result = run("--nologo -t PHASE mounted.phase mounted.phase");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "ERROR: Can not replace the input file mounted.phase: it is a mount point!\n");
    EXPECT_EQ(readFile("source.phase"), SmallPhase);
    EXPECT_EQ(listFiles(),
              (Lines{"mounted.hpm", "mounted.phase", "s.phase", "source.hpm", "source.phase"}));
}

namespace {

// The signal's name, for the messages of a failed case.
std::string signalName(int signalNumber) {
    const char* name = ::sigabbrev_np(signalNumber);
    return name ? std::string("SIG") + name : "signal " + std::to_string(signalNumber);
}

// Whether the process sleeps in an open, as the open of a pipe that has no reader does.
bool sleepsInOpen(pid_t process) {
    std::ifstream call("/proc/" + std::to_string(process) + "/syscall");
    long number = -1;
    return call >> number && number == SYS_openat;
}

// What a writer of the pipe gives until it closes it; only what came within a minute when it
// does not, nothing when no writer comes (a run that was ended instead).
std::string readPipe(const std::string& fifo) {
    int descriptor = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    std::string text;
    char buffer[65536];
    // Until a writer came and went, a reader of a pipe sees neither data nor the end.
    for (pollfd wait{descriptor, POLLIN, 0}; ::poll(&wait, 1, 60000) > 0;) {
        ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got > 0)
            text.append(buffer, size_t(got));
        else if (got == 0 || errno != EAGAIN)
            break;
    }
    ::close(descriptor);
    return text;
}

// The size of the file of the directory whose name starts so; -1 when there is none.
long long sizeOfFileStarting(const std::string& directory, const std::string& start) {
    long long size = -1;
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) return size;
    while (dirent* entry = ::readdir(dir)) {
        struct stat info {};
        if (std::string(entry->d_name).rfind(start, 0) == 0 &&
            ::stat((directory + "/" + entry->d_name).c_str(), &info) == 0) {
            size = info.st_size;
            break;
        }
    }
    ::closedir(dir);
    return size;
}

} // namespace

// A signal that ends the run while the result's files are written keeps each complete one
// under its temporary's name, named in the line of a failed write (none at -d 0), and removes
// the rest; the earlier files stay as they were. A signal the caller ignored stays ignored.
TEST_F(SafetyTest, ASignalDuringTheWritingKeepsTheCompleteFiles) {
    writeFile("s.phase", exampleFile("example.phase"));
    ASSERT_EQ(run("-d 0 s.phase").exitCode, 0);
    const std::string finished = readFile("s.phase.reconstructed");
    struct Case {
        int signalNumber;
        const char* debug;
        bool ignored;
    };
    std::vector<Case> cases;
    // Not SIGPIPE nor SIGXFSZ: a writer ignores those while it writes, so that such a write
    // fails as any other.
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
                             SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGRTMIN, SIGRTMAX})
        cases.push_back({signalNumber, "1", false});
    cases.push_back({SIGTERM, "0", false});
    cases.push_back({SIGHUP, "1", true}); // as under nohup
    cases.push_back({SIGUSR1, "1", true});
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        const std::string what =
            signalName(c.signalNumber) + (c.ignored ? " ignored" : "") + " at -d " + c.debug;
        // Every other case over an earlier result, so both lines are seen.
        std::remove((workDir + "/s.phase.reconstructed").c_str());
        if (n % 2 == 0) writeFile("s.phase.reconstructed", "an earlier result\n");
        const std::string fifo = workDir + "/s.phase.patterns";
        std::remove(fifo.c_str());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const Files before = snapshot();
        const std::string errors = workDir + "/../signal.err";
        pid_t child = start({"-d", c.debug, "--output-patterns", "1", "s.phase"}, errors,
                            c.ignored ? c.signalNumber : 0);
        ASSERT_GE(child, 0);
        // The result waits complete in its temporary while the table's open waits for a reader.
        bool waiting = false;
        for (int waited = 0; waited < 6000; ++waited) { // a minute at most
            waiting = sizeOfFileStarting(workDir, "s.phase.reconstructed.tmp-") ==
                          static_cast<long long>(finished.size()) &&
                      sleepsInOpen(child);
            if (waiting || ::waitpid(child, nullptr, WNOHANG) != 0) break;
            ::usleep(10000);
        }
        if (!waiting) { // ended, or hangs elsewhere; nothing may outlive the test
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        ASSERT_TRUE(waiting) << what << ": the run never waited with its result complete";
        ::kill(child, c.signalNumber);
        int status = 0;
        if (c.ignored) {
            const std::string table = readPipe(fifo); // the run goes on
            ASSERT_TRUE(waitWithDeadline(child, status)) << what;
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what << " " << status;
            EXPECT_NE(table, "") << what;
            EXPECT_EQ(readFile("s.phase.reconstructed"), finished) << what;
            EXPECT_EQ(listFiles(), (Lines{"s.phase", "s.phase.patterns", "s.phase.reconstructed"}))
                << what;
            EXPECT_EQ(readWholeFile(errors), "") << what;
            continue;
        }
        ASSERT_TRUE(waitWithDeadline(child, status)) << what << ": the run outlived it";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signalNumber) << what;
        Lines kept;
        for (const std::string& name : listFiles())
            if (name.rfind("s.phase.reconstructed.tmp-", 0) == 0) kept.push_back(name);
        ASSERT_EQ(kept.size(), 1u) << what;
        EXPECT_EQ(readFile(kept[0]), finished) << what;
        std::string err = readWholeFile(errors);
        if (std::string(c.debug) == "0") {
            std::remove((workDir + "/" + kept[0]).c_str());
        } else {
            char* real = ::realpath(workDir.c_str(), nullptr);
            EXPECT_EQ(takeKeptFile(err, workDir, "s.phase.reconstructed"),
                      std::string(real ? real : "") + "/" + kept[0])
                << what;
            std::free(real);
        }
        EXPECT_EQ(err, "") << what;            // no other line
        EXPECT_EQ(snapshot(), before) << what; // all else as it was, nothing else left
    }
}

// The same on the real case, whose pattern table (851 MB) takes seconds to write: the signal
// comes while the table's temporary grows, from the batch system or from a CPU-time limit. The
// complete result is kept and named, identical to the finished one, and the table's temporary
// goes. A signal before the writing leaves nothing.
TEST_F(SafetyTest, ASignalDuringTheTableOfARealCase) {
    const std::string data = benchCase("c22_n169_m638_all_full");
    if (data.empty()) GTEST_SKIP() << "needs the bench case c22_n169_m638_all_full";
    writeFile("in.phase", readWholeFile(data));
    // The table does not change the result.
    ASSERT_EQ(run("-d 0 in.phase").exitCode, 0);
    const std::string finished = readFile("in.phase.reconstructed");
    ASSERT_FALSE(finished.empty());
    struct Case {
        int signalNumber;
        bool byCpuLimit; // else sent by kill
        bool writing;    // else sent while the engine works, before the writing
    };
    const std::vector<Case> cases = {
        {SIGUSR1, false, true}, {SIGTERM, false, true},  {SIGXCPU, false, true},
        {SIGXCPU, true, true},  {SIGUSR1, false, false}, {SIGTERM, false, false},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        const std::string what = signalName(c.signalNumber) +
                                 (c.byCpuLimit ? " of a CPU-time limit" : " by kill") +
                                 (c.writing ? " during the table" : " before the writing");
        std::remove((workDir + "/in.phase.reconstructed").c_str());
        std::remove((workDir + "/in.phase.patterns").c_str());
        if (n % 2 == 1) {
            writeFile("in.phase.reconstructed", "an earlier result\n");
            writeFile("in.phase.patterns", "an earlier table\n");
        }
        const Files before = snapshot();
        const std::string errors = workDir + "/../signal.err";
        pid_t child =
            start({"-d", c.writing ? "1" : "4", "--output-patterns", "1", "in.phase"}, errors);
        ASSERT_GE(child, 0);
        // Writing: the table's temporary has grown past a megabyte. Before: the engine resolves
        // the genotypes (its progress lines show it at -d 4) and no temporary is there.
        auto reached = [&] {
            if (c.writing) return sizeOfFileStarting(workDir, "in.phase.patterns.tmp-") > 1 << 20;
            return readWholeFile(errors).find("Resolving Genotype[") != std::string::npos &&
                   sizeOfFileStarting(workDir, "in.phase.reconstructed.tmp-") < 0 &&
                   sizeOfFileStarting(workDir, "in.phase.patterns.tmp-") < 0;
        };
        bool there = false;
        for (int waited = 0; waited < 6000 && !(there = reached()); ++waited) {
            if (::waitpid(child, nullptr, WNOHANG) != 0) break;
            ::usleep(10000);
        }
        if (!there) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        ASSERT_TRUE(there) << what << ": the run never got there";
        if (c.byCpuLimit) {
            // The soft limit a second of CPU time or less past what the run has used, as
            // ulimit -S -t sets it: the writing has seconds to go.
            std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
            std::string line;
            std::getline(stat, line);
            std::istringstream fields(line.substr(line.rfind(')') + 2));
            std::string field;
            unsigned long long ticks = 0;
            for (int index = 3; fields >> field && index <= 15; ++index)
                if (index >= 14) ticks += std::stoull(field); // user and system time
            rlimit limit{};
            ASSERT_EQ(::prlimit(child, RLIMIT_CPU, nullptr, &limit), 0);
            limit.rlim_cur = ticks / ::sysconf(_SC_CLK_TCK) + 1;
            ASSERT_EQ(::prlimit(child, RLIMIT_CPU, &limit, nullptr), 0);
        } else {
            ::kill(child, c.signalNumber);
        }
        int status = 0;
        ASSERT_TRUE(waitWithDeadline(child, status)) << what;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signalNumber)
            << what << ": ended with " << status;
        std::string err = readWholeFile(errors);
        if (c.writing) {
            Lines kept;
            for (const std::string& name : listFiles())
                if (name.rfind("in.phase.reconstructed.tmp-", 0) == 0) kept.push_back(name);
            ASSERT_EQ(kept.size(), 1u) << what;
            EXPECT_TRUE(readFile(kept[0]) == finished) << what << ": not the result";
            EXPECT_NE(takeKeptFile(err, workDir, "in.phase.reconstructed"), "") << what;
            EXPECT_EQ(err, "") << what; // no other line
        } else {
            EXPECT_EQ(err.find("ERROR"), std::string::npos) << what << err;
        }
        EXPECT_EQ(snapshot(), before) << what; // the table's temporary gone, the rest as it was
    }
}

TEST_F(SafetyTest, AClosedPipeIsAWriteError) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string error;
        std::string kept; // the complete file kept beside
    };
    const std::vector<Case> cases = {
        {"convert: the marker file onto standard output",
         {"--nologo", "-t", "BENCH2", "s.phase", "o.hap", "/dev/stdout"},
         "ERROR: Can not write file /dev/stdout!\nERROR: Broken pipe!\n",
         "o.hap"},
        {"solve: the pattern table linked to standard output",
         {"-d", "1", "--output-patterns", "1", "s.phase"},
         "ERROR: Can not write file s.phase.patterns!\nERROR: Broken pipe!\n",
         "s.phase.reconstructed"},
    };
    writeFiles({{"s.phase", SmallPhase}, {"s.phase.reconstructed", "an earlier result\n"}});
    ASSERT_EQ(::symlink("/dev/stdout", (workDir + "/s.phase.patterns").c_str()), 0);
    const Files before = snapshot();
    for (const Case& c : cases) {
        CliResult result = runIntoClosedPipe(c.args);
        EXPECT_EQ(result.exitCode, 1) << c.what; // not ended by the signal
        EXPECT_NE(takeKeptFile(result.err, workDir, c.kept), "") << c.what << result.err;
        EXPECT_EQ(result.err, c.error) << c.what;
        EXPECT_EQ(snapshot(), before) << c.what; // no temporary left, no older result replaced
    }
}

TEST_F(SafetyTest, AReplacedFileKeepsItsAcl) {
    writeFiles({{"s.phase", SmallPhase}, {"acl.hpm", "old\n"}});
    auto shell = [this](const std::string& command) {
        return runCaptured("cd '" + workDir + "' && " + command, workDir + "/../acl.out",
                           workDir + "/../acl.err");
    };
    if (shell("setfacl -m u:65534:rw acl.hpm").exitCode != 0)
        GTEST_SKIP() << "needs setfacl (package acl) and a file system with ACLs";
    const std::string acl = shell("getfacl -n acl.hpm").out;
    ASSERT_NE(acl.find("user:65534:rw-"), std::string::npos) << acl;
    CliResult result = run("--nologo -t HPM s.phase acl.hpm");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readFile("acl.hpm").substr(0, 3), "Id\t");
    EXPECT_EQ(shell("getfacl -n acl.hpm").out, acl); // the named user, and the group's own bits
    EXPECT_EQ(listFiles(), (Lines{"acl.hpm", "s.phase"}));
}

// A colleague's file in a shared directory, replaced by a member of its group, keeps that group;
// replaced by a user who may not give it the group, it gives the user's own group no more than
// the others had.
TEST_F(SafetyTest, AReplacedFileKeepsTheGroupItWasSharedWith) {
    if (::geteuid() != 0 || std::system("setpriv --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root and setpriv to run as a member of a group";
    const uid_t colleague = 4321, user = 1234;
    const gid_t lab = 4242, colleagues = 5555;
    ::chmod((workDir + "/..").c_str(), 0711);
    ::chmod(workDir.c_str(), 0755);
    const std::string shared = workDir + "/lab";
    ASSERT_EQ(::mkdir(shared.c_str(), 0775), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0775), 0);
    if (::chown(shared.c_str(), colleague, lab) != 0) GTEST_SKIP() << "no other users here";
    writeFiles({{"lab/a.phase", SmallPhase}});
    ::chmod((shared + "/a.phase").c_str(), 0644);
    const bool acls = std::system("setfacl --version > /dev/null 2>&1") == 0;
    struct Case {
        const char* what;
        gid_t group; // of the colleague's file
        mode_t mode;
        const char* acl; // given to it, or empty
        gid_t keptGroup; // afterwards
        mode_t keptMode;
        const char* keptAcl; // as getfacl prints it, or empty
    };
    const std::vector<Case> cases = {
        {"a member of its group", lab, 0664, "", lab, 0664, ""},
        {"not a member", colleagues, 0676, "", user, 0666, ""},
        {"not a member, named in its ACL", colleagues, 0660, "u:1234:rw-", user, 0660,
         "user::rw-\nuser:1234:rw-\ngroup::---\nmask::rw-\nother::---\n\n"},
    };
    const std::string out = shared + "/out.hpm";
    for (const Case& c : cases) {
        if (*c.acl && !acls) continue;
        writeFile("lab/out.hpm", "old\n");
        ASSERT_EQ(::chown(out.c_str(), colleague, c.group), 0);
        ASSERT_EQ(::chmod(out.c_str(), c.mode), 0);
        if (*c.acl) {
            ASSERT_EQ(std::system(("setfacl -m " + std::string(c.acl) + " '" + out + "'").c_str()),
                      0);
        }
        CliResult result = runCaptured("cd '" + workDir + "' && exec setpriv --reuid=1234 " +
                                           "--regid=1234 --groups=4242 '" + VARNEL_BINARY +
                                           "' --nologo -t HPM lab/a.phase lab/out.hpm",
                                       workDir + "/../out", workDir + "/../err");
        EXPECT_EQ(result.exitCode, 0) << c.what << result.err;
        EXPECT_EQ(readFile("lab/out.hpm").substr(0, 3), "Id\t") << c.what;
        struct stat info {};
        ASSERT_EQ(::stat(out.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, user) << c.what;
        EXPECT_EQ(info.st_gid, c.keptGroup) << c.what;
        EXPECT_EQ(info.st_mode & 07777, c.keptMode) << c.what;
        if (*c.keptAcl) {
            EXPECT_EQ(runCaptured("getfacl -n --omit-header '" + out + "'", workDir + "/../acl",
                                  workDir + "/../acl.err")
                          .out,
                      c.keptAcl)
                << c.what;
        }
        EXPECT_EQ(snapshot("lab/").size(), 2u) << c.what; // no temporary left beside
    }
}

} // namespace
