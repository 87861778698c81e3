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

std::vector<std::string>& pendingTemporaries();

// An error that ends the program leaves no half-written temporary file behind.
void removePendingTemporaries() {
    for (const std::string& name : pendingTemporaries()) std::remove(name.c_str());
    pendingTemporaries().clear();
}

std::vector<std::string>& pendingTemporaries() {
    static std::vector<std::string> names;
    static const bool registered = std::atexit(removePendingTemporaries) == 0;
    (void)registered;
    return names;
}

void forgetTemporary(const std::string& name) {
    std::vector<std::string>& names = pendingTemporaries();
    for (size_t n = 0; n < names.size(); ++n) {
        if (names[n] == name) {
            names.erase(names.begin() + static_cast<std::ptrdiff_t>(n));
            return;
        }
    }
}

// Where the content of a write goes.
struct Destination {
    std::string target;   // the name itself, or the file a link points to
    bool exists = false;  // target exists (info is valid)
    bool inPlace = false; // written directly: a device, a pipe, a directory, a dangling link
    struct stat info {};
};

Destination resolve(const std::string& name) {
    Destination destination;
    destination.target = name;
    struct stat link {};
    if (::lstat(name.c_str(), &link) != 0) return destination; // a new file
    if (S_ISLNK(link.st_mode)) {
        char* real = ::realpath(name.c_str(), nullptr);
        if (!real || ::stat(real, &destination.info) != 0) {
            std::free(real);
            destination.inPlace = true; // a dangling link: the open creates its target
            return destination;
        }
        destination.target = real;
        std::free(real);
    } else {
        destination.info = link;
    }
    destination.exists = true;
    destination.inPlace = !S_ISREG(destination.info.st_mode);
    return destination;
}

std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A new, uniquely named file beside target; -1 when the directory does not accept one.
int createTemporary(const std::string& target, std::string& name) {
    name = target + ".tmp-XXXXXX";
    int descriptor = ::mkstemp(&name[0]);
    if (descriptor < 0 && errno == ENAMETOOLONG) {
        name = directoryOf(target) + "/.varnel-XXXXXX";
        descriptor = ::mkstemp(&name[0]);
    }
    if (descriptor < 0) name.clear();
    return descriptor;
}

mode_t newFileMode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

TextWriter::~TextWriter() { discard(); }

void TextWriter::discard() {
    if (file) std::fclose(file);
    file = nullptr;
    restoreSizeSignal();
    if (!temporary.empty()) {
        std::remove(temporary.c_str());
        forgetTemporary(temporary);
        temporary.clear();
    }
}

void TextWriter::open(const std::string& fileName) {
    discard();
    path = fileName;
    Destination destination = resolve(fileName);
    target = destination.target;
    // A file the user may not write stays protected, as an open for writing would find.
    if (destination.exists && ::access(target.c_str(), W_OK) != 0)
        fatalError("Can not open file %s!", path.c_str());

    int descriptor = destination.inPlace ? -1 : createTemporary(target, temporary);
    if (descriptor >= 0) {
        pendingTemporaries().push_back(temporary);
        if (destination.exists) {
            // The replacement keeps the old file's permission bits and, where allowed, its owner.
            if (::fchown(descriptor, destination.info.st_uid, destination.info.st_gid) != 0) {}
            ::fchmod(descriptor, destination.info.st_mode & 07777);
        } else {
            ::fchmod(descriptor, newFileMode());
        }
        file = ::fdopen(descriptor, "w");
        if (!file) ::close(descriptor);
    } else if (destination.inPlace || destination.exists) {
        // Also a writable file in a directory that takes no new file, as before.
        file = std::fopen(target.c_str(), "w");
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
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        discard();
        fatalError("Can not write file %s!", path.c_str());
    }
    forgetTemporary(temporary);
    temporary.clear();
}

void TextWriter::restoreSizeSignal() {
    if (sizeSignalSaved) std::signal(SIGXFSZ, savedSizeSignal);
    sizeSignalSaved = false;
}

bool isSameFile(const std::string& first, const std::string& second) {
    struct stat a {
    }, b{};
    if (::stat(first.c_str(), &a) != 0 || ::stat(second.c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool canWriteFile(const std::string& fileName) {
    Destination destination = resolve(fileName);
    if (destination.exists && ::access(destination.target.c_str(), W_OK) != 0) return false;
    if (destination.inPlace) {
        if (!destination.exists) return true; // a dangling link: left to the open
        return !S_ISDIR(destination.info.st_mode);
    }
    std::string probe;
    int descriptor = createTemporary(destination.target, probe);
    if (descriptor < 0) return destination.exists; // then written in place
    ::close(descriptor);
    std::remove(probe.c_str());
    return true;
}
