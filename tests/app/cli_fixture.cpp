/*
 * Fixture for the command-line tests, which run the built binary through the shell in a fresh
 * temporary directory. SetUp makes a unique root with a "work" subdirectory inside it. run changes
 * into work, starts the binary and captures its streams in files in the root, outside work, so
 * they never appear in listFiles or snapshot. TearDown removes the whole root. The expected texts
 * shared by the tests (the small PHASE set, the logo and the usage) are defined here too.
 */
#include "tests/app/cli_fixture.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

void CliTest::SetUp() {
    std::string pattern = (fs::temp_directory_path() / "varnel-cli-XXXXXX").string();
    // mkdtemp fills in XXXXXX in place; if it fails, the ASSERT leaves SetUp with rootDir still
    // empty.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    rootDir = pattern;
    workDir = rootDir + "/work";
    fs::create_directory(workDir);
}

void CliTest::TearDown() {
    // The empty check keeps a failed SetUp from removing anything.
    if (!rootDir.empty()) fs::remove_all(rootDir);
}

CliResult runCaptured(const std::string& command, const std::string& outPath,
                      const std::string& errPath) {
    // The redirections go through the shell, so command may itself hold cd, && or exec.
    const std::string redirected = command + " > '" + outPath + "' 2> '" + errPath + "'";
    int status = std::system(redirected.c_str());
    CliResult result;
    // A command ended by a signal gives -1 instead of an exit code.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readWholeFile(outPath);
    result.err = readWholeFile(errPath);
    return result;
}

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

CliResult CliTest::run(const std::string& args) const {
    // workDir and the binary are quoted, args is not, so the shell splits args into words and
    // expands them.
    return runCaptured("cd '" + workDir + "' && '" + VARNEL_BINARY + "' " + args,
                       rootDir + "/stdout", rootDir + "/stderr");
}

void CliTest::writeFile(const std::string& name, const std::string& content) const {
    std::ofstream out(workDir + "/" + name, std::ios::binary);
    out << content;
}

std::string CliTest::readFile(const std::string& name) const {
    return readWholeFile(workDir + "/" + name);
}

bool CliTest::fileExists(const std::string& name) const { return fs::exists(workDir + "/" + name); }

std::vector<std::string> CliTest::listFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(workDir))
        names.push_back(entry.path().filename().string());
    // directory_iterator yields entries in no set order; sorting makes the lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::string benchCase(const std::string& name) {
    const char* work = getenv("BENCH_WORK");
    const char* temporary = getenv("TMPDIR");
    const std::string root =
        work ? work : std::string(temporary ? temporary : "/tmp") + "/varnel-bench";
    const std::string file = root + "/cases/" + name + "/input.phase";
    // An empty name lets a test skip when the case is not there.
    return access(file.c_str(), R_OK) == 0 ? file : "";
}

std::string exampleFile(const std::string& name) {
    std::ifstream in(std::string(VARNEL_TEST_FIXTURES) + "/../../examples/" + name,
                     std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const std::string SmallPhase =
    "3\n4\nP 0 1000 2000 3000\nSSSS\n"
    "a\nA C G T \nA C G T \n"
    "b\nA C G T \nC A T ? \n"
    "c\nC A G T \nC C T T \n";
const std::string SmallPhaseConsole =
    "Reading genotype file ...\n"
    "Succesfully read Haplotype file with 4 markers and 3 genotypes.\n";

const std::string LogoText =
    "Varnel - Haplotype inference tool based on Markov Chain [Version 0.9.1]\n"
    "Copyright (C) 2004-2007 The Varnel authors. All rights reserved.\n"
    "\n";

// The option library's own layout at 80 columns, trailing blanks included.
const std::string UsageText = R"(Usage: Varnel [option ...] datafiles

Generic options:
  -h [ --help ]                       Show help message
  -c [ --config ] arg (=Varnel.cfg)   Configuration file

Configurations:
  --nologo                            Suppress logo and copyright information
  -d [ --debug ] arg (=4)             Set debug level
  -f [ --input-format ] arg (=PHASE)  Set input file format
  --output-patterns arg

Model parameters:
  -m [ --model ] arg (=MV)            Set the inference model
  -r [ --min-freq-rel ] arg           Minimum relative frequency of patterns
  -a [ --min-freq-abs ] arg (=1.5)    Minimum absolute frequency of patterns
  -n [ --num-patterns ] arg           Maximum number of patterns
  --min-pattern-len arg (=1)          Minimum length of patterns
  --max-pattern-len arg (=30)         Maximum length of patterns
  -o [ --mc-order ] arg (=1)          Markov chain order
  --exact-estimate                    Re-estimate frequency exactly (i.e. not 
                                      using sampling)
  --sample-size arg (=10)             Sample some most probable configurations
  --max-sample-size arg               Maximum sample size
  --final-sample-size arg (=1)        Final sample size
  -i [ --max-iteration ] arg (=1)     Maximum iteration number
  --min-iteration arg (=-1)           Minimum iteration number

Utility options:
  -e [ --compare ]                    Compare input data with target data
  -t [ --convert ] arg                Convert input data to specified format
  --randomize                         Randomize genotype phases when converting
                                      format
  --simplify                          Simplify allele symbols when converting 
                                      format

)";

void CliTest::writeFiles(const Files& files) const {
    for (const auto& file : files) writeFile(file.first, file.second);
}

Files CliTest::snapshot(const std::string& directory) const {
    Files files;
    DIR* entries = ::opendir((workDir + "/" + directory).c_str());
    // When opendir fails the loop runs zero times, so a missing directory yields an empty map.
    while (dirent* entry = entries ? ::readdir(entries) : nullptr) {
        // Names keep the directory prefix, for example "sub/x", so entries of nested directories
        // are keyed by their path relative to workDir.
        std::string name = directory + entry->d_name;
        if (name == directory + "." || name == directory + "..") continue;
        std::string path = workDir + "/" + name;
        struct stat info {};
        ::lstat(path.c_str(), &info);
        char target[256] = {};
        // readlink fails on anything that is not a link, and such files are read for their
        // content; a link target is kept to at most 255 bytes.
        ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
        if (S_ISFIFO(info.st_mode)) {
            files[name] = "<pipe>"; // reading it would wait for a writer
        } else if (S_ISDIR(info.st_mode)) {
            files[name] = "<directory>";
            Files inner = snapshot(name + "/");
            files.insert(inner.begin(), inner.end());
        } else {
            files[name] =
                length >= 0 ? "-> " + std::string(target, size_t(length)) : readFile(name);
        }
    }
    if (entries) ::closedir(entries);
    return files;
}

void CliTest::expectStoppedBeforeTheWork(const std::string& args, const std::string& error,
                                         const std::string& what) const {
    // Taking the snapshot before the run lets the comparison afterwards catch any file the run
    // wrote, changed or removed.
    const Files before = snapshot();
    CliResult result = run("--nologo " + args);
    EXPECT_EQ(result.exitCode, 1) << what;
    EXPECT_EQ(result.err, error) << what;
    // The engine's start line on standard output shows whether the run got past its checks.
    EXPECT_EQ(result.out.find("Running Varnel engine"), std::string::npos) << what;
    EXPECT_EQ(snapshot(), before) << what;
}
