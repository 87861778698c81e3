#include "fuzz/reader_fuzzing.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "formats/format_factory.h"
#include "support/log.h"
#include "tests/formats/read_back_check.h"

// The inline 8-bit coverage counters of every instrumented object, bounded by the linker.
extern "C" {
extern uint8_t __start___sancov_cntrs[] __attribute__((weak));
extern uint8_t __stop___sancov_cntrs[] __attribute__((weak));
}

namespace {

constexpr int ChildSecondsLimit = 20; // a child running longer is taken as a hang
constexpr int SanitizerExitCode = 86; // a child that a sanitizer ended
constexpr int ReadBackExitCode = 87;  // a child whose written files its reader refused

bool readingBack = false; // the child reads what it wrote

uint8_t* sharedCounters = nullptr; // shared with the children, as large as the counters

size_t counterCount() {
    if (!__start___sancov_cntrs || !__stop___sancov_cntrs) return 0;
    return static_cast<size_t>(__stop___sancov_cntrs - __start___sancov_cntrs);
}

std::string& workDirectory() {
    static std::string directory;
    if (directory.empty()) {
        char pattern[] = "/tmp/varnel_fuzz_XXXXXX";
        if (!mkdtemp(pattern)) {
            std::perror("mkdtemp");
            std::abort();
        }
        directory = pattern;
        std::atexit([] {
            std::string command = "rm -rf '" + workDirectory() + "'";
            if (std::system(command.c_str()) != 0)
                std::fprintf(stderr, "cannot remove %s\n", command.c_str());
        });
        size_t count = counterCount();
        if (count > 0) {
            void* memory =
                mmap(nullptr, count, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
            if (memory == MAP_FAILED) {
                std::perror("mmap");
                std::abort();
            }
            sharedCounters = static_cast<uint8_t*>(memory);
        }
    }
    return directory;
}

void publishCounters() {
    if (sharedCounters) std::memcpy(sharedCounters, __start___sancov_cntrs, counterCount());
}

void collectCounters() {
    if (!sharedCounters) return;
    size_t count = counterCount();
    for (size_t i = 0; i < count; ++i)
        if (sharedCounters[i] > __start___sancov_cntrs[i])
            __start___sancov_cntrs[i] = sharedCounters[i];
}

void writeInputFile(const std::string& name, const std::string& content) {
    std::FILE* file = std::fopen(name.c_str(), "wb");
    if (!file || std::fwrite(content.data(), 1, content.size(), file) != content.size() ||
        std::fclose(file) != 0) {
        std::perror(name.c_str());
        std::abort();
    }
}

// What the writer wrote must read back as the data set it was given.
void checkReadBack(const std::string& format, const std::vector<std::string>& names,
                   const GenotypeData& written) {
    // Rows without alleles read back as rows of one missing allele in BENCH (known, kept).
    if (written.numMarkers == 0) return;
    std::vector<std::string> outputs;
    for (const std::string& name : names) outputs.push_back(name + ".out");
    // "BENCH3" writes every genotype into its first file.
    const std::string readFormat = format == "BENCH3" ? "BENCH2" : format;
    std::unique_ptr<PhaseFormat> reader(createFormat(readFormat, outputs, 0));
    GenotypeData read;
    readingBack = true;
    reader->read(read);
    readingBack = false;
    if (readBackMismatch(written, read).empty()) return;
    std::fprintf(stderr, "fuzzFormat: the %s files written do not read back as the data set\n",
                 format.c_str());
    std::abort();
}

[[noreturn]] void runChild(const std::string& format, const std::vector<std::string>& names) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::signal(SIGALRM, SIG_DFL);
    alarm(ChildSecondsLimit);
    __sanitizer_set_death_callback([] { _exit(SanitizerExitCode); });
    // Registered last, so it runs first when a reader calls exit(1): nothing of libFuzzer's
    // own exit handling runs in the child.
    std::atexit([] {
        publishCounters();
        _exit(readingBack ? ReadBackExitCode : 1);
    });
    setDebugLevel(0); // the reader's "ERROR: " lines are expected here

    std::unique_ptr<PhaseFormat> reader(createFormat(format, names, 0));
    GenotypeData data;
    reader->read(data);
    std::unique_ptr<PhaseFormat> writer(createFormat(format, names, 0));
    writer->write(data, ".out");
    checkReadBack(format, names, data);

    publishCounters();
    _exit(0);
}

} // namespace

void fuzzFormat(const std::string& format, const std::vector<std::string>& contents) {
    const std::string& directory = workDirectory();
    std::vector<std::string> names;
    for (size_t i = 0; i < contents.size(); ++i) {
        names.push_back(directory + "/input" + std::to_string(i));
        writeInputFile(names.back(), contents[i]);
    }
    if (sharedCounters) std::memset(sharedCounters, 0, counterCount());

    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        std::abort();
    }
    if (child == 0) runChild(format, names);

    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            std::perror("waitpid");
            std::abort();
        }
    }
    collectCounters();
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1)) return;
    if (WIFEXITED(status))
        std::fprintf(stderr, "fuzzFormat: the %s reader's child exited with code %d\n",
                     format.c_str(), WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        std::fprintf(stderr, "fuzzFormat: the %s reader's child was ended by signal %d (%s)\n",
                     format.c_str(), WTERMSIG(status), strsignal(WTERMSIG(status)));
    std::abort();
}

std::vector<std::string> splitInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string separator = "\n##\n";
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = input.find(separator, start)) != std::string::npos;
         start = end + separator.size())
        parts.push_back(input.substr(start, end - start));
    parts.push_back(input.substr(start));
    return parts;
}
