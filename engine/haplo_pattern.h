#ifndef VARNEL_ENGINE_HAPLO_PATTERN_H
#define VARNEL_ENGINE_HAPLO_PATTERN_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "data/allele.h"
#include "data/genotype.h"
#include "data/genotype_data.h"
#include "engine/node_pool.h"

class HaploPattern;

// Random-access iterator over a container read by value through operator[].
template <class Container, class Value>
class IndexIterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Value;

    IndexIterator() = default;
    IndexIterator(const Container* container, std::size_t at) : container(container), at(at) {}

    Value operator*() const { return (*container)[at]; }
    Value operator[](difference_type n) const { return (*container)[at + n]; }
    IndexIterator& operator++() {
        ++at;
        return *this;
    }
    IndexIterator operator++(int) {
        IndexIterator old = *this;
        ++at;
        return old;
    }
    IndexIterator& operator--() {
        --at;
        return *this;
    }
    IndexIterator operator--(int) {
        IndexIterator old = *this;
        --at;
        return old;
    }
    IndexIterator& operator+=(difference_type n) {
        at += n;
        return *this;
    }
    IndexIterator& operator-=(difference_type n) {
        at -= n;
        return *this;
    }
    IndexIterator operator+(difference_type n) const { return IndexIterator(container, at + n); }
    IndexIterator operator-(difference_type n) const { return IndexIterator(container, at - n); }
    difference_type operator-(const IndexIterator& other) const {
        return static_cast<difference_type>(at) - static_cast<difference_type>(other.at);
    }
    bool operator==(const IndexIterator& other) const { return at == other.at; }
    bool operator!=(const IndexIterator& other) const { return at != other.at; }
    bool operator<(const IndexIterator& other) const { return at < other.at; }
    bool operator>(const IndexIterator& other) const { return at > other.at; }
    bool operator<=(const IndexIterator& other) const { return at <= other.at; }
    bool operator>=(const IndexIterator& other) const { return at >= other.at; }

private:
    const Container* container = nullptr;
    std::size_t at = 0;
};

// The alleles of one pattern, read like a vector of int (element i belongs to marker
// start + i). Patterns are many and mostly short, so the alleles are packed: while every one of
// them lies within 255 of the smallest, and that one fits a signed byte, each is stored as its
// distance from the smallest in 1, 2, 4 or 8 bits (the fewest that hold the largest distance);
// otherwise as four-byte values. Up to 8 bytes of them are held in the object (64 alleles of
// two values, 8 character codes), longer runs on the heap. The heap pointer shares its bytes
// with the alleles held in place, so it is kept raw and released here.
class PatternAlleles {
public:
    using value_type = int;
    using size_type = std::size_t;
    using const_iterator = IndexIterator<PatternAlleles, int>;
    using iterator = const_iterator;

    static constexpr std::size_t InlineBytes = 8;

    PatternAlleles() = default;
    PatternAlleles(const PatternAlleles& other) { copyFrom(other); }
    PatternAlleles& operator=(const PatternAlleles& other);
    PatternAlleles& operator=(const AlleleVector& values);
    ~PatternAlleles() { release(); }

    int operator[](size_type i) const {
        const unsigned char* codes = storage();
        if (bitsEach == WideBits) return loadInt(codes + 4 * i);
        const std::size_t bit = i * bitsEach;
        return static_cast<int>((codes[bit >> 3] >> (bit & 7)) & ((1u << bitsEach) - 1)) + base;
    }
    int back() const { return (*this)[count - 1]; }
    size_type size() const { return count; }
    bool empty() const { return count == 0; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, count); }

    void push_back(int allele);
    void pop_back() { --count; }
    void clear() { count = 0; }
    void reserve(size_type n);
    // Becomes a copy of other with room for `extra` more alleles.
    void assign(const PatternAlleles& other, size_type extra);
    // The same alleles as a vector, also where a vector is asked for.
    AlleleVector toVector() const { return AlleleVector(begin(), end()); }
    operator AlleleVector() const { return toVector(); }

private:
    static constexpr std::uint8_t WideBits = 32;
    static constexpr std::size_t HeapHeader = sizeof(std::uint32_t); // the capacity

    std::size_t capacity() const { return onHeap ? heapCapacity() : inlineCapacity(bitsEach); }
    static std::size_t inlineCapacity(unsigned bits) { return InlineBytes * 8 / bits; }
    static std::size_t bytesFor(std::size_t n, unsigned bits) { return (n * bits + 7) / 8; }
    const unsigned char* storage() const { return onHeap ? heapPointer() + HeapHeader : bytes; }
    unsigned char* storage() { return onHeap ? heapPointer() + HeapHeader : bytes; }
    unsigned char* heapPointer() const {
        unsigned char* p;
        std::memcpy(&p, bytes, sizeof p);
        return p;
    }
    std::size_t heapCapacity() const {
        std::uint32_t n;
        std::memcpy(&n, heapPointer(), sizeof n);
        return n;
    }
    static int loadInt(const unsigned char* at) {
        int value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }
    bool fits(int allele) const {
        if (bitsEach == WideBits) return true;
        const long long distance = static_cast<long long>(allele) - base;
        return distance >= 0 && distance < (1ll << bitsEach);
    }
    void store(std::size_t i, int allele);

    // Every change of storage first takes the new heap block and only then touches the object,
    // so a failed allocation leaves it as it was (and its destructor frees nothing twice).
    void copyFrom(const PatternAlleles& other, std::size_t extra = 0);
    void release();
    // Lays the n values out afresh in the narrowest form that holds them, with room for
    // capacity alleles.
    void encode(const int* values, std::size_t n, std::size_t capacity);
    // Room for n alleles in the present form, the alleles kept.
    void reallocate(std::size_t n);
    // A heap block (capacity written) for n alleles of the given width; null where they fit in
    // place.
    static unsigned char* newRoom(std::size_t n, unsigned bits);
    // Takes a block of newRoom (or null: in place) as the storage of an object holding no heap
    // block; returns where the alleles go.
    unsigned char* adoptRoom(unsigned char* fresh);

    std::uint32_t count = 0;
    std::uint8_t bitsEach = 1; // 1, 2, 4 or 8 for distances from base, WideBits for values
    std::int8_t base = 0;      // the value of distance 0
    bool onHeap = false;
    alignas(4) unsigned char bytes[InlineBytes]; // the alleles, or the heap pointer
};

bool operator==(const PatternAlleles& a, const PatternAlleles& b);
bool operator==(const PatternAlleles& a, const AlleleVector& b);
inline bool operator==(const AlleleVector& a, const PatternAlleles& b) { return b == a; }
inline bool operator!=(const PatternAlleles& a, const PatternAlleles& b) { return !(a == b); }
inline bool operator!=(const PatternAlleles& a, const AlleleVector& b) { return !(a == b); }
inline bool operator!=(const AlleleVector& a, const PatternAlleles& b) { return !(b == a); }

// The successor list of a pattern, read like a vector of pattern pointers (entry j for allele
// index j of the marker after the pattern). Two entries (two alleles) are held in place, with
// the entry count in the low bits of the first (patterns are aligned, so those bits are free);
// longer lists go to the heap, whose address then takes the first slot with HeapTag, and whose
// first word holds the count. The heap block is a raw pointer sharing the slots' bytes, so it is
// released here.
class SuccessorList {
public:
    using value_type = HaploPattern*;
    using size_type = std::size_t;
    using const_iterator = IndexIterator<SuccessorList, HaploPattern*>;
    using iterator = const_iterator;

    SuccessorList() = default;
    SuccessorList(const SuccessorList& other) { copyFrom(other); }
    SuccessorList& operator=(const SuccessorList& other);
    ~SuccessorList() { release(); }

    HaploPattern* operator[](size_type j) const {
        if (onHeap()) return reinterpret_cast<HaploPattern*>(heapWords()[1 + j]);
        return reinterpret_cast<HaploPattern*>(j == 0 ? slots[0] & ~TagMask : slots[1]);
    }
    size_type size() const { return onHeap() ? heapWords()[0] : slots[0] & TagMask; }
    bool empty() const { return size() == 0; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }

    // Exactly n entries; new entries null.
    void resize(size_type n);
    void set(size_type j, HaploPattern* pattern);

private:
    using Word = std::uintptr_t;
    static constexpr size_type InlineSlots = 2;
    static constexpr Word TagMask = 7;
    static constexpr Word HeapTag = 4; // above every inline count

    bool onHeap() const { return (slots[0] & TagMask) == HeapTag; }
    Word* heapWords() const { return reinterpret_cast<Word*>(slots[0] & ~TagMask); }
    // Takes the heap block before it lets the old one go, so a failed allocation changes nothing.
    void copyFrom(const SuccessorList& other);
    void release();

    // The entries (the count in the low bits of the first), or the heap block.
    Word slots[InlineSlots] = {0, 0};
};

bool operator==(const SuccessorList& a, const std::vector<HaploPattern*>& b);
inline bool operator==(const std::vector<HaploPattern*>& a, const SuccessorList& b) {
    return b == a;
}

// A run of alleles over consecutive markers with its estimated frequency: one state of the
// Markov chain. Objects always come from HaploPattern::pool and have exactly one owner
// (the miner's pattern list, a search candidate or a temporary list of the adjustment).
// The fields are laid out so that the object has no padding: hundreds of thousands live at once.
class HaploPattern {
public:
    PatternAlleles alleles;              // element i belongs to marker start + i
    const GenotypeData* data;            // not owned; gives allele indexes and the marker count
    int start;                           // first marker
    int index = 0;                       // position in PatternMiner.patterns after indexing
    SuccessorList successors;            // not owned; by allele index of marker end()
    double frequency = 1.0;              // expected share of haplotypes carrying the run
    double parentFrequency = 1.0;        // frequency of the run without its last allele
    double conditionalProbability = 1.0; // of the last allele given the shorter run, <= 1

    HaploPattern(const GenotypeData* data, int start);
    HaploPattern(const HaploPattern& other) = default; // shares the successors
    HaploPattern& operator=(const HaploPattern& other) = default;

    int length() const { return static_cast<int>(alleles.size()); }
    // One past the last marker: start + length, computed so that it cannot go stale.
    int end() const { return start + length(); }

    // Does the genotype fit the pattern at the pattern's own markers (missing fits all)?
    bool matchesGenotype(const Genotype& genotype) const;
    // Index of the allele at position (0 to length - 1) in its marker's table; -1 if none.
    int alleleIndex(int position) const;
    // Alleles as "%d " each; with pad, -1 for every marker of the data set outside the pattern.
    std::string& toText(std::string& buffer, bool pad) const;

    // Null when j is not below the list's size (so also for -1 passed as unsigned).
    HaploPattern* successor(unsigned j) const {
        return j < successors.size() ? successors[j] : nullptr;
    }
    // Resizes the list to exactly j + 1 entries, then sets entry j.
    void setSuccessor(unsigned j, HaploPattern* pattern);
    // Becomes other lengthened by allele (start, end, alleles and frequency of other); the data
    // pointer, index, parent frequency, conditional probability and successors stay.
    HaploPattern& extendFrom(const HaploPattern& other, int allele);

    static NodePool<HaploPattern> pool;
    static void* operator new(std::size_t) { return pool.allocate(); }
    static void operator delete(void* chunk) { pool.release(chunk); }
};

// Deletes every non-null pattern of the vector, then empties it.
void deletePatterns(std::vector<HaploPattern*>& patterns);

#endif
