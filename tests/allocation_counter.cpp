/*
 * Replaces the C allocator's entry points for the whole process with functions that forward to
 * glibc's `__libc_` ones. Between a start and a stop call each entry also adds to one of three
 * shared atomic tallies, whichever thread makes the call.
 */
#include "allocation_counter.hpp"

#include <atomic>
#include <cstddef>

extern "C" {
// glibc's allocator under its own names: forwarding to plain malloc would come back into the
// replacement without end.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

std::atomic<bool> counting{false};
std::atomic<int> mallocs{0}, callocs{0}, frees{0};

void count(std::atomic<int>& counter) {
    if (counting.load(std::memory_order_relaxed)) counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
    count(mallocs);
    return __libc_malloc(size);
}
void* calloc(std::size_t count_of, std::size_t size) {
    count(callocs);
    return __libc_calloc(count_of, size);
}
void* realloc(void* p, std::size_t size) {
    count(mallocs);
    return __libc_realloc(p, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    count(mallocs);
    return __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    count(mallocs);
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    count(mallocs);
    *out = __libc_memalign(alignment, size);
    return *out ? 0 : 12;  // ENOMEM
}
void free(void* p) {
    count(frees);
    __libc_free(p);
}

}  // extern "C"

namespace test {

void start_counting_allocations() {
    // Zeroed before the flag goes up, so that no call counted in this run is wiped. The tallies
    // are global, so runs must not overlap.
    mallocs = callocs = frees = 0;
    counting = true;
}

AllocationCount stop_counting_allocations() {
    counting = false;
    return {mallocs.load(), callocs.load(), frees.load()};
}

}  // namespace test
