/*
 * Implements the packed allele run, the tagged successor list and the helpers of a haplotype
 * pattern. PatternAlleles keeps its codes either in its eight inline bytes or in a heap block
 * whose first four bytes hold the capacity; encode chooses the width and base, and store and
 * operator[] read and write single codes. SuccessorList keeps up to two pattern pointers inline,
 * with the count in the low bits of the first slot, and moves to a counted heap block beyond two.
 * HaploPattern uses both: extendFrom reserves room before appending, and setSuccessor resizes the
 * list before writing an entry.
 */
#include "engine/haplo_pattern.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <memory>

NodePool<HaploPattern> HaploPattern::pool;

static_assert(sizeof(HaploPattern) == 72, "a pattern packs its fields without padding");

// ---- PatternAlleles

PatternAlleles& PatternAlleles::operator=(const PatternAlleles& other) {
    // The guard is needed because copyFrom releases this object's storage before it reads other's
    // codes, so a self-copy would read freed or zeroed storage.
    if (&other != this) copyFrom(other);
    return *this;
}

PatternAlleles& PatternAlleles::operator=(const AlleleVector& values) {
    // Capacity is exactly the vector's size, so a pattern assigned from a vector holds no spare
    // room.
    encode(values.data(), values.size(), values.size());
    return *this;
}

// Widths of 1, 2, 4 or 8 bits divide 8, so a code never straddles a byte. For bitsEach 2 and i 5:
// bit is 10, so byte 1, shift 2, mask 0b1100.
void PatternAlleles::store(std::size_t i, int allele) {
    unsigned char* codes = storage();
    if (bitsEach == WideBits) {
        std::memcpy(codes + 4 * i, &allele, sizeof allele);
        return;
    }
    const std::size_t bit = i * bitsEach;
    const unsigned shift = bit & 7;
    const unsigned mask = ((1u << bitsEach) - 1) << shift;
    const unsigned code = static_cast<unsigned>(allele - base) << shift;
    unsigned char& byte = codes[bit >> 3];
    byte = static_cast<unsigned char>((byte & ~mask) | (code & mask));
}

void PatternAlleles::push_back(int allele) {
    // A value outside the present range, or a full store, makes the whole run re-encoded from a
    // vector copy, which may also change the width and base.
    const bool fitsForm = fits(allele);
    if (fitsForm && count < capacity()) {
        store(count++, allele);
        return;
    }
    AlleleVector values = toVector();
    values.push_back(allele);
    // A run that changes form gets exact room: patterns never grow after their making.
    encode(values.data(), values.size(),
           fitsForm ? std::max<std::size_t>(count + 1, 2 * count) : count + 1);
}

void PatternAlleles::reserve(size_type n) {
    if (n > capacity()) reallocate(n);
}

// For values 3..8, low is 3 and span is 5; bits goes 1, 2, 4 and stops at 4 because 5 < 16, so
// each allele is stored as its distance from 3 in four bits.
void PatternAlleles::encode(const int* values, std::size_t n, std::size_t room) {
    int low = 0, high = 0;
    if (n > 0) {
        low = *std::min_element(values, values + n);
        high = *std::max_element(values, values + n);
    }
    const long long span = static_cast<long long>(high) - low;
    unsigned bits = WideBits;
    // The bounds on low keep the base within the int8_t field; a span of 256 or more falls back to
    // four-byte values with base 0.
    if (low >= -128 && low <= 127 && span < 256) {
        bits = 1;
        while (span >= (1ll << bits)) bits *= 2;
    }
    unsigned char* fresh = newRoom(std::max(room, n), bits);
    release();
    bitsEach = static_cast<std::uint8_t>(bits);
    base = static_cast<std::int8_t>(bits == WideBits ? 0 : low);
    adoptRoom(fresh);
    count = static_cast<std::uint32_t>(n);
    for (std::size_t i = 0; i < n; ++i) store(i, values[i]);
}

unsigned char* PatternAlleles::newRoom(std::size_t n, unsigned bits) {
    // Eight inline bytes hold 64 one-bit codes, 16 four-bit codes or 2 wide values.
    if (n <= inlineCapacity(bits)) return nullptr;
    unsigned char* fresh = new unsigned char[HeapHeader + bytesFor(n, bits)];
    const std::uint32_t room = static_cast<std::uint32_t>(n);
    std::memcpy(fresh, &room, sizeof room);
    return fresh;
}

unsigned char* PatternAlleles::adoptRoom(unsigned char* fresh) {
    onHeap = fresh != nullptr;
    if (!onHeap) return bytes;
    std::memcpy(bytes, &fresh, sizeof fresh);
    return fresh + HeapHeader;
}

void PatternAlleles::reallocate(std::size_t n) {
    unsigned char* fresh = newRoom(n, bitsEach);
    unsigned char* old = onHeap ? heapPointer() : nullptr;
    unsigned char kept[InlineBytes];
    std::memcpy(kept, bytes, InlineBytes);
    unsigned char* codes = adoptRoom(fresh);
    // The inline bytes were saved into kept first, because adoptRoom overwrites them with the heap
    // pointer.
    std::memcpy(codes, old ? old + HeapHeader : kept, bytesFor(count, bitsEach));
    delete[] old;
}

void PatternAlleles::assign(const PatternAlleles& other, size_type extra) {
    // On self-assignment the alleles are already in place, so only the extra room is reserved.
    if (&other == this)
        reserve(count + extra);
    else
        copyFrom(other, extra);
}

void PatternAlleles::copyFrom(const PatternAlleles& other, std::size_t extra) {
    // Exact capacity: patterns are many and never grow after their making.
    unsigned char* fresh = newRoom(other.count + extra, other.bitsEach);
    release();
    count = other.count;
    bitsEach = other.bitsEach;
    base = other.base;
    unsigned char* codes = adoptRoom(fresh);
    // Copying all eight bytes also carries the unused bits past count, which operator[] never
    // reads.
    if (!onHeap && !other.onHeap)
        std::memcpy(bytes, other.bytes, InlineBytes); // one fixed-size copy is cheaper
    else
        std::memcpy(codes, other.storage(), bytesFor(count, bitsEach));
}

void PatternAlleles::release() {
    if (onHeap) delete[] heapPointer();
    onHeap = false;
    count = 0;
}

bool operator==(const PatternAlleles& a, const PatternAlleles& b) {
    // Comparison runs over decoded values, so equal runs stored with different widths or bases are
    // equal.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool operator==(const PatternAlleles& a, const AlleleVector& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// ---- SuccessorList

static_assert(alignof(HaploPattern) > 4, "pattern addresses leave the tag bits free");

SuccessorList& SuccessorList::operator=(const SuccessorList& other) {
    if (&other != this) copyFrom(other);
    return *this;
}

void SuccessorList::set(size_type j, HaploPattern* pattern) {
    const Word word = reinterpret_cast<Word>(pattern);
    assert((word & TagMask) == 0 && "the first slot keeps the count in the low bits");
    // Inline slot 0 keeps its count tag, and slot 1 holds a plain pointer, which is why the low
    // bits of a pointer must be zero.
    if (onHeap())
        heapWords()[1 + j] = word;
    else if (j == 0)
        slots[0] = word | (slots[0] & TagMask);
    else
        slots[1] = word;
}

// The new contents are gathered into fresh or kept before release zeroes the slots. For n = 1
// inline, slots[0] becomes 1 and set(0, p) then stores p | 1.
void SuccessorList::resize(size_type n) {
    const size_type count = size();
    if (n == count) return;
    HaploPattern* kept[InlineSlots] = {nullptr, nullptr};
    std::unique_ptr<Word[]> fresh;
    if (n > InlineSlots) {
        fresh.reset(new Word[1 + n]);
        fresh[0] = n;
        for (size_type j = 0; j < n; ++j)
            fresh[1 + j] = j < count ? reinterpret_cast<Word>((*this)[j]) : 0;
    } else {
        for (size_type j = 0; j < n && j < count; ++j) kept[j] = (*this)[j];
    }
    release();
    if (fresh) {
        slots[0] = reinterpret_cast<Word>(fresh.release()) | HeapTag;
        return;
    }
    slots[0] = n;
    for (size_type j = 0; j < n; ++j) set(j, kept[j]);
}

void SuccessorList::copyFrom(const SuccessorList& other) {
    Word* fresh = nullptr;
    if (other.onHeap()) {
        const size_type n = other.size();
        fresh = new Word[1 + n];
        std::memcpy(fresh, other.heapWords(), (1 + n) * sizeof(Word));
    }
    release();
    if (!fresh) {
        // Inline slots are copied word for word, count tag included; the patterns they point to
        // are shared, not copied.
        slots[0] = other.slots[0];
        slots[1] = other.slots[1];
        return;
    }
    slots[0] = reinterpret_cast<Word>(fresh) | HeapTag;
}

void SuccessorList::release() {
    if (onHeap()) delete[] heapWords();
    slots[0] = slots[1] = 0;
}

bool operator==(const SuccessorList& a, const std::vector<HaploPattern*>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// ---- HaploPattern

HaploPattern::HaploPattern(const GenotypeData* data, int start) : data(data), start(start) {}

bool HaploPattern::matchesGenotype(const Genotype& genotype) const {
    // As Genotype::matchesSegment over the pattern's own markers.
    const AlleleVector& first = genotype.haplotypes[0].alleles;
    const AlleleVector& second = genotype.haplotypes[1].alleles;
    const int n = length();
    // The comparison is done in long long so that start plus length cannot overflow int.
    if (static_cast<long long>(first.size()) < static_cast<long long>(start) + n) return false;
    // Each marker is checked alone: the pattern's allele must match either haplotype there, and a
    // missing value on either side matches anything.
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
    // A missing allele has no table entry, so it gives -1 without asking data.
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
        for (int m = end(); m < data->numMarkers; ++m) buffer += "-1 ";
    return buffer;
}

void HaploPattern::setSuccessor(unsigned j, HaploPattern* pattern) {
    successors.resize(static_cast<std::size_t>(j) + 1);
    successors.set(j, pattern);
}

HaploPattern& HaploPattern::extendFrom(const HaploPattern& other, int allele) {
    start = other.start;
    frequency = other.frequency;
    // One extra slot is reserved so that the push_back that follows usually stores in place,
    // unless the new allele forces a wider encoding.
    alleles.assign(other.alleles, 1);
    alleles.push_back(allele);
    return *this;
}

void deletePatterns(std::vector<HaploPattern*>& patterns) {
    for (HaploPattern* pattern : patterns) delete pattern;
    patterns.clear();
}
