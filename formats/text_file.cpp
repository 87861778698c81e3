#include "formats/text_file.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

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

void LineReader::close() {
    if (file) std::fclose(file);
    file = nullptr;
}

bool LineReader::readLine(std::string& line) {
    line.clear();
    if (!file) return false;
    ssize_t length = ::getline(&buffer, &capacity, file);
    if (length < 0) {
        // A failed read (a directory, a device error) must not pass for the end of the data.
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

mode_t newFileMode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

std::FILE* openReplacement(const OutputPlan& plan, std::string& temporary) {
    int descriptor = temporaries::create(plan.temporaryPrefix, temporary);
    if (descriptor < 0) return nullptr;
    if (plan.exists) {
        // The replacement keeps the old file's permission bits and, where allowed, its owner.
        if (::fchown(descriptor, plan.info.st_uid, plan.info.st_gid) != 0) {}
        ::fchmod(descriptor, plan.info.st_mode & 07777);
    } else {
        ::fchmod(descriptor, newFileMode());
    }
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
    // No creating open for a file that exists: a sticky directory may refuse even that.
    int flags = O_WRONLY | O_TRUNC | O_CLOEXEC | (plan.exists ? 0 : O_CREAT);
    int descriptor = ::open(plan.target.c_str(), flags, 0666);
    if (descriptor < 0) return nullptr;
    std::FILE* file = ::fdopen(descriptor, "w");
    if (!file) ::close(descriptor);
    return file;
}

} // namespace

TextWriter::~TextWriter() { discard(); }

void TextWriter::discard() {
    if (file) std::fclose(file);
    file = nullptr;
    restoreSizeSignal();
    if (!temporary.empty()) temporaries::remove(temporary);
    temporary.clear();
}

void TextWriter::open(const std::string& fileName) {
    discard();
    path = fileName;
    OutputPlan plan = planOutput(fileName);
    target = plan.target;
    if (plan.writable) {
        switch (plan.method) {
        case WriteMethod::Replace:
            file = openReplacement(plan, temporary);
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
    if (!file) {
        discard();
        fatalError("Can not open file %s!", path.c_str());
    }
    // Past a file size limit a write then fails and is reported, instead of a signal ending the
    // program with the temporary file left behind.
    savedSizeSignal = std::signal(SIGXFSZ, SIG_IGN);
    sizeSignalSaved = true;
}

void TextWriter::write(const char* text, size_t length) {
    if (length > 0 && std::fwrite(text, 1, length, file) != length) {
        discard();
        fatalError("Can not write file %s!", path.c_str());
    }
}

void TextWriter::close() {
    finish();
    commit();
}

void TextWriter::finish() {
    if (!file) return;
    bool failed = std::ferror(file) != 0;
    failed = std::fflush(file) != 0 || failed;
    failed = std::fclose(file) != 0 || failed;
    file = nullptr;
    restoreSizeSignal();
    if (failed) {
        discard();
        fatalError("Can not write file %s!", path.c_str());
    }
}

void TextWriter::commit() {
    if (temporary.empty()) return;
    if (WriteBatch* batch = WriteBatch::current()) {
        batch->add(temporary, target, path);
    } else if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        discard();
        fatalError("Can not write file %s!", path.c_str());
    } else {
        temporaries::forget(temporary);
    }
    temporary.clear();
}

void TextWriter::restoreSizeSignal() {
    if (sizeSignalSaved) std::signal(SIGXFSZ, savedSizeSignal);
    sizeSignalSaved = false;
}
