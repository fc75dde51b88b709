#include "heap_counter.h"

#include <malloc.h>

#include <cerrno>
#include <cstdlib>

// glibc's own entry points, which the replacements below forward to.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}

namespace {

std::uint64_t calls = 0;
int tracking = 0;
std::int64_t live = 0;
std::int64_t peak = 0;

inline void gained(void* p) {
    if (tracking && p) {
        live += static_cast<std::int64_t>(malloc_usable_size(p));
        if (live > peak) peak = live;
    }
}
inline void lost(void* p) {
    if (tracking && p) live -= static_cast<std::int64_t>(malloc_usable_size(p));
}

}  // namespace

namespace heap {

std::uint64_t allocationCalls() { return calls; }

Tracker::Tracker() : start_(live) {
    peak = live;
    ++tracking;
}
Tracker::~Tracker() { --tracking; }
std::int64_t Tracker::bytesHeld() const { return live - start_; }
std::int64_t Tracker::peakBytes() const { return peak - start_; }

}  // namespace heap

extern "C" {

void* malloc(size_t size) {
    ++calls;
    void* p = __libc_malloc(size);
    gained(p);
    return p;
}

void* calloc(size_t count, size_t size) {
    ++calls;
    void* p = __libc_calloc(count, size);
    gained(p);
    return p;
}

void* realloc(void* old, size_t size) {
    ++calls;
    const std::int64_t oldSize = tracking && old ? static_cast<std::int64_t>(malloc_usable_size(old)) : 0;
    // glibc grows a block it mapped on its own (the IS_MMAPPED bit of the
    // chunk's size word, just before the block) with mremap: its pages move
    // to the new address, and the two never coexist.
    const bool remapped = old && (reinterpret_cast<const size_t*>(old)[-1] & 2) != 0;
    void* p = __libc_realloc(old, size);
    if (!p) {
        if (!size) live -= oldSize;  // glibc frees the block on a size of 0; any other failure keeps it
        return p;
    }
    // Any other block that moved coexisted with its copy, so the peak sees both.
    const bool copied = p != old && !remapped;
    if (!copied) live -= oldSize;
    gained(p);
    if (copied) live -= oldSize;
    return p;
}

void free(void* p) {
    lost(p);
    __libc_free(p);
}

void* memalign(size_t alignment, size_t size) {
    ++calls;
    void* p = __libc_memalign(alignment, size);
    gained(p);
    return p;
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = memalign(alignment, size);
    if (!p && size) return ENOMEM;
    *out = p;
    return 0;
}

}  // extern "C"
