#ifndef VARNEL_FORMATS_OUTPUT_FILE_H
#define VARNEL_FORMATS_OUTPUT_FILE_H

#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "support/memory_budget.h"

// How an output file will be written.
enum class WriteMethod {
    Replace,    // to a temporary file beside it, which then takes its place
    InPlace,    // opened and truncated: devices, pipes, and files that cannot be replaced
    Descriptor, // a name of an open descriptor (/dev/stdout, /dev/fd/N): written through it
};

// The decision for one output, taken the same way by the check before the work and by the writer.
struct OutputPlan {
    std::string name;   // as given, for messages
    std::string target; // the file really written: links followed, its directory canonical
                        // (or as given where the canonical name would be too long)
    WriteMethod method = WriteMethod::Replace;
    int descriptor = -1;         // Descriptor: the descriptor written to
    bool exists = false;         // target exists and info describes it
    struct stat info {};         // of target, or of the descriptor's file
    bool writable = false;       // false: the open would fail
    const char* reason = "";     // why a regular file is written in place
    std::string temporaryPrefix; // Replace: the temporary's name before its unique part
    std::string refusal;         // not writable: the error line when more is known than
                                 // "Can not open file NAME!"
    int cause = 0;               // not writable without a refusal: the system's reason (an errno)
    dev_t directoryDevice = 0;   // of target's directory, where it exists
    ino_t directoryInode = 0;

    bool isRegularFile() const { return !exists || S_ISREG(info.st_mode); }
};

// The directory part of a path: "." for a plain name, "/" for a name at the root.
std::string directoryOf(const std::string& path);

OutputPlan planOutput(const std::string& name);
std::vector<OutputPlan> planOutputs(const std::vector<std::string>& names);

// Ends the program for a plan that is not writable: with its refusal, or with "Can not open file
// NAME!" and the system's reason.
[[noreturn]] void refuseOutput(const OutputPlan& plan);

// True when writing one of the two would overwrite what the other wrote.
bool outputsMeet(const OutputPlan& first, const OutputPlan& second);

// True when both names exist and are the same file on disk, links followed.
bool isSameFile(const std::string& first, const std::string& second);

// Temporary files in flight, removed when the program ends by an error or, once removeOnSignals
// ran, by a signal that ends it. The names sit in fixed storage, so the signal handler needs no
// allocation.
namespace temporaries {
// A new, uniquely named file "prefix" + six characters, created with mode (less the umask);
// -1 (name empty) when none can be created.
int create(const std::string& prefix, std::string& name, mode_t mode = 0600);
void remove(const std::string& name); // removes the file and forgets it
void forget(const std::string& name); // the name no longer holds a temporary file
// The file is complete: a signal leaves it and prints the error line given (at --debug 1 and
// up) instead of removing it.
void keepOnSignals(const std::string& name, const std::string& line);
// Makes every signal that would end the program and may be caught, but those of a fault in the
// program itself, remove the temporaries (keep the complete ones) before it takes its usual
// effect. A signal the caller ignored stays ignored.
void removeOnSignals();
} // namespace temporaries

// While a batch is open, the temporaries that writers commit wait in it and take their places
// together at the batch's commit: each result of a run is complete before any older file is
// replaced, and where the file system allows, a failed replacement puts every file back. A batch
// opened while another is open joins it. Memory that runs out or a signal that ends the program
// while the batch is open keeps its waiting files as a failed write does, each named in a line
// after the error line.
class WriteBatch {
public:
    // A finished temporary waiting to replace target; path names it in messages.
    struct Entry {
        std::string temporary, target, path;
    };

    WriteBatch();
    ~WriteBatch(); // removes the temporaries of a batch that was not committed
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;

    // Ends the program when a file cannot take its place, with "Can not write file %s: the new
    // file is kept as %s!": the earlier files are put back where the file system can exchange
    // two names, and no file of the result is removed. The ending signals wait until the commit
    // is over, so they never find it half done. Each directory is synced once the files are in
    // place.
    void commit();

    // Ends the program with the line of a failed write, then the system's reason for it where
    // `cause` (an errno) gives one. The files waiting in the open batch are complete: each stays
    // under its temporary name, given in a line after those.
    [[noreturn]] static void fail(const std::string& line, int cause = 0);

    // The open batch, or none.
    static WriteBatch* current();
    // Takes a finished temporary: from now on a signal keeps it, as a failed write would.
    void add(const std::string& temporary, const std::string& target, const std::string& path);
    // Hands over the files waiting in the open batch, their temporaries forgotten: each stays
    // under its temporary's name. Halfway through the renames, where any temporary may hold an
    // earlier file by now, none is handed over.
    static std::vector<Entry> takeWaiting();

private:
    enum class Step { Exchanged, Created, Replaced }; // what an entry's replacement did
    std::vector<Entry> entries;
    WriteBatch* outer = nullptr; // the batch this one joined
    bool joined = false;
    bool committing = false;
    // After the out-of-memory line: the file being written is unfinished and goes at the exit,
    // the finished ones stay as after a failed write.
    MemoryRescue rescue{[] { writeLines({}, 0, takeWaiting()); }};

    void discard();
    [[noreturn]] void putBack(const std::vector<Step>& steps);
    // Writes the error lines, the system's reason for the first (`cause`, an errno, where it
    // gives one) after it, then a line for each file kept saying where it is.
    static void writeLines(std::vector<std::string> lines, int cause,
                           const std::vector<Entry>& kept);
};

#endif
