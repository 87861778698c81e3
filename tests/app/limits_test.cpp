// Options that ask for endless or enormous work, through the binary: runs that admit no pattern
// end at once (ctest's timeout of these tests is the bound), and work that cannot fit in the
// memory the process may use stops with one error line.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/node_pool.h"
#include "support/memory_budget.h"
#include "tests/address_limits.h"
#include "tests/app/cli_fixture.h"

namespace {

int countOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

} // namespace

// Windows and chain orders that no pattern of the 30 markers fits.
class BoundedRun : public CliTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BoundedRun, EndsWithTheEmptyPatternSet) {
    const std::string input = exampleFile("example.phase");
    writeFile("example.phase", input);
    CliResult r = run(std::string("--nologo ") + GetParam() + " example.phase");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("Found haplotype patterns: 0     \n"), std::string::npos) << r.err;
    // No start pattern: every genotype stays as read, the one iteration finds no likelihood.
    EXPECT_EQ(countOf(r.err, "WARNING: Unable to resolve Genotype["), 40);
    EXPECT_NE(r.out.find("  Switch Error = 0.000000, IHP = 0.000000, IGP = 0.000000, LL = -inf\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(readFile("example.phase.reconstructed"), input);
}

INSTANTIATE_TEST_SUITE_P(Options, BoundedRun,
                         ::testing::Values("--min-pattern-len 31", "-m MC -o 50",
                                           "-m MC -o 2147483646", "-m MC -o 2147483647",
                                           "--min-pattern-len 100 --max-pattern-len 5"));

struct MemoryCase {
    const char* args;         // before the data file
    const char* config;       // Varnel.cfg, or null
    const char* line;         // the error line; N stands for the count reached
    int resource = RLIMIT_AS; // the process limit set to 256 MB
};

void PrintTo(const MemoryCase& c, std::ostream* out) {
    *out << (c.config ? "configuration file" : c.args)
         << (c.resource == RLIMIT_AS ? "" : " under a data-segment limit");
}

// Whether `text` is `line` and a newline, each N of `line` standing for a number.
bool isLine(const std::string& text, const std::string& line) {
    std::size_t at = 0;
    for (char ch : line) {
        const std::size_t start = at;
        if (ch != 'N') {
            if (at == text.size() || text[at++] != ch) return false;
        } else {
            while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
            if (at == start) return false;
        }
    }
    return text.compare(at, std::string::npos, "\n") == 0;
}

// Runs varnel on the example with the error line expected, after `limit` ran in the child.
class LimitedRun : public CliTest {
protected:
    CliResult runLimited(const std::string& args, const std::function<bool()>& limit) const {
        std::vector<std::string> words = {VARNEL_BINARY};
        std::istringstream in(args);
        for (std::string word; in >> word;) words.push_back(word);
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const std::string out = workDir + "/../limited.out", err = workDir + "/../limited.err";

        pid_t child = fork();
        if (child == 0) {
            int outFile = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int errFile = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (outFile < 0 || errFile < 0 || chdir(workDir.c_str()) != 0 || dup2(outFile, 1) < 0 ||
                dup2(errFile, 2) < 0 || !limit())
                _exit(126);
            execv(argv[0], argv.data());
            _exit(127);
        }
        CliResult result;
        int status = 0;
        if (child > 0 && waitpid(child, &status, 0) == child)
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = readWholeFile(out);
        result.err = readWholeFile(err);
        return result;
    }

    // One error line (N in `line` stands for a count), no output and no result file.
    void expectStopped(const CliResult& r, const std::string& line) const {
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(isLine(r.err, line)) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fileExists("example.phase.reconstructed"));
    }
};

// Work that outgrows a process limit of 256 MB, set in the child before it runs varnel.
class MemoryBound : public LimitedRun, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(MemoryBound, StopsWithOneLineAndNoOutput) {
    if (!VARNEL_ADDRESS_LIMITS_WORK) GTEST_SKIP() << "process memory limits break the sanitizer";
    const MemoryCase& c = GetParam();
    writeFile("example.phase", exampleFile("example.phase"));
    if (c.config) writeFile("Varnel.cfg", c.config);
    CliResult r = runLimited(std::string("--nologo -d 1 ") + c.args + " example.phase", [&c] {
        const struct rlimit limit = {rlim_t(256) << 20, rlim_t(256) << 20};
        return setrlimit(c.resource, &limit) == 0;
    });
    expectStopped(r, c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Options, MemoryBound,
    ::testing::Values(
        MemoryCase{"-a 0", nullptr,
                   "ERROR: Out of memory while mining patterns (N patterns and candidates at the "
                   "address-space limit of 256 MB); raise --min-freq-abs (-a) or --min-freq-rel "
                   "(-r), or lower --min-pattern-len, --max-pattern-len or --num-patterns (-n)!"},
        MemoryCase{"", "min-freq-abs = 0\nmin-freq-rel = -1\n",
                   "ERROR: Out of memory while mining patterns (N patterns and candidates at the "
                   "address-space limit of 256 MB); raise --min-freq-abs (-a) or --min-freq-rel "
                   "(-r), or lower --min-pattern-len, --max-pattern-len or --num-patterns (-n)!"},
        MemoryCase{"-n 2000000000", nullptr,
                   "ERROR: Out of memory while mining patterns (N patterns and candidates at the "
                   "address-space limit of 256 MB); raise --min-freq-abs (-a) or --min-freq-rel "
                   "(-r), or lower --min-pattern-len, --max-pattern-len or --num-patterns (-n)!"},
        MemoryCase{"-m MC -o 20", nullptr,
                   "ERROR: Out of memory while mining patterns (N patterns and candidates at the "
                   "address-space limit of 256 MB); lower --mc-order (-o)!"},
        MemoryCase{"--sample-size 100000", nullptr,
                   "ERROR: Out of memory while resolving genotypes (N genotypes resolved at the "
                   "address-space limit of 256 MB); lower --sample-size, or mine fewer patterns!"},
        MemoryCase{"-a 0", nullptr,
                   "ERROR: Out of memory while mining patterns (N patterns and candidates at the "
                   "data-segment limit of 256 MB); raise --min-freq-abs (-a) or --min-freq-rel "
                   "(-r), or lower --min-pattern-len, --max-pattern-len or --num-patterns (-n)!",
                   RLIMIT_DATA}));

namespace {

bool writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.flush();
    return bool(out);
}

bool fileHasWord(const std::string& path, const std::string& word) {
    std::istringstream in(readWholeFile(path));
    for (std::string each; in >> each;)
        if (each == word) return true;
    return false;
}

} // namespace

// The same work in a cgroup of its own with a memory limit of 300 MB, made below the test's
// own cgroup where the machine lets it: without the bound the system kills the run (137).
class CgroupMemoryBound : public LimitedRun {
protected:
    void SetUp() override {
        LimitedRun::SetUp();
        char own[CgroupPathSize];
        const std::string name = "/varnel-test-" + std::to_string(getpid());
        if (ownCgroupDirectory("/", 1, own, sizeof own) && mkdir((own + name).c_str(), 0755) == 0) {
            cgroup = own + name;
            limitFile = "memory.limit_in_bytes";
        } else if (ownCgroupDirectory("/", 2, own, sizeof own) &&
                   fileHasWord(std::string(own) + "/cgroup.subtree_control", "memory") &&
                   mkdir((own + name).c_str(), 0755) == 0) {
            cgroup = own + name;
            limitFile = "memory.max";
        }
    }
    void TearDown() override {
        if (!cgroup.empty()) rmdir(cgroup.c_str());
        LimitedRun::TearDown();
    }

    std::string cgroup; // empty when none could be made
    const char* limitFile = nullptr;
};

TEST_F(CgroupMemoryBound, StopsWithOneLineInsteadOfAKill) {
    if (cgroup.empty())
        GTEST_SKIP() << "no cgroup with the memory controller can be made below this process's";
    ASSERT_TRUE(writeText(cgroup + "/" + limitFile, std::to_string(300 << 20))) << cgroup;
    writeFile("example.phase", exampleFile("example.phase"));
    const std::string procs = cgroup + "/cgroup.procs";
    CliResult r = runLimited("--nologo -d 1 -a 0 example.phase", [&procs] {
        // The run ends mid-work and leaves its memory to the system, which the leak checker
        // of a sanitizer build would report.
        const char* options = getenv("ASAN_OPTIONS");
        const std::string asan = std::string(options ? options : "") + ":detect_leaks=0";
        return setenv("ASAN_OPTIONS", asan.c_str(), 1) == 0 &&
               writeText(procs, std::to_string(getpid()));
    });
    expectStopped(r,
                  "ERROR: Out of memory while mining patterns (N patterns and candidates at "
                  "the cgroup memory limit of 300 MB); raise --min-freq-abs (-a) or "
                  "--min-freq-rel (-r), or lower --min-pattern-len, --max-pattern-len or "
                  "--num-patterns (-n)!");
}

namespace {

struct HugeNode {
    char bytes[std::size_t(1) << 40];
};

} // namespace

// A pool's block is charged before it is taken: one that no machine holds ends the run with
// the budget's line instead of a bare allocation failure.
TEST(NodePoolBudget, BlockBeyondTheLimitEndsTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            MemoryWorkScope work("sorting", "lower --size");
            static NodePool<HugeNode> pool;
            pool.allocate();
        },
        ::testing::ExitedWithCode(1),
        "^ERROR: Out of memory while sorting \\(at the (address-space limit|data-segment limit|"
        "cgroup memory limit|physical memory) of [0-9]+ MB\\); lower --size!\n$");
}
