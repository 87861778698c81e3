#ifndef VARNEL_FORMATS_TEXT_FILE_H
#define VARNEL_FORMATS_TEXT_FILE_H

#include <cstdio>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "formats/file_rights.h"
#include "formats/output_file.h"
#include "support/memory_budget.h"

// Reads a text file line by line, whatever the length of a line. The line end ("\n", or "\r\n")
// is not part of the line, so files with either line end read the same.
class LineReader {
public:
    LineReader() = default;
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    bool open(const std::string& fileName);
    // Opens the file, or ends the program with "Can not open file NAME!" and the system's reason.
    void openOrStop(const std::string& fileName);
    void close();

    // Where the file's first bytes show data that Varnel does not read (a VCF, a BCF, compressed
    // data), ends the program with line (the reader's refusal of the file) and one naming what
    // the file is; else returns.
    void refuseForeignContent(const std::string& line) const;

    // False at the end of the file (line then empty). A last line without a line end counts.
    // A read error ends the program with an "ERROR: " line.
    bool readLine(std::string& line);

    // Character-level reading for the leading counts of a file; mixes with readLine.
    void skipWhiteSpace(); // as a blank in a scanf format: ' ', '\t', '\n', '\v', '\f', '\r'
    // A decimal int as scanf's "%d": optional sign, then digits; false when none or out of range.
    bool readInt(int& value);

private:
    std::FILE* file = nullptr;
    std::string path;
    char* buffer = nullptr; // grown by getline
    size_t capacity = 0;
};

// Writes a text file and ends the program when the file cannot be opened or written. The way
// it writes is the plan it is given (the one the check before the work decided), or the one
// planOutput decides now:
// a regular file (or a new one) is written to a temporary file beside it, which replaces it only
// once every byte is written, synced and the file closed, so a failed write leaves the old file
// as it was. The replacement keeps the old file's permission bits and extended attributes (its
// ACL, security labels, user attributes); an ACL that cannot be copied leaves the narrower mode
// (see narrowedMode). It keeps the old owner where the user may give it, else the old group
// where the user is a member; a group it cannot keep gets no more than the others had. A link
// gets the new content in the file it points to.
// A name of an open descriptor is written through it; a device, a pipe and a file that cannot be
// replaced (a mount point, a directory that takes no new file, a sticky directory's file of
// another user) are written in place. A closed pipe or a file size limit makes a write fail
// with the error line instead of ending the program by a signal. A failed write's line is
// followed by the system's reason ("No space left on device!").
class TextWriter {
public:
    TextWriter() = default;
    ~TextWriter(); // removes a temporary file that was not committed
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    // Ends the program with "Can not open file %s!" (the plan's name) and the system's reason,
    // or the plan's refusal, when it cannot be created. The plan is carried out as it is, so what
    // changed since it was checked cannot turn a checked replacement into a write in place.
    void open(const OutputPlan& plan);
    void open(const std::string& fileName) { open(planOutput(fileName)); }
    void write(const std::string& text) { write(text.data(), text.size()); }
    void write(const char* text, size_t length);
    void write(char c) { write(&c, 1); }
    // finish, then commit.
    void close();
    // Flushes, syncs and closes the file; a failed write anywhere ends the program with an
    // "ERROR: " line, the destination untouched.
    void finish();
    // Puts the finished file in place of the destination, or leaves that to the open WriteBatch.
    void commit();

private:
    std::FILE* file = nullptr;
    std::string path;              // the name the caller gave, for messages
    std::string target;            // the file that receives the content (a link's target)
    std::string temporary;         // empty when writing in place
    ExtendedAttributes attributes; // of the replaced file, given to the temporary once written
    bool signalsIgnored = false;   // by this writer, until it is done
    MemoryFileCharge memory;       // what a file in memory (tmpfs) takes of the budget

    void dropFile(); // closes the file and removes an uncommitted temporary
    void discard();  // dropFile, the write signals restored, the old attributes forgotten
    // "Can not open|write file %s!", then the reason where `cause` (an errno) gives one.
    [[noreturn]] void fail(bool opening, int cause);
    void ignoreWriteSignals();
    void restoreWriteSignals();
};

#endif
