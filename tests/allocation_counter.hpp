#pragma once

// Counts the calls into the C allocator made while `f` runs. The test
// binary defines malloc, calloc, realloc and free itself, so every call
// the loaded module makes goes through them.

#include <utility>

namespace test {

struct AllocationCount {
    int mallocs = 0;  // malloc, realloc and the aligned allocators
    int callocs = 0;
    int frees = 0;
    bool operator==(const AllocationCount&) const = default;
};

void start_counting_allocations();
AllocationCount stop_counting_allocations();

template <class F>
AllocationCount count_allocations(F&& f) {
    start_counting_allocations();
    std::forward<F>(f)();
    return stop_counting_allocations();
}

}  // namespace test
