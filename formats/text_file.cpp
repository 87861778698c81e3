#include "formats/text_file.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <sys/types.h>

#include "support/log.h"

LineReader::~LineReader()
{
    close();
    std::free(buffer);
}

bool LineReader::open(const std::string& fileName)
{
    close();
    file = std::fopen(fileName.c_str(), "r");
    path = fileName;
    return file != nullptr;
}

void LineReader::close()
{
    if (file) std::fclose(file);
    file = nullptr;
}

bool LineReader::readLine(std::string& line)
{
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

void LineReader::skipWhiteSpace()
{
    if (!file) return;
    int c;
    while ((c = std::getc(file)) != EOF && std::isspace(c)) {
    }
    if (c != EOF) std::ungetc(c, file);
}

bool LineReader::readInt(int& value)
{
    if (!file) return false;
    skipWhiteSpace();
    int c = std::getc(file);
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = std::getc(file);
    }
    // Saturates just above the int range, so any longer number is rejected.
    const long long limit = static_cast<long long>(INT_MAX) + 2;
    long long magnitude = 0;
    bool digits = false;
    while (c != EOF && std::isdigit(c)) {
        digits = true;
        magnitude = std::min(magnitude * 10 + (c - '0'), limit);
        c = std::getc(file);
    }
    if (c != EOF) std::ungetc(c, file);
    if (std::ferror(file)) fatalError("Can not read file %s!", path.c_str());
    if (!digits) return false;
    long long result = negative ? -magnitude : magnitude;
    if (result > INT_MAX || result < INT_MIN) return false;
    value = static_cast<int>(result);
    return true;
}

TextWriter::~TextWriter()
{
    if (file) std::fclose(file);
}

bool TextWriter::open(const std::string& fileName)
{
    if (file) std::fclose(file);
    path = fileName;
    file = std::fopen(fileName.c_str(), "w");
    return file != nullptr;
}

void TextWriter::write(const char* text, size_t length)
{
    if (length > 0 && std::fwrite(text, 1, length, file) != length)
        fatalError("Can not write file %s!", path.c_str());
}

void TextWriter::close()
{
    if (!file) return;
    bool failed = std::ferror(file) != 0;
    failed = std::fclose(file) != 0 || failed;
    file = nullptr;
    if (failed) fatalError("Can not write file %s!", path.c_str());
}
