#ifndef VARNEL_TESTS_APP_CLI_FIXTURE_H
#define VARNEL_TESTS_APP_CLI_FIXTURE_H

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Runs the built varnel binary in a fresh temporary directory and captures what it printed.
struct CliResult {
    int exitCode = -1;
    std::string out; // standard output
    std::string err; // standard error
};

// Runs a shell command with its standard output and error sent to the two files, then reads
// them back with the exit code.
CliResult runCaptured(const std::string& command, const std::string& outPath,
                      const std::string& errPath);

// The file's bytes, empty when it cannot be read.
std::string readWholeFile(const std::string& path);

using Files = std::map<std::string, std::string>; // name, content

class CliTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // args is appended to the command line as written (shell words).
    CliResult run(const std::string& args) const;

    void writeFile(const std::string& name, const std::string& content) const;
    std::string readFile(const std::string& name) const;
    bool fileExists(const std::string& name) const;
    std::vector<std::string> listFiles() const; // sorted names in the working directory
    void writeFiles(const Files& files) const;
    // Every file of the working directory and of its directories with its content (links as
    // "-> target", pipes and directories by their kind).
    Files snapshot(const std::string& directory = "") const;
    // Runs "--nologo " + args and expects it to stop with error (exit code 1) before the engine
    // starts, leaving every file as it was; what names the case in failures.
    void expectStoppedBeforeTheWork(const std::string& args, const std::string& error,
                                    const std::string& what) const;

    std::string workDir; // the binary's current directory
private:
    std::string rootDir; // holds workDir and the captured streams
};

std::vector<std::string> splitLines(const std::string& text);

// The input of a real case that bench/make_cases.sh cut (under $BENCH_WORK, by default
// $TMPDIR/varnel-bench); empty when the case is not there.
std::string benchCase(const std::string& name);

// The example of the repository, copied into the working directory by tests that solve it.
std::string exampleFile(const std::string& name);

// A small PHASE data set of 3 letter genotypes at 4 markers, and what reading it prints.
extern const std::string SmallPhase;
extern const std::string SmallPhaseConsole;

// The two logo lines and the empty line under them.
extern const std::string LogoText;
// Everything "help" prints after the logo.
extern const std::string UsageText;

#endif
