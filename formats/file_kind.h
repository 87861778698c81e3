#ifndef VARNEL_FORMATS_FILE_KIND_H
#define VARNEL_FORMATS_FILE_KIND_H

#include <string>

// A line (without "ERROR: ") naming what an input file is where its first bytes show data that
// Varnel does not read: a VCF, a BCF, data compressed with gzip or bgzip (its first bytes
// looked into). It says what to do with the file. Empty for any other content,
// or where the first bytes cannot be read again: descriptor is the open file, read from its
// start whatever has been read from it, so a pipe cannot tell.
std::string foreignContentLine(int descriptor, const std::string& name);

#endif
