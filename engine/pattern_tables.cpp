#include "engine/pattern_tables.h"

#include "support/memory_budget.h"

void PatternTables::build(const std::vector<HaploPattern*>& patterns) {
    const std::size_t n = patterns.size();
    std::size_t links = 0;
    for (const HaploPattern* p : patterns) {
        const int markers = p->data ? p->data->numMarkers : 0;
        if (p->end < markers) links += p->data->alleleTables[p->end].size();
    }
    const std::size_t wanted = (n + 1) * sizeof(Entry) + links * sizeof(std::int32_t);
    if (wanted > bytes()) chargeMemoryGrowth(wanted - bytes());
    entries.assign(n + 1, Entry{0.0, MissingAllele, 0});
    successors.assign(links, -1);

    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const HaploPattern* p = patterns[i];
        Entry& entry = entries[i];
        entry.successorBegin = static_cast<std::uint32_t>(at);
        entry.conditional = p->conditionalProbability;
        if (!p->alleles.empty()) entry.lastAllele = p->alleles.back();
        const int markers = p->data ? p->data->numMarkers : 0;
        if (p->end >= markers) continue;
        const std::size_t count = p->data->alleleTables[p->end].size();
        for (std::size_t j = 0; j < count; ++j, ++at)
            if (const HaploPattern* q = p->successor(static_cast<unsigned>(j)))
                successors[at] = q->index;
    }
    entries[n].successorBegin = static_cast<std::uint32_t>(at);
}

void PatternTables::release() {
    std::vector<Entry>(1, Entry{0.0, MissingAllele, 0}).swap(entries);
    std::vector<std::int32_t>().swap(successors);
}

std::size_t PatternTables::bytes() const {
    return entries.capacity() * sizeof(Entry) + successors.capacity() * sizeof(std::int32_t);
}
