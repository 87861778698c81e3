// A program of its own: it replaces the global allocation functions, which reaches every
// allocation of the program, to make one chosen allocation throw std::bad_alloc.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "data/genotype_data.h"
#include "engine/haplo_pattern.h"

namespace {

long allocationsBeforeFailure = -1; // the allocation after this many more throws; -1: none does

void* allocate(std::size_t size) {
    if (allocationsBeforeFailure == 0) {
        allocationsBeforeFailure = -1;
        throw std::bad_alloc();
    }
    if (allocationsBeforeFailure > 0) --allocationsBeforeFailure;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

} // namespace

// Every form that pairs with another, so the sanitizer sees malloc and free on both sides.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// Runs change on a fresh object with each of its allocations failing in turn, then with none
// failing. A change that fails leaves the object as it was; destroying it afterwards frees every
// block once (the sanitizer build reports a second free).
template <class Object, class Make, class Change, class Read>
void failEachAllocation(Make make, Change change, Read read) {
    for (long k = 0;; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k + 1) + " of the change fails");
        Object object = make();
        const auto before = read(object);
        bool failed = false;
        allocationsBeforeFailure = k;
        try {
            change(object);
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        allocationsBeforeFailure = -1;
        if (!failed) {
            EXPECT_GT(k, 0) << "the change allocates nothing";
            return;
        }
        EXPECT_EQ(read(object), before);
    }
}

AlleleVector run(int n, int first) {
    AlleleVector alleles;
    for (int i = 0; i < n; ++i) alleles.push_back(first + i % 2);
    return alleles;
}

PatternAlleles packed(const AlleleVector& values) {
    PatternAlleles a;
    a = values;
    return a;
}

// Sources of the copies: a longer one-bit run and a run of four-byte values, both on the heap.
const PatternAlleles longerRun = packed(run(150, 1));
const PatternAlleles widerRun = packed(run(90, 1000));

TEST(AllocationFailureTest, PatternAllelesStayAsTheyWere) {
    const AlleleVector onHeap = run(100, 1), inPlace = run(4, 1);
    struct Case {
        const char* name;
        AlleleVector before;
        void (*change)(PatternAlleles&);
    } cases[] = {
        {"values over a heap run", onHeap, [](PatternAlleles& a) { a = run(200, 1); }},
        {"copy over a heap run", onHeap, [](PatternAlleles& a) { a = longerRun; }},
        {"copy of another form over a heap run", onHeap, [](PatternAlleles& a) { a = widerRun; }},
        {"copy with room for one more", onHeap, [](PatternAlleles& a) { a.assign(longerRun, 1); }},
        {"growth of a full heap run", onHeap, [](PatternAlleles& a) { a.push_back(1); }},
        {"growth into another form", onHeap, [](PatternAlleles& a) { a.push_back(100000); }},
        {"room beyond the object", inPlace, [](PatternAlleles& a) { a.reserve(100); }},
        {"copy of a heap run over one in place", inPlace, [](PatternAlleles& a) { a = longerRun; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        failEachAllocation<PatternAlleles>([&] { return packed(c.before); }, c.change,
                                           [](const PatternAlleles& a) { return a.toVector(); });
    }
}

TEST(AllocationFailureTest, SuccessorListsStayAsTheyWere) {
    GenotypeData data;
    std::vector<HaploPattern> targets(6, HaploPattern(&data, 0));
    auto list = [&](std::size_t n) {
        SuccessorList s;
        s.resize(n);
        for (std::size_t j = 0; j < n; ++j) s.set(j, &targets[j]);
        return s;
    };
    const SuccessorList longer = list(6);
    struct Case {
        const char* name;
        std::size_t before;
        void (*change)(SuccessorList&, const SuccessorList& longer);
    } cases[] = {
        {"growth onto the heap", 2, [](SuccessorList& s, const SuccessorList&) { s.resize(5); }},
        {"growth on the heap", 4, [](SuccessorList& s, const SuccessorList&) { s.resize(5); }},
        {"copy over a heap list", 4, [](SuccessorList& s, const SuccessorList& l) { s = l; }},
        {"copy over a list in place", 1, [](SuccessorList& s, const SuccessorList& l) { s = l; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        failEachAllocation<SuccessorList>(
            [&] { return list(c.before); }, [&](SuccessorList& s) { c.change(s, longer); },
            [](const SuccessorList& s) { return std::vector<HaploPattern*>(s.begin(), s.end()); });
    }
}

} // namespace
