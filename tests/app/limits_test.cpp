// Options that ask for endless or enormous work, through the binary: runs that admit no pattern
// end at once (ctest's timeout of these tests is the bound), and work that cannot fit in the
// memory the process may use stops with one error line.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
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
    const char* args;   // before the data file
    const char* config; // Varnel.cfg, or null
    const char* line;   // the error line; N stands for the count reached
};

void PrintTo(const MemoryCase& c, std::ostream* out) {
    *out << (c.config ? "configuration file" : c.args);
}

// Work that outgrows an address-space limit of 256 MB, set in the child before it runs varnel.
class MemoryBound : public CliTest, public ::testing::WithParamInterface<MemoryCase> {
protected:
    static constexpr rlim_t Limit = rlim_t(256) << 20;

    CliResult runLimited(const std::string& args) const {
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
            struct rlimit limit = {Limit, Limit};
            if (outFile < 0 || errFile < 0 || chdir(workDir.c_str()) != 0 || dup2(outFile, 1) < 0 ||
                dup2(errFile, 2) < 0 || setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(126);
            execv(argv[0], argv.data());
            _exit(127);
        }
        CliResult result;
        int status = 0;
        if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
            result.exitCode = WEXITSTATUS(status);
        result.out = readWholeFile(out);
        result.err = readWholeFile(err);
        return result;
    }
};

TEST_P(MemoryBound, StopsWithOneLineAndNoOutput) {
    if (!VARNEL_ADDRESS_LIMITS_WORK) GTEST_SKIP() << "address-space limits break the sanitizer";
    const MemoryCase& c = GetParam();
    writeFile("example.phase", exampleFile("example.phase"));
    if (c.config) writeFile("Varnel.cfg", c.config);
    CliResult r = runLimited(std::string("--nologo -d 1 ") + c.args + " example.phase");
    EXPECT_EQ(r.exitCode, 1);
    std::string line = c.line;
    std::string pattern;
    for (char ch : line) {
        if (ch == 'N')
            pattern += "[0-9]+";
        else if (std::string("()[]{}.*+?^$|\\").find(ch) != std::string::npos)
            pattern += std::string("\\") + ch;
        else
            pattern += ch;
    }
    EXPECT_TRUE(std::regex_match(r.err, std::regex(pattern + "\n"))) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fileExists("example.phase.reconstructed"));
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
        MemoryCase{"-m MC -o 20", nullptr,
                   "ERROR: Out of memory while mining patterns (N patterns and candidates at the "
                   "address-space limit of 256 MB); lower --mc-order (-o)!"},
        MemoryCase{
            "--sample-size 100000", nullptr,
            "ERROR: Out of memory while resolving genotypes (N genotypes resolved at the "
            "address-space limit of 256 MB); lower --sample-size, or mine fewer patterns!"}));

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
        "^ERROR: Out of memory while sorting \\(at the (address-space limit|physical memory) of "
        "[0-9]+ MB\\); lower --size!\n$");
}
