#include "heap_counter.h"

#include <dlfcn.h>
#include <malloc.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdarg>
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

// Mapped pages count as held too: the plugin maps the regions of large
// documents itself (the C library's own mappings do not come through here).
inline std::int64_t pages(size_t bytes) { return static_cast<std::int64_t>((bytes + 4095) & ~size_t(4095)); }
inline void mappedChange(std::int64_t bytes) {
    if (!tracking) return;
    live += bytes;
    if (live > peak) peak = live;
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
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

void* mmap(void* at, size_t bytes, int protection, int flags, int fd, off_t offset) {
    static const auto real = next<void* (*)(void*, size_t, int, int, int, off_t)>("mmap");
    void* p = real(at, bytes, protection, flags, fd, offset);
    if (p != MAP_FAILED) mappedChange(pages(bytes));
    return p;
}

int munmap(void* at, size_t bytes) {
    static const auto real = next<int (*)(void*, size_t)>("munmap");
    const int result = real(at, bytes);
    if (result == 0) mappedChange(-pages(bytes));
    return result;
}

void* mremap(void* old, size_t oldBytes, size_t bytes, int flags, ...) {
    static const auto real = next<void* (*)(void*, size_t, size_t, int, ...)>("mremap");
    void* to = nullptr;
    if (flags & MREMAP_FIXED) {
        va_list rest;
        va_start(rest, flags);
        to = va_arg(rest, void*);
        va_end(rest);
    }
    void* p = real(old, oldBytes, bytes, flags, to);
    if (p != MAP_FAILED) mappedChange(pages(bytes) - pages(oldBytes));
    return p;
}

}  // extern "C"
