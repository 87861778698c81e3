#include "formats/text_file.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#include "formats/file_kind.h"
#include "support/log.h"
#include "support/strings.h"

LineReader::~LineReader() {
    close();
    std::free(buffer);
}

bool LineReader::open(const std::string& fileName) {
    close();
    file = std::fopen(fileName.c_str(), "r");
    path = fileName;
    return file != nullptr;
}

namespace {

// The line, then the system's reason as a line of its own.
[[noreturn]] void stopWithReason(const std::string& line, int cause) {
    logError("%s", line.c_str());
    fatalError("%s!", std::strerror(cause));
}

} // namespace

void LineReader::openOrStop(const std::string& fileName) {
    if (open(fileName)) return;
    stopWithReason("Can not open file " + fileName + "!", errno);
}

void LineReader::refuseForeignContent(const std::string& line) const {
    if (!file) return;
    const std::string kind = foreignContentLine(::fileno(file), path);
    if (kind.empty()) return;
    logError("%s", line.c_str());
    fatalError("%s", kind.c_str());
}

void LineReader::close() {
    if (file) std::fclose(file);
    file = nullptr;
}

bool LineReader::readLine(std::string& line) {
    line.clear();
    if (!file) return false;
    errno = 0;
    ssize_t length = ::getline(&buffer, &capacity, file);
    if (length < 0) {
        // A failed read must not pass for the end of the data: a line that the memory cannot
        // hold (getline returns -1 then, with no error flag set), a directory, a device error.
        if (errno == ENOMEM) memoryExhausted();
        if (std::ferror(file)) fatalError("Can not read file %s!", path.c_str());
        return false;
    }
    if (length > 0 && buffer[length - 1] == '\n') --length;
    if (length > 0 && buffer[length - 1] == '\r') --length;
    line.assign(buffer, static_cast<size_t>(length));
    return true;
}

void LineReader::skipWhiteSpace() {
    if (!file) return;
    int c;
    while ((c = std::getc(file)) != EOF && std::isspace(c)) {}
    if (c != EOF) std::ungetc(c, file);
}

bool LineReader::readInt(int& value) {
    if (!file) return false;
    skipWhiteSpace();
    IntParser number;
    int c;
    while ((c = std::getc(file)) != EOF && number.take(static_cast<char>(c))) {}
    if (c != EOF) std::ungetc(c, file);
    if (std::ferror(file)) fatalError("Can not read file %s!", path.c_str());
    if (!number.hasDigits() || !number.inRange()) return false;
    value = number.value();
    return true;
}

namespace {

// Ignored while a writer writes, so that the write fails and is reported: a file size limit,
// and a pipe whose reader is gone.
const int writeSignals[] = {SIGXFSZ, SIGPIPE};
struct sigaction savedActions[2];
int writersIgnoring = 0; // writers open at once share one saved action

std::FILE* openReplacement(const OutputPlan& plan, std::string& temporary,
                           ExtendedAttributes& attributes) {
    // The file as it is now: it may have changed since the plan was made.
    struct stat old {};
    bool exists = ::stat(plan.target.c_str(), &old) == 0;
    // A failure below without a reason of the system's (no free slot) gives none.
    errno = exists && S_ISDIR(old.st_mode) ? EISDIR : 0;
    if (exists && !S_ISREG(old.st_mode)) return nullptr; // no longer a file to replace
    // A new file gets its rights as any new file does.
    int descriptor = temporaries::create(plan.temporaryPrefix, temporary, exists ? 0600 : 0666);
    if (descriptor < 0) return nullptr;
    if (exists) takeOldFilesRights(descriptor, old, plan.target, attributes);
    std::FILE* file = ::fdopen(descriptor, "w");
    if (!file) ::close(descriptor);
    return file;
}

// Without truncating: a stream opened for appending keeps what it holds.
std::FILE* openCopyOf(int descriptor) {
    int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    std::FILE* file = ::fdopen(copy, "w");
    if (!file) ::close(copy);
    return file;
}

std::FILE* openInPlace(const OutputPlan& plan) {
    // No creating open for a file that exists: a sticky directory may refuse even that. The
    // target is the end of its links: one found there now was put there since, and is not
    // followed.
    int flags = O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | (plan.exists ? 0 : O_CREAT);
    int descriptor = ::open(plan.target.c_str(), flags, 0666);
    // Removed while the work ran: the result is not lost for that.
    if (descriptor < 0 && errno == ENOENT && plan.exists)
        descriptor = ::open(plan.target.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (descriptor < 0) return nullptr;
    std::FILE* file = ::fdopen(descriptor, "w");
    if (!file) ::close(descriptor);
    return file;
}

// A file system that cannot sync a file says so with EINVAL; that is no failed write.
bool synced(int descriptor) { return ::fsync(descriptor) == 0 || errno == EINVAL; }

} // namespace

TextWriter::~TextWriter() { discard(); }

void TextWriter::dropFile() {
    if (file) std::fclose(file);
    file = nullptr;
    if (!temporary.empty()) temporaries::remove(temporary);
    temporary.clear();
}

void TextWriter::discard() {
    dropFile();
    restoreWriteSignals();
    attributes.clear();
}

// The program ends: the write signals stay ignored, so the error line itself cannot be cut
// short by one. The finished files of the batch stay.
void TextWriter::fail(bool opening, int cause) {
    dropFile();
    WriteBatch::fail((opening ? "Can not open file " : "Can not write file ") + path + "!", cause);
}

void TextWriter::open(const OutputPlan& plan) {
    discard();
    path = plan.name;
    // Before the console is flushed below: that flush may meet a closed pipe already.
    ignoreWriteSignals();
    target = plan.target;
    if (plan.writable) {
        switch (plan.method) {
        case WriteMethod::Replace:
            file = openReplacement(plan, temporary, attributes);
            break;
        case WriteMethod::InPlace:
            file = openInPlace(plan);
            break;
        case WriteMethod::Descriptor:
            // What the program printed before stays before the data.
            std::fflush(nullptr);
            file = openCopyOf(plan.descriptor);
            break;
        }
    }
    const int cause = errno; // of the open that failed
    if (!file && !plan.writable) refuseOutput(plan);
    if (!file) fail(true, cause);
    memory.open(::fileno(file), path.c_str());
}

void TextWriter::write(const char* text, size_t length) {
    memory.charge(length);
    if (length > 0 && std::fwrite(text, 1, length, file) != length) {
        int cause = errno;
        fail(false, cause);
    }
}

void TextWriter::close() {
    finish();
    commit();
}

void TextWriter::finish() {
    if (!file) return;
    bool failed = std::ferror(file) != 0;
    int cause = 0; // the first reason the system gives
    auto check = [&failed, &cause](bool done) {
        if (!done && cause == 0) cause = errno;
        failed = failed || !done;
    };
    check(std::fflush(file) == 0);
    if (!temporary.empty() && !failed) {
        // The content is complete: the old file's attributes, then the bytes on the disk
        // before the temporary takes the old file's place.
        giveAttributes(::fileno(file), attributes);
        check(synced(::fileno(file)));
    }
    check(std::fclose(file) == 0);
    file = nullptr;
    if (failed) fail(false, cause);
    restoreWriteSignals();
}

void TextWriter::commit() {
    if (temporary.empty()) return;
    std::string finished;
    finished.swap(temporary);
    attributes.clear();
    if (WriteBatch* batch = WriteBatch::current()) {
        batch->add(finished, target, path);
        return;
    }
    WriteBatch alone; // the same replacement, signals held back, the directory synced
    alone.add(finished, target, path);
    alone.commit();
}

void TextWriter::ignoreWriteSignals() {
    if (signalsIgnored) return;
    signalsIgnored = true;
    if (writersIgnoring++ > 0) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    for (size_t n = 0; n < 2; ++n) ::sigaction(writeSignals[n], &ignore, &savedActions[n]);
}

void TextWriter::restoreWriteSignals() {
    if (!signalsIgnored) return;
    signalsIgnored = false;
    if (--writersIgnoring > 0) return;
    for (size_t n = 0; n < 2; ++n) ::sigaction(writeSignals[n], &savedActions[n], nullptr);
}
