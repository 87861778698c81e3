#ifndef VARNEL_FORMATS_TEXT_FILE_H
#define VARNEL_FORMATS_TEXT_FILE_H

#include <cstdio>
#include <string>

// Reads a text file line by line, whatever the length of a line. The line end ("\n", or "\r\n")
// is not part of the line, so files with either line end read the same.
class LineReader {
public:
    LineReader() = default;
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    bool open(const std::string& fileName);
    void close();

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

// Writes a text file and ends the program when the file cannot be opened or written.
class TextWriter {
public:
    TextWriter() = default;
    ~TextWriter();
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    // False when the file cannot be created; the caller reports it in its own words.
    bool open(const std::string& fileName);
    void write(const std::string& text) { write(text.data(), text.size()); }
    void write(const char* text, size_t length);
    void write(char c) { write(&c, 1); }
    // Flushes and closes; a failed write anywhere ends the program with an "ERROR: " line.
    void close();

private:
    std::FILE* file = nullptr;
    std::string path;
};

#endif
