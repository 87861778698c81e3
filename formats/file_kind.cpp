#include "formats/file_kind.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <zlib.h>

namespace {

const size_t HeadSize = 16;            // "##fileformat=VCF", a gzip header up to bgzip's mark
const size_t CompressedSize = 1 << 16; // enough compressed data for a head: a block of bgzip

const char* const VcfAdvice =
    "convert it to PHASE with scripts/vcf-to-phase.sh"
    " (see \"From a VCF and back\" in the README)";
const char* const BcfAdvice =
    "convert it through bcftools view, as in"
    " bcftools view IN.bcf | scripts/vcf-to-phase.sh - OUT.phase";
const char* const GzipBcfAdvice =
    "decompress it and convert it through bcftools view, as in"
    " gzip -dc IN.bcf.gz | bcftools view - | scripts/vcf-to-phase.sh - OUT.phase";

bool isVcf(const std::string& head) { return head.compare(0, 16, "##fileformat=VCF") == 0; }

// BCF 2 starts "BCF\2", the older BCF 1 "BCF\4".
bool isBcf(const std::string& head) {
    return head.size() >= 4 && head.compare(0, 3, "BCF") == 0 && (head[3] == 2 || head[3] == 4);
}

bool isGzip(const std::string& head) {
    return head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0x1f &&
           static_cast<unsigned char>(head[1]) == 0x8b;
}

// Each block of bgzip is a gzip member whose extra field (flag 4) starts with the subfield "BC".
bool isBgzf(const std::string& head) {
    return isGzip(head) && head.size() >= 14 && (head[3] & 4) && head[12] == 'B' && head[13] == 'C';
}

// Up to size bytes of what the gzip data at the start of compressed holds; empty where the data
// gives nothing.
std::string inflatedHead(const std::string& compressed, size_t size) {
    std::string head(size, '\0');
    size_t produced = 0;
    z_stream stream{};
    const int GzipOnly = 15 + 16; // the largest window, a gzip header
    if (inflateInit2(&stream, GzipOnly) == Z_OK) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
        stream.avail_in = static_cast<uInt>(compressed.size());
        stream.next_out = reinterpret_cast<Bytef*>(&head[0]);
        stream.avail_out = static_cast<uInt>(size);
        inflate(&stream, Z_NO_FLUSH); // what came out before an error (data cut short) counts
        produced = size - stream.avail_out;
        inflateEnd(&stream);
    }
    head.resize(produced);
    return head;
}

} // namespace

std::string foreignContentLine(int descriptor, const std::string& name) {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) return "";
    // More than the head only for compressed data.
    std::string head;
    for (size_t size : {HeadSize, CompressedSize}) {
        head.assign(size, '\0');
        ssize_t length = ::pread(descriptor, &head[0], size, 0);
        head.resize(length > 0 ? static_cast<size_t>(length) : 0);
        if (!isGzip(head)) break;
    }
    if (isVcf(head)) return name + " is a VCF file: " + VcfAdvice + "!";
    // A BCF is kept compressed with bgzip as a rule: that is no news.
    if (isBcf(head) || (isBgzf(head) && isBcf(inflatedHead(head, HeadSize))))
        return name + " is a BCF file: " + BcfAdvice + "!";
    if (!isGzip(head)) return "";
    const std::string compressed = isBgzf(head) ? "compressed with bgzip" : "compressed with gzip";
    const std::string inner = inflatedHead(head, CompressedSize / 16);
    if (isVcf(inner)) return name + " is a VCF file " + compressed + ": " + VcfAdvice + "!";
    // Compressed once more, as Debian's example ref.bcf.gz is.
    if (isBcf(inner) || (isBgzf(inner) && isBcf(inflatedHead(inner, HeadSize))))
        return name + " is a BCF file " + compressed + ": " + GzipBcfAdvice + "!";
    const std::string decompress = name + " is " + compressed + ": decompress it first (gzip -dc)";
    // What it holds is not known: it may still be a VCF.
    if (inner.empty()) return decompress + ", or if it holds a VCF, " + VcfAdvice + "!";
    return decompress + "!";
}
