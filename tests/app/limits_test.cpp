// Options that ask for endless or enormous work, through the binary: runs that admit no pattern
// end at once (ctest's timeout of these tests is the bound), and work that cannot fit in the
// memory the process may use stops with one error line.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/swap.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/node_pool.h"
#include "support/memory_budget.h"
#include "support/memory_limits.h"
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
    const char* args;            // before the data file
    const char* config;          // Varnel.cfg, or null
    const char* line;            // the error line; N stands for the count reached
    int resource = RLIMIT_AS;    // the process limit set to 256 MB
    bool afterIteration = false; // runs out once iteration 1 is done, whose result is kept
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

namespace {

// The varnel binary's argument vector for execv: `args` split at blanks.
class VarnelArgv {
public:
    explicit VarnelArgv(const std::string& args) : words{VARNEL_BINARY} {
        std::istringstream in(args);
        for (std::string word; in >> word;) words.push_back(word);
        for (std::string& word : words) pointers.push_back(word.data());
        pointers.push_back(nullptr);
    }
    char* const* get() { return pointers.data(); }

private:
    std::vector<std::string> words;
    std::vector<char*> pointers;
};

} // namespace

// Runs varnel on the example with the error line expected, after `limit` ran in the child.
class LimitedRun : public CliTest {
protected:
    CliResult runLimited(const std::string& args, const std::function<bool()>& limit) const {
        VarnelArgv argv(args);
        const std::string out = workDir + "/../limited.out", err = workDir + "/../limited.err";

        pid_t child = fork();
        if (child == 0) {
            int outFile = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int errFile = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (outFile < 0 || errFile < 0 || chdir(workDir.c_str()) != 0 || dup2(outFile, 1) < 0 ||
                dup2(errFile, 2) < 0 || !limit())
                _exit(126);
            execv(VARNEL_BINARY, argv.get());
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
    if (!c.afterIteration) {
        expectStopped(r, c.line);
        return;
    }
    // The line, then where the finished iteration's result is kept; nothing in its place.
    const std::size_t end = r.err.find('\n');
    ASSERT_NE(end, std::string::npos) << r.err;
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(isLine(r.err.substr(0, end + 1), c.line)) << r.err;
    char* real = realpath(workDir.c_str(), nullptr);
    const std::string kept = std::string(
                                 "ERROR: The result of iteration 1 for "
                                 "example.phase.reconstructed is kept as ") +
                             (real ? real : "") + "/example.phase.reconstructed.tmp-";
    free(real);
    ASSERT_EQ(r.err.compare(end + 1, kept.size(), kept), 0) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_FALSE(fileExists("example.phase.reconstructed"));
    // The kept file is the first iteration's result, as a run of one iteration writes it.
    const std::size_t name = r.err.find(" is kept as ", end) + 12;
    const std::string keptFile = r.err.substr(name, r.err.find("!\n", name) - name);
    std::string once = c.args;
    once.replace(once.find("-i 2"), 4, "-i 1");
    ASSERT_EQ(run("--nologo -d 1 " + once + " example.phase").exitCode, 0);
    EXPECT_TRUE(readWholeFile(keptFile) == readFile("example.phase.reconstructed"))
        << "not the result of the first iteration";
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
                   "address-space limit of 256 MB); lower --num-patterns (-n), --min-pattern-len "
                   "or --max-pattern-len!"},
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
                   RLIMIT_DATA},
        // Above 0, -a sets the threshold and -r does nothing, so the hint leaves -r out.
        MemoryCase{"-a 1e-300", nullptr,
                   "ERROR: Out of memory while mining patterns (N patterns and candidates at the "
                   "address-space limit of 256 MB); raise --min-freq-abs (-a), or lower "
                   "--min-pattern-len, --max-pattern-len or --num-patterns (-n)!"},
        MemoryCase{"-a 0.005 --exact-estimate -i 2", nullptr,
                   "ERROR: Out of memory while adjusting patterns (N patterns at the "
                   "address-space limit of 256 MB); raise --min-freq-abs (-a), lower "
                   "--max-pattern-len, or leave out --exact-estimate!",
                   RLIMIT_AS, true},
        MemoryCase{"-a 0 -r 0.0000625 --exact-estimate -i 2", nullptr,
                   "ERROR: Out of memory while adjusting patterns (N patterns at the "
                   "address-space limit of 256 MB); raise --min-freq-abs (-a) or --min-freq-rel "
                   "(-r), lower --max-pattern-len, or leave out --exact-estimate!",
                   RLIMIT_AS, true}));

// A line longer than the memory can hold fails the read; taken for the end of the file, it
// would leave the genotypes before it to be solved as the whole data set.
TEST_F(LimitedRun, LineBeyondTheMemoryIsNoEndOfTheData) {
    if (!VARNEL_ADDRESS_LIMITS_WORK) GTEST_SKIP() << "process memory limits break the sanitizer";
    std::string text = "Id M1 M2 M3\ng0 1 2 1\ng0 2 1 1\ng1 1 2 1\ng1 2 1 1\ng2 1 2 1";
    text.append(std::size_t(64) << 20, ' ');
    text += "\ng2 1 2 2\n";
    writeFile("cut.hpm", text);
    CliResult r = runLimited("--nologo -d 1 -f HPM cut.hpm", [] {
        const struct rlimit limit = {rlim_t(32) << 20, rlim_t(32) << 20};
        return setrlimit(RLIMIT_AS, &limit) == 0;
    });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(isLine(r.err,
                       "ERROR: Out of memory while reading the data (at the address-space "
                       "limit of 32 MB); split the data into smaller sets or raise that "
                       "limit!"))
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fileExists("cut.hpm.reconstructed"));
}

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

// Runs in a cgroup of their own, made below the test's own cgroup where the machine lets it:
// a parent cgroup and the run's cgroup in it, each with a memory limit or none.
class CgroupRun : public LimitedRun {
protected:
    void SetUp() override {
        LimitedRun::SetUp();
        const std::string name = "/varnel-test-" + std::to_string(getpid());
        const std::string v1 = ownCgroupDirectory("/", 1), v2 = ownCgroupDirectory("/", 2);
        if (!v1.empty() && mkdir((v1 + name).c_str(), 0755) == 0) {
            parent = v1 + name;
            limitFile = "memory.limit_in_bytes";
        } else if (!v2.empty() && fileHasWord(v2 + "/cgroup.subtree_control", "memory") &&
                   mkdir((v2 + name).c_str(), 0755) == 0) {
            parent = v2 + name;
            limitFile = "memory.max";
            if (!writeText(parent + "/cgroup.subtree_control", "+memory")) return;
        }
        if (!parent.empty() && mkdir((parent + "/run").c_str(), 0755) == 0) child = parent + "/run";
    }
    void TearDown() override {
        if (!child.empty()) rmdir(child.c_str());
        if (!parent.empty()) rmdir(parent.c_str());
        LimitedRun::TearDown();
    }

    // Runs varnel in the child cgroup under the limits in MB (0: none), after `before` ran
    // there. A cgroup with a limit may not swap, but for the child's `childSwap` MB.
    CliResult runInCgroup(
        const std::string& args, std::size_t parentLimit, std::size_t childLimit,
        const std::function<bool()>& before = [] { return true; }) const {
        for (const auto& [cgroup, limit] : {std::pair(parent, parentLimit), {child, childLimit}}) {
            if (limit == 0) continue;
            const std::size_t swap = cgroup == child ? childSwap : 0;
            // Where the system keeps no swap account these files are not there. (v1's
            // memory-and-swap limit is never below the memory limit.)
            if (v1()) writeText(cgroup + "/memory.memsw.limit_in_bytes", "-1");
            EXPECT_TRUE(writeText(cgroup + "/" + limitFile, megabytes(limit))) << cgroup;
            if (v1())
                writeText(cgroup + "/memory.memsw.limit_in_bytes", megabytes(limit + swap));
            else
                writeText(cgroup + "/memory.swap.max", megabytes(swap));
        }
        const std::string procs = child + "/cgroup.procs";
        return runLimited(args, [&procs, &before] {
            // A run that ends mid-work leaves its memory to the system, which the leak checker
            // of a sanitizer build would report.
            const char* options = getenv("ASAN_OPTIONS");
            const std::string asan = std::string(options ? options : "") + ":detect_leaks=0";
            return setenv("ASAN_OPTIONS", asan.c_str(), 1) == 0 &&
                   writeText(procs, std::to_string(getpid())) && before();
        });
    }

    static std::string megabytes(std::size_t count) { return std::to_string(count << 20); }
    bool v1() const { return limitFile == std::string("memory.limit_in_bytes"); }

    std::string parent, child; // empty when they could not be made
    const char* limitFile = nullptr;
    std::size_t childSwap = 0; // MB
};

#define SKIP_WITHOUT_CGROUPS() \
    if (child.empty())         \
    GTEST_SKIP() << "no cgroup with the memory controller can be made below this process's"

// The limits of the parent and of the run's cgroup in MB (0: none); the tighter stops the run.
struct CgroupLimits {
    const char* name;
    std::size_t parent, child;
};

void PrintTo(const CgroupLimits& c, std::ostream* out) { *out << c.name; }

// The work of MemoryBound under 300 MB: without the bound the system kills the run (137).
class CgroupMemoryBound : public CgroupRun, public ::testing::WithParamInterface<CgroupLimits> {};

TEST_P(CgroupMemoryBound, StopsWithOneLineInsteadOfAKill) {
    SKIP_WITHOUT_CGROUPS();
    writeFile("example.phase", exampleFile("example.phase"));
    CliResult r =
        runInCgroup("--nologo -d 1 -a 0 example.phase", GetParam().parent, GetParam().child);
    expectStopped(r,
                  "ERROR: Out of memory while mining patterns (N patterns and candidates at "
                  "the cgroup memory limit of 300 MB); raise --min-freq-abs (-a) or "
                  "--min-freq-rel (-r), or lower --min-pattern-len, --max-pattern-len or "
                  "--num-patterns (-n)!");
}

INSTANTIATE_TEST_SUITE_P(Limits, CgroupMemoryBound,
                         ::testing::Values(CgroupLimits{"own cgroup", 0, 300},
                                           CgroupLimits{"parent tighter than the child", 300,
                                                        2048}));

// The example (its peak is about 2 MB) in small containers: the reserve kept free shrinks
// with the limit, so the run gives the result it gives without one.
class SmallCgroupRun : public CgroupRun, public ::testing::WithParamInterface<CgroupLimits> {};

TEST_P(SmallCgroupRun, GivesTheUnlimitedResult) {
    SKIP_WITHOUT_CGROUPS();
    writeFile("example.phase", exampleFile("example.phase"));
    ASSERT_EQ(run("--nologo example.phase").exitCode, 0);
    const std::string unlimited = readFile("example.phase.reconstructed");
    ASSERT_EQ(unlink((workDir + "/example.phase.reconstructed").c_str()), 0);
    CliResult r = runInCgroup("--nologo example.phase", GetParam().parent, GetParam().child);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(readFile("example.phase.reconstructed") == unlimited) << "another result";
}

INSTANTIATE_TEST_SUITE_P(Limits, SmallCgroupRun,
                         ::testing::Values(CgroupLimits{"64 MB", 0, 64},
                                           CgroupLimits{"48 MB", 0, 48},
                                           CgroupLimits{"48 MB on the parent", 48, 1024}));

// The cache of a file written and read twice in the cgroup (so that the system holds it as
// active) fills most of the limit; the system reclaims it before it kills, so the run goes on.
TEST_F(CgroupRun, FileCacheIsNotTheRunsMemory) {
    SKIP_WITHOUT_CGROUPS();
    struct statfs where;
    if (statfs(workDir.c_str(), &where) != 0 || where.f_type == TMPFS_MAGIC)
        GTEST_SKIP() << "the working directory is in memory (tmpfs), not in a file cache";
    writeFile("example.phase", exampleFile("example.phase"));
    const std::string big = workDir + "/cached";
    CliResult r = runInCgroup("--nologo example.phase", 0, 256, [&big] {
        const std::vector<char> block(std::size_t(1) << 20, 'x');
        std::vector<char> back(block.size());
        int fd = open(big.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        bool written = fd >= 0;
        for (int i = 0; written && i < 200; ++i)
            written = write(fd, block.data(), block.size()) == ssize_t(block.size());
        for (int pass = 0; written && pass < 2; ++pass) {
            written = lseek(fd, 0, SEEK_SET) == 0;
            while (written && read(fd, back.data(), back.size()) > 0) {}
        }
        return close(fd) == 0 && written;
    });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fileExists("example.phase.reconstructed"));
}

namespace {

// A PHASE data set of letter markers, each individual's two haplotypes a mosaic of a few founder
// haplotypes with switches and noise, as real data of that size would be: the data set as read
// outweighs every structure of the work.
std::string mosaicPhase(int individuals, int markers) {
    constexpr int Founders = 8;
    std::mt19937 random(20261216);
    auto chance = [&random](double p) {
        return std::uniform_real_distribution<>(0, 1)(random) < p;
    };
    const char Pairs[][2] = {{'A', 'G'}, {'C', 'T'}, {'A', 'C'}, {'G', 'T'}};
    std::vector<std::string> founders(Founders, std::string(markers, ' '));
    std::vector<const char*> alleles(markers);
    for (int m = 0; m < markers; ++m) {
        alleles[m] = Pairs[random() % 4];
        for (std::string& founder : founders) founder[m] = alleles[m][random() % 2];
    }
    std::string text = std::to_string(individuals) + "\n" + std::to_string(markers) + "\nP";
    for (int m = 0; m < markers; ++m) text += " " + std::to_string(1000 + 137 * m);
    text += "\n" + std::string(markers, 'S') + "\n";
    for (int i = 0; i < individuals; ++i) {
        text += "ind" + std::to_string(i + 1) + "\n";
        for (int copy = 0; copy < 2; ++copy) {
            int founder = random() % Founders;
            for (int m = 0; m < markers; ++m) {
                if (chance(0.002)) founder = random() % Founders;
                char allele = founders[founder][m];
                if (chance(0.01)) allele = alleles[m][alleles[m][0] == allele];
                text += allele;
            }
            text += "\n";
        }
    }
    return text;
}

// 1000 individuals at 10,000 markers (20 MB), made once for every case.
const std::string& largePhase() {
    static const std::string text = mosaicPhase(1000, 10000);
    return text;
}

} // namespace

// With a hundred patterns to mine, the copies of the data set that the engine makes around its
// passes are what the memory cannot hold: before the search (the working copy) or after the
// pass (the result). The line names the copy, not the work next to it.
struct CopyCase {
    std::size_t limit; // MB of address space
    const char* work;
};

void PrintTo(const CopyCase& c, std::ostream* out) { *out << c.limit << " MB, " << c.work; }

class DataCopyBound : public LimitedRun, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(DataCopyBound, NamesTheCopy) {
    if (!VARNEL_ADDRESS_LIMITS_WORK) GTEST_SKIP() << "process memory limits break the sanitizer";
    const CopyCase& c = GetParam();
    writeFile("large.phase", largePhase());
    const rlim_t bytes = rlim_t(c.limit) << 20;
    CliResult r = runLimited("--nologo -d 1 -n 100 -i 1 large.phase", [bytes] {
        const struct rlimit limit = {bytes, bytes};
        return setrlimit(RLIMIT_AS, &limit) == 0;
    });
    expectStopped(r, std::string("ERROR: Out of memory while ") + c.work +
                         " (at the address-space limit of " + std::to_string(c.limit) +
                         " MB); split the data into smaller sets or raise that limit!");
    EXPECT_EQ(listFiles(), std::vector<std::string>{"large.phase"});
}

INSTANTIATE_TEST_SUITE_P(Limits, DataCopyBound,
                         ::testing::Values(CopyCase{250, "preparing the data"},
                                           CopyCase{380, "copying the result"}));

// The work on a data set of real size in containers from small to roomy, and under address-space
// limits: whatever runs out, the run ends with its result or with the out-of-memory line, never
// by a kill, and a refused run leaves no file behind.
struct LargeCase {
    std::size_t limit; // MB
    const char* args;  // before the data file
    const char* output;
    bool addressSpace; // the limit is the process's address space, not a cgroup's
};

void PrintTo(const LargeCase& c, std::ostream* out) {
    *out << c.limit << " MB " << (c.addressSpace ? "of address space" : "cgroup") << ", "
         << (*c.args ? c.args : "solve");
}

class LargeDataBound : public CgroupRun, public ::testing::WithParamInterface<LargeCase> {};

TEST_P(LargeDataBound, EndsWithTheResultOrTheLineNeverAKill) {
    const LargeCase& c = GetParam();
    if (c.addressSpace && !VARNEL_ADDRESS_LIMITS_WORK)
        GTEST_SKIP() << "process memory limits break the sanitizer";
    if (!c.addressSpace) SKIP_WITHOUT_CGROUPS();
    writeFile("large.phase", largePhase());
    std::string args = std::string("--nologo -d 1 ") + c.args + " large.phase";
    if (*c.output != '.') args += std::string(" ") + c.output;
    const rlim_t bytes = rlim_t(c.limit) << 20;
    CliResult r = c.addressSpace ? runLimited(args,
                                              [bytes] {
                                                  const struct rlimit limit = {bytes, bytes};
                                                  return setrlimit(RLIMIT_AS, &limit) == 0;
                                              })
                                 : runInCgroup(args, 0, c.limit);
    const std::string output = *c.output == '.' ? "large.phase" + std::string(c.output) : c.output;
    if (r.exitCode == 0) {
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(fileExists(output));
        return;
    }
    ASSERT_EQ(r.exitCode, 1) << r.err;
    const std::string limit = std::string("at the ") +
                              (c.addressSpace ? "address-space" : "cgroup memory") + " limit of " +
                              std::to_string(c.limit) + " MB";
    EXPECT_EQ(r.err.rfind("ERROR: Out of memory while ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(limit), std::string::npos) << r.err;
    EXPECT_EQ(countOf(r.err, "\n"), 1) << r.err;
    EXPECT_EQ(listFiles(), std::vector<std::string>{"large.phase"});
}

std::vector<LargeCase> largeCases() {
    std::vector<LargeCase> cases;
    const std::pair<const char*, const char*> Runs[] = {{"", ".reconstructed"},
                                                        {"-n 100 -i 0", ".reconstructed"},
                                                        {"-t HPM", "large.hpm"},
                                                        {"-i 0", ".reconstructed"}};
    for (std::size_t limit : {64, 100, 150, 200, 250, 300, 400})
        for (const auto& [args, output] : Runs) cases.push_back({limit, args, output, false});
    for (std::size_t limit : {150, 300, 600})
        for (const auto& [args, output] : Runs) cases.push_back({limit, args, output, true});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Limits, LargeDataBound, ::testing::ValuesIn(largeCases()));

// A table written into a device is no memory of the run, although /dev is a devtmpfs (of the
// tmpfs type): the same 250 MB table that cannot fit into a tmpfs below goes to /dev/null.
TEST_F(CgroupRun, ATableIntoADeviceIsNoMemory) {
    SKIP_WITHOUT_CGROUPS();
    writeFile("table.phase", mosaicPhase(100, 500));
    ASSERT_EQ(symlink("/dev/null", (workDir + "/table.phase.patterns").c_str()), 0);
    CliResult r = runInCgroup("--nologo -d 1 --output-patterns 1 table.phase", 0, 200);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fileExists("table.phase.reconstructed"));
}

namespace {

// The name a line gives to a file kept under its temporary's name: the text between `before`
// and the closing "!", which must be `directory`/`file`.tmp-XXXXXX; empty when it is not such
// a line.
std::string keptTemporary(const std::string& line, const std::string& before,
                          const std::string& directory, const std::string& file) {
    const std::string prefix = before + directory + "/";
    if (line.compare(0, prefix.size(), prefix) != 0 || line.back() != '!') return "";
    const std::string name = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    const std::string stem = file + ".tmp-";
    const bool unique = name.size() == stem.size() + 6 && name.compare(0, stem.size(), stem) == 0 &&
                        name.find_first_of("/!", stem.size()) == std::string::npos;
    return unique ? name : "";
}

std::string canonical(const std::string& directory) {
    char* real = realpath(directory.c_str(), nullptr);
    const std::string name = real ? real : "";
    free(real);
    return name;
}

} // namespace

// A working directory in memory (a tmpfs mounted on it): the tables written there are the
// run's memory too. One that cannot fit ends the run with a line that says so: the table's
// temporary goes, the complete result stays under its temporary's name, given in a line, and
// the earlier result is whole.
class MemoryDirectoryRun : public CgroupRun {
protected:
    void SetUp() override {
        CgroupRun::SetUp();
        mounted = mount("tmpfs", workDir.c_str(), "tmpfs", 0, "size=1g") == 0;
    }
    void TearDown() override {
        if (mounted) umount2(workDir.c_str(), MNT_DETACH);
        CgroupRun::TearDown();
    }
    bool mounted = false;
};

TEST_F(MemoryDirectoryRun, TableThatCannotFitStopsTheRunAndKeepsTheResult) {
    SKIP_WITHOUT_CGROUPS();
    if (!mounted) GTEST_SKIP() << "no tmpfs can be mounted here";
    // About 250 MB of patterns table.
    writeFile("table.phase", mosaicPhase(100, 500));
    writeFile("table.phase.reconstructed", "earlier\n");
    CliResult r = runInCgroup("--nologo -d 1 --output-patterns 1 table.phase", 0, 200);
    EXPECT_EQ(r.exitCode, 1);
    const std::vector<std::string> lines = splitLines(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_TRUE(isLine(lines[0] + "\n",
                       "ERROR: Out of memory while writing table.phase.patterns into a "
                       "memory-backed file system (N MB written at the cgroup memory "
                       "limit of 200 MB); write it to a directory on disk!"))
        << r.err;
    const std::string kept = keptTemporary(
        lines[1],
        "ERROR: File table.phase.reconstructed is left as it was: the new file is kept as ",
        canonical(workDir), "table.phase.reconstructed");
    ASSERT_NE(kept, "") << lines[1];
    EXPECT_EQ(listFiles(),
              (std::vector<std::string>{"table.phase", "table.phase.reconstructed", kept}));
    EXPECT_EQ(readFile("table.phase.reconstructed"), "earlier\n");
    // The result of the same solve on disk.
    const std::string onDisk = workDir + "/../disk";
    ASSERT_EQ(mkdir(onDisk.c_str(), 0755), 0);
    writeFile("../disk/table.phase", readFile("table.phase"));
    ASSERT_EQ(run("--nologo -d 1 ../disk/table.phase").exitCode, 0);
    EXPECT_TRUE(readFile(kept) == readFile("../disk/table.phase.reconstructed"))
        << "not the result";
}

// Iterations under an address-space limit (in KB, as ulimit -v takes it) of a generated set and
// of real chr20 data (300 individuals, 1000 markers), in PHASE and in BENCH2 (two files). The
// run gives its complete result; or, stopped after an iteration, the line and that iteration's
// result, identical to the run of that many iterations, under the temporaries' names the next
// lines give; or, stopped before, the line alone. The earlier files stay as they were unless
// the run ends well. Where the iterations' needs lie shifts with every build, so the test
// finds a limit that stops the run after an iteration by halving the room between one that
// stops it before the first and one it finishes under; it fails when none does.
struct IterationCase {
    const char* data; // a bench case, or null for the generated 100 x 300 set
    int iterations;
    bool bench; // read as BENCH2, a haplotype file and a marker file
};

void PrintTo(const IterationCase& c, std::ostream* out) {
    *out << (c.data ? c.data : "generated") << ", -i " << c.iterations
         << (c.bench ? ", BENCH2" : ", PHASE");
}

namespace {

// How a run under a limit ended: stopped before an iteration was complete, stopped with an
// iteration's result kept, after all iterations (out of memory while writing, or finished);
// or in none of these ways.
enum class Ending { Before, Kept, After, Wrong };

// The peak resident set, in KB, of varnel run with `args` in `directory` without a limit and
// its streams dropped; 0 when it fails. The address space it needs is no smaller.
std::size_t residentPeak(const std::string& directory, const std::string& args) {
    VarnelArgv argv(args);
    pid_t child = fork();
    if (child == 0) {
        int none = open("/dev/null", O_WRONLY);
        if (none < 0 || chdir(directory.c_str()) != 0 || dup2(none, 1) < 0 || dup2(none, 2) < 0)
            _exit(126);
        execv(VARNEL_BINARY, argv.get());
        _exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return 0;
    return std::size_t(usage.ru_maxrss);
}

} // namespace

class IterationBound : public LimitedRun, public ::testing::WithParamInterface<IterationCase> {
protected:
    // Runs the case's iterations under `limit` KB of address space, after the earlier files were
    // put in place, and checks what the ending leaves.
    Ending runUnder(std::size_t limit) const;

    std::string args;                               // format and data files
    std::vector<std::string> results;               // the output files
    std::vector<std::string> files;                 // the directory before a run
    std::vector<std::vector<std::string>> expected; // [k]: the results of -i k; [0] the earlier
};

Ending IterationBound::runUnder(std::size_t limit) const {
    const int iterations = GetParam().iterations;
    for (std::size_t f = 0; f < results.size(); ++f) writeFile(results[f], expected[0][f]);
    const rlim_t bytes = rlim_t(limit) << 10;
    CliResult r = runLimited("--nologo -d 3 -i " + std::to_string(iterations) + args, [bytes] {
        const struct rlimit limit = {bytes, bytes};
        return setrlimit(RLIMIT_AS, &limit) == 0;
    });
    if (r.exitCode == 0) {
        EXPECT_EQ(r.err, "");
        for (std::size_t f = 0; f < results.size(); ++f)
            EXPECT_TRUE(readFile(results[f]) == expected[iterations][f])
                << results[f] << " is not the result of " << iterations << " iterations";
        EXPECT_EQ(listFiles(), files);
        return Ending::After;
    }
    const std::vector<std::string> lines = splitLines(r.err);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    if (r.exitCode != 1 || lines.empty()) return Ending::Wrong;
    EXPECT_EQ(lines[0].rfind("ERROR: Out of memory while ", 0), 0u) << r.err;
    EXPECT_NE(lines[0].find("at the address-space limit of"), std::string::npos) << r.err;
    for (std::size_t f = 0; f < results.size(); ++f)
        EXPECT_EQ(readFile(results[f]), expected[0][f]);
    const int reported = countOf(r.out, "  Switch Error = ");
    const std::string Kept = "ERROR: The result of iteration ";
    if (lines.size() == 1 && reported == 0) {
        EXPECT_EQ(listFiles(), files);
        return Ending::Before;
    }
    // The rescue covers the iterations. A stop in the writing after them lies above the limits
    // sought; what it keeps is the write tests' matter, and goes before the next run.
    if (reported == iterations && lines[0].rfind("ERROR: Out of memory while writing ", 0) == 0) {
        for (const std::string& name : listFiles())
            if (!std::binary_search(files.begin(), files.end(), name))
                unlink((workDir + "/" + name).c_str());
        return Ending::After;
    }
    if (lines.size() != 1 + results.size() || lines[1].rfind(Kept, 0) != 0) {
        ADD_FAILURE() << "neither stopped before the first iteration nor an iteration kept, after "
                      << reported << " iterations:\n"
                      << r.err;
        return Ending::Wrong;
    }
    const int iteration = std::atoi(lines[1].c_str() + Kept.size());
    if (iteration < 1 || iteration > iterations) {
        ADD_FAILURE() << lines[1];
        return Ending::Wrong;
    }
    std::vector<std::string> left = files;
    for (std::size_t f = 0; f < results.size(); ++f) {
        const std::string kept = keptTemporary(
            lines[1 + f], Kept + std::to_string(iteration) + " for " + results[f] + " is kept as ",
            canonical(workDir), results[f]);
        EXPECT_NE(kept, "") << lines[1 + f];
        if (kept.empty()) return Ending::Wrong;
        left.push_back(kept);
        EXPECT_TRUE(readFile(kept) == expected[iteration][f])
            << kept << " is not the result of iteration " << iteration;
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(listFiles(), left);
    return Ending::Kept;
}

TEST_P(IterationBound, KeepsTheIterationsDone) {
    if (!VARNEL_ADDRESS_LIMITS_WORK) GTEST_SKIP() << "process memory limits break the sanitizer";
    const IterationCase& c = GetParam();
    const std::string data = c.data ? benchCase(c.data) : "";
    if (c.data && data.empty()) GTEST_SKIP() << "bench/make_cases.sh has not made " << c.data;
    writeFile("input.phase", c.data ? readWholeFile(data) : mosaicPhase(100, 300));
    std::vector<std::string> inputs = {"input.phase"};
    if (c.bench) {
        ASSERT_EQ(run("--nologo -t BENCH2 input.phase input.hap input.markers").exitCode, 0);
        inputs = {"input.hap", "input.markers"};
        args = " -f BENCH2";
    }
    for (const std::string& input : inputs) {
        args += " " + input;
        results.push_back(input + ".reconstructed");
    }
    expected.assign(c.iterations + 1, std::vector<std::string>(results.size(), "earlier\n"));
    // The run of one iteration touches less memory than its address space holds: the search
    // starts from the power of two under that, so that each build tries the same limits.
    std::size_t limit = 1; // KB
    for (int k = 1; k <= c.iterations; ++k) {
        const std::size_t used =
            residentPeak(workDir, "--nologo -d 1 -i " + std::to_string(k) + args);
        ASSERT_GT(used, 0u) << "-i " << k << " failed";
        if (k == 1)
            while (2 * limit <= used) limit *= 2;
        for (std::size_t f = 0; f < results.size(); ++f) expected[k][f] = readFile(results[f]);
    }
    for (std::size_t f = 0; f < results.size(); ++f) writeFile(results[f], expected[0][f]);
    files = listFiles();

    // The limit doubles until the run ends after its iterations and halves until it stops
    // before the first; then the room between them is halved.
    std::size_t low = 0, high = 0;
    std::string tried;
    for (int runs = 0; runs < 24; ++runs) {
        const Ending ending = runUnder(limit);
        if (ending == Ending::Kept || ending == Ending::Wrong || HasFailure()) return;
        tried +=
            " " + std::to_string(limit) + (ending == Ending::Before ? " KB before," : " KB after,");
        (ending == Ending::Before ? low : high) = limit;
        if (high == 0)
            limit = 2 * low;
        else if (low == 0)
            limit = high / 2;
        else if (high - low <= 16)
            break;
        else
            limit = (low + high) / 2;
    }
    FAIL() << "no limit keeps an iteration; tried" << tried;
}

std::vector<IterationCase> iterationCases() {
    std::vector<IterationCase> cases;
    for (const char* data : {static_cast<const char*>(nullptr), "c20_n300_m1000_all_full"})
        for (int iterations : {2, 3})
            for (bool bench : {false, true}) cases.push_back({data, iterations, bench});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Limits, IterationBound, ::testing::ValuesIn(iterationCases()));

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

namespace {

bool swapTestAsked() {
    const char* asked = getenv("VARNEL_TEST_SWAP");
    return asked && std::string(asked) == "1";
}

} // namespace

// A swap file of 2 GB switched on for the whole machine while the test runs, and off and gone
// once it ends, whatever its outcome: asked for with VARNEL_TEST_SWAP=1, and best run alone
// (the other cgroup tests would see the swap too).
class SwapCgroupRun : public CgroupRun {
protected:
    void SetUp() override {
        CgroupRun::SetUp();
        if (!swapTestAsked() || child.empty()) return;
        const std::string file = workDir + "/../swap";
        const std::string make = "{ fallocate -l 2G '" + file + "' || dd if=/dev/zero of='" + file +
                                 "' bs=1M count=2048; } 2>/dev/null && chmod 600 '" + file +
                                 "' && mkswap '" + file + "' >/dev/null 2>&1";
        if (std::system(make.c_str()) == 0 && swapon(file.c_str(), 0) == 0)
            swapFile = file;
        else
            unlink(file.c_str());
    }
    void TearDown() override {
        if (!swapFile.empty()) {
            EXPECT_EQ(swapoff(swapFile.c_str()), 0) << "swap still on: swapoff " << swapFile;
            unlink(swapFile.c_str());
        }
        CgroupRun::TearDown();
    }

    // Whether the cgroup shows what it holds in swap (the system may keep no swap account).
    bool swapAccounted() const {
        const std::string file = v1() ? "/memory.memsw.usage_in_bytes" : "/memory.swap.current";
        return access((child + file).c_str(), F_OK) == 0;
    }

    // The processes the system has killed in the child cgroup for want of memory; -1 when it
    // does not say.
    int oomKills() const {
        std::istringstream in(
            readWholeFile(child + (v1() ? "/memory.oom_control" : "/memory.events")));
        for (std::string key, value; in >> key >> value;)
            if (key == "oom_kill") return std::stoi(value);
        return -1;
    }

    std::string swapFile; // switched on
};

// 1000 individuals at 2500 markers solved without iterations take about 700 MB. In a cgroup of
// 300 MB that may swap to 2 GB the system would swap its working set in and out, many times
// slower, and may kill it while swap is still free: the run stops at the memory limit instead,
// with the line, within a minute, and the system kills nothing.
TEST_F(SwapCgroupRun, CgroupThatMaySwapStopsAtItsMemoryLimit) {
    if (!swapTestAsked())
        GTEST_SKIP() << "switches swap on for the whole machine: asked for with VARNEL_TEST_SWAP=1";
    SKIP_WITHOUT_CGROUPS();
    if (swapFile.empty()) GTEST_SKIP() << "swapon is refused here";
    if (!swapAccounted()) GTEST_SKIP() << "the system keeps no swap account for cgroups";
    writeFile("mosaic.phase", mosaicPhase(1000, 2500));
    childSwap = 2048 - 300;
    constexpr unsigned Wait = 60; // seconds
    CliResult r = runInCgroup("--nologo -d 1 -i 0 mosaic.phase", 0, 300, [] {
        alarm(Wait);
        return true;
    });
    ASSERT_NE(r.exitCode, 128 + SIGALRM) << "still running after " << Wait << " s";
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err.rfind("ERROR: Out of memory while ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("at the cgroup memory limit of 300 MB"), std::string::npos) << r.err;
    EXPECT_EQ(countOf(r.err, "\n"), 1) << r.err;
    EXPECT_EQ(listFiles(), std::vector<std::string>{"mosaic.phase"});
    EXPECT_EQ(oomKills(), 0) << "the system killed in the cgroup";
}
