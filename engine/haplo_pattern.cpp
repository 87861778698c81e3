#include "engine/haplo_pattern.h"

#include <algorithm>
#include <cstdio>

NodePool<HaploPattern> HaploPattern::pool;

static_assert(sizeof(HaploPattern) == 104, "a pattern packs its fields without padding");

namespace {

// Every byte value as an int, so that the last allele of a byte-stored run has an address.
struct ByteValueTable {
    int values[256];
    ByteValueTable() {
        for (int i = 0; i < 256; ++i) values[i] = i - 128;
    }
};
const ByteValueTable byteValues;

} // namespace

// ---- PatternAlleles

PatternAlleles& PatternAlleles::operator=(const PatternAlleles& other) {
    if (&other != this) {
        release();
        copyFrom(other);
    }
    return *this;
}

PatternAlleles& PatternAlleles::operator=(const AlleleVector& values) {
    clear();
    reserve(values.size());
    for (int allele : values) push_back(allele);
    return *this;
}

const int& PatternAlleles::back() const {
    if (wide()) return *reinterpret_cast<const int*>(storage() + 4 * (count - 1));
    return byteValues.values[static_cast<std::int8_t>(storage()[count - 1]) + 128];
}

void PatternAlleles::push_back(int allele) {
    const bool toWide = !wide() && !fitsByte(allele);
    if (count == capacity() || toWide)
        grow(std::max<std::size_t>(count + 1, toWide ? count + 1 : 2 * capacity()), toWide);
    if (wide())
        std::memcpy(storage() + 4 * count, &allele, sizeof allele);
    else
        storage()[count] = static_cast<unsigned char>(static_cast<std::int8_t>(allele));
    ++count;
}

void PatternAlleles::reserve(size_type n) {
    if (n > capacity()) grow(n, false);
}

void PatternAlleles::grow(std::size_t n, bool toWide) {
    const bool nowWide = wide() || toWide;
    const std::size_t bytesEach = nowWide ? 4 : 1;
    if (n * bytesEach <= InlineBytes) n = InlineBytes / bytesEach;
    unsigned char fresh[InlineBytes];
    unsigned char* target = fresh;
    if (n * bytesEach > InlineBytes) target = new unsigned char[n * bytesEach];
    const unsigned char* from = storage();
    if (nowWide && !wide()) {
        for (std::size_t i = 0; i < count; ++i) {
            const int value = static_cast<std::int8_t>(from[i]);
            std::memcpy(target + 4 * i, &value, sizeof value);
        }
    } else {
        std::memcpy(target, from, count * bytesEach);
    }
    if (onHeap()) delete[] heapPointer();
    info = static_cast<std::uint32_t>(n) | (nowWide ? WideFlag : 0u);
    if (target == fresh)
        std::memcpy(bytes, fresh, InlineBytes);
    else
        std::memcpy(bytes, &target, sizeof target);
}

void PatternAlleles::assign(const PatternAlleles& other, size_type extra) {
    if (&other == this) {
        reserve(count + extra);
        return;
    }
    release();
    copyFrom(other, extra);
}

void PatternAlleles::copyFrom(const PatternAlleles& other, std::size_t extra) {
    count = other.count;
    const std::size_t bytesEach = other.wide() ? 4 : 1;
    // Exact capacity: patterns are many and never grow after their making.
    std::size_t n = std::max<std::size_t>(count + extra, InlineBytes / bytesEach);
    info = static_cast<std::uint32_t>(n) | (other.wide() ? WideFlag : 0u);
    if (onHeap()) {
        unsigned char* target = new unsigned char[n * bytesEach];
        std::memcpy(target, other.storage(), count * bytesEach);
        std::memcpy(bytes, &target, sizeof target);
    } else {
        // The whole room at once: one fixed-size copy is cheaper than one of the exact length,
        // and either source holds at least that many bytes.
        std::memcpy(bytes, other.storage(), InlineBytes);
    }
}

void PatternAlleles::release() {
    if (onHeap()) delete[] heapPointer();
    count = 0;
    info = InlineBytes;
}

bool operator==(const PatternAlleles& a, const PatternAlleles& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool operator==(const PatternAlleles& a, const AlleleVector& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// ---- SuccessorList

SuccessorList& SuccessorList::operator=(const SuccessorList& other) {
    if (&other != this) {
        release();
        copyFrom(other);
    }
    return *this;
}

void SuccessorList::resize(size_type n) {
    if (n == count) return;
    HaploPattern* kept[InlineSlots] = {nullptr, nullptr};
    Slot* fresh = nullptr;
    if (n > InlineSlots) {
        fresh = new Slot[n];
        std::memset(fresh, 0, n * sizeof(Slot));
        std::memcpy(fresh, slots(), std::min<size_type>(count, n) * sizeof(Slot));
    } else {
        for (size_type j = 0; j < n && j < count; ++j) kept[j] = (*this)[j];
    }
    release();
    count = static_cast<std::uint32_t>(n);
    if (fresh)
        std::memcpy(inlineSlots, &fresh, sizeof fresh);
    else
        for (size_type j = 0; j < n; ++j) set(j, kept[j]);
}

void SuccessorList::copyFrom(const SuccessorList& other) {
    count = other.count;
    if (onHeap()) {
        Slot* fresh = new Slot[count];
        std::memcpy(fresh, other.slots(), count * sizeof(Slot));
        std::memcpy(inlineSlots, &fresh, sizeof fresh);
    } else {
        std::memcpy(inlineSlots, other.inlineSlots, sizeof inlineSlots);
    }
}

void SuccessorList::release() {
    if (onHeap()) delete[] heapSlots();
    count = 0;
}

bool operator==(const SuccessorList& a, const std::vector<HaploPattern*>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// ---- HaploPattern

HaploPattern::HaploPattern(const GenotypeData* data, int start)
    : data(data), start(start), end(start) {}

bool HaploPattern::matchesGenotype(const Genotype& genotype) const {
    // As Genotype::matchesSegment over the pattern's own markers.
    const AlleleVector& first = genotype.haplotypes[0].alleles;
    const AlleleVector& second = genotype.haplotypes[1].alleles;
    const int n = length();
    if (static_cast<long long>(first.size()) < static_cast<long long>(start) + n) return false;
    for (int t = 0; t < n; ++t) {
        const int allele = alleles[t];
        const int a = first[start + t];
        if (allele < 0 || a < 0 || a == allele) continue;
        const int b = second[start + t];
        if (b < 0 || b == allele) continue;
        return false;
    }
    return true;
}

int HaploPattern::alleleIndex(int position) const {
    int allele = alleles[position];
    if (allele < 0) return -1;
    return data->alleleIndex(start + position, allele);
}

std::string& HaploPattern::toText(std::string& buffer, bool pad) const {
    buffer.clear();
    if (pad)
        for (int m = 0; m < start; ++m) buffer += "-1 ";
    char digits[16];
    for (int allele : alleles) {
        std::snprintf(digits, sizeof digits, "%d ", allele);
        buffer += digits;
    }
    if (pad && data)
        for (int m = end; m < data->numMarkers; ++m) buffer += "-1 ";
    return buffer;
}

void HaploPattern::setSuccessor(unsigned j, HaploPattern* pattern) {
    successors.resize(static_cast<std::size_t>(j) + 1);
    successors.set(j, pattern);
}

HaploPattern& HaploPattern::extendFrom(const HaploPattern& other, int allele) {
    start = other.start;
    end = other.end;
    frequency = other.frequency;
    alleles.assign(other.alleles, 1);
    alleles.push_back(allele);
    ++end;
    return *this;
}

void deletePatterns(std::vector<HaploPattern*>& patterns) {
    for (HaploPattern* pattern : patterns) delete pattern;
    patterns.clear();
}
