/*
 * Packs what the lattice reads of each indexed pattern into flat arrays in two passes. The first
 * pass sizes the tables: total successor links, the widest successor count, and whether every last
 * allele fits a signed byte. The second pass fills them. build relies on each successor's index
 * already being its position in the vector.
 */
#include "engine/pattern_tables.h"

#include <algorithm>

namespace {

// The number of successor entries of pattern p: the allele count of the marker after it.
std::size_t successorCount(const HaploPattern& p) {
    // A pattern ending at the last marker, or one without data, has no successors.
    const int markers = p.data ? p.data->numMarkers : 0;
    return p.end() < markers ? p.data->alleleTables[p.end()].size() : 0;
}

int lastAlleleOf(const HaploPattern& p) {
    return p.alleles.empty() ? MissingAllele : p.alleles.back();
}

} // namespace

void PatternTables::build(const std::vector<HaploPattern*>& patterns) {
    const std::size_t n = patterns.size();
    std::size_t links = 0, widest = 0;
    bool narrow = true;
    for (const HaploPattern* p : patterns) {
        const std::size_t count = successorCount(*p);
        links += count;
        widest = std::max(widest, count);
        const int last = lastAlleleOf(*p);
        narrow = narrow && last >= -128 && last <= 127;
    }
    // Fixed slots where they take no more room than the offsets they replace.
    const bool fixed = n > 0 && widest * n <= links + n + 1;
    const std::size_t slots = fixed ? widest * n : links;
    // Releasing first leaves the unused layout's vectors empty, and lastAllele and successor tell
    // the layout by that.
    release();
    conditional.resize(n);
    if (narrow)
        narrowLast.resize(n);
    else
        wideLast.resize(n);
    stride = fixed ? static_cast<std::uint32_t>(widest) : 0;
    if (!fixed) successorBegin.resize(n + 1);
    successors.assign(slots, -1);

    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const HaploPattern* p = patterns[i];
        conditional[i] = p->conditionalProbability;
        if (narrow)
            narrowLast[i] = static_cast<std::int8_t>(lastAlleleOf(*p));
        else
            wideLast[i] = lastAlleleOf(*p);
        if (fixed)
            at = i * widest;
        else
            successorBegin[i] = static_cast<std::uint32_t>(at);
        const std::size_t count = successorCount(*p);
        for (std::size_t j = 0; j < count; ++j, ++at)
            if (const HaploPattern* q = p->successor(static_cast<unsigned>(j)))
                successors[at] = q->index;
    }
    // The closing offset gives the last pattern's successor count as a difference.
    if (!fixed) successorBegin[n] = static_cast<std::uint32_t>(at);
}

void PatternTables::release() {
    // Swapping with an empty vector frees the capacity, which clear would keep.
    std::vector<double>().swap(conditional);
    std::vector<std::int8_t>().swap(narrowLast);
    std::vector<std::int32_t>().swap(wideLast);
    std::vector<std::uint32_t>().swap(successorBegin);
    std::vector<std::int32_t>().swap(successors);
    stride = 0;
}

