#include "heap_counter.h"

#include <dlfcn.h>
#include <malloc.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdarg>
#include <algorithm>
#include <cstdint>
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
std::int64_t live = 0;  // heap bytes and mapped pages
std::int64_t peak = 0;
std::int64_t heapLive = 0;  // heap bytes alone

inline void heapChange(std::int64_t bytes) {
    live += bytes;
    heapLive += bytes;
}
inline void gained(void* p) {
    if (tracking && p) {
        heapChange(static_cast<std::int64_t>(malloc_usable_size(p)));
        if (live > peak) peak = live;
    }
}
inline void lost(void* p) {
    if (tracking && p) heapChange(-static_cast<std::int64_t>(malloc_usable_size(p)));
}

// Mapped pages count as held too: the plugin maps the regions of large
// documents itself (the C library's own mappings do not come through here).
inline std::int64_t pages(size_t bytes) { return static_cast<std::int64_t>((bytes + 4095) & ~size_t(4095)); }
inline void mappedChange(std::int64_t bytes) {
    if (!tracking) return;
    live += bytes;
    if (live > peak) peak = live;
}

// The mappings made through the functions below, whether tracking or not,
// so that their resident pages can be counted. A table full of mappings
// stops recording: residentBytesHeld() then counts what it knows.
struct Mapping {
    uintptr_t from;
    uintptr_t to;
};
constexpr size_t kMappings = 16384;
Mapping mappings[kMappings];
size_t mappingCount = 0;

void forgetMapped(uintptr_t from, uintptr_t to) {
    for (size_t i = 0; i < mappingCount;) {
        Mapping& m = mappings[i];
        if (m.to <= from || m.from >= to) {
            ++i;
        } else if (m.from < from && m.to > to) {  // the hole splits it
            if (mappingCount < kMappings) mappings[mappingCount++] = {to, m.to};
            m.to = from;
            ++i;
        } else if (m.from < from) {
            m.to = from;
            ++i;
        } else if (m.to > to) {
            m.from = to;
            ++i;
        } else {
            m = mappings[--mappingCount];
        }
    }
}
void rememberMapped(uintptr_t from, uintptr_t to) {
    if (mappingCount < kMappings) mappings[mappingCount++] = {from, to};
}

std::int64_t residentMappedBytes() {
    static unsigned char resident[4096];
    std::int64_t bytes = 0;
    for (size_t i = 0; i < mappingCount; ++i) {
        for (uintptr_t at = mappings[i].from; at < mappings[i].to;) {
            const size_t length = std::min<uintptr_t>(mappings[i].to - at, sizeof resident * 4096);
            if (mincore(reinterpret_cast<void*>(at), length, resident) != 0) break;
            for (size_t page = 0; page < (length + 4095) / 4096; ++page) bytes += (resident[page] & 1) * 4096;
            at += length;
        }
    }
    return bytes;
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

namespace heap {

std::uint64_t allocationCalls() { return calls; }

Tracker::Tracker() : start_(live), startHeap_(heapLive), startResident_(residentMappedBytes()) {
    peak = live;
    ++tracking;
}
Tracker::~Tracker() { --tracking; }
std::int64_t Tracker::bytesHeld() const { return live - start_; }
std::int64_t Tracker::residentBytesHeld() const {
    return heapLive - startHeap_ + residentMappedBytes() - startResident_;
}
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
        if (!size) heapChange(-oldSize);  // glibc frees the block on a size of 0; any other failure keeps it
        return p;
    }
    // Any other block that moved coexisted with its copy, so the peak sees both.
    const bool copied = p != old && !remapped;
    if (!copied) heapChange(-oldSize);
    gained(p);
    if (copied) heapChange(-oldSize);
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
    if (p != MAP_FAILED) {
        mappedChange(pages(bytes));
        rememberMapped(reinterpret_cast<uintptr_t>(p), reinterpret_cast<uintptr_t>(p) + size_t(pages(bytes)));
    }
    return p;
}

int munmap(void* at, size_t bytes) {
    static const auto real = next<int (*)(void*, size_t)>("munmap");
    const int result = real(at, bytes);
    if (result == 0) {
        mappedChange(-pages(bytes));
        forgetMapped(reinterpret_cast<uintptr_t>(at), reinterpret_cast<uintptr_t>(at) + size_t(pages(bytes)));
    }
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
    if (p != MAP_FAILED) {
        mappedChange(pages(bytes) - pages(oldBytes));
        forgetMapped(reinterpret_cast<uintptr_t>(old), reinterpret_cast<uintptr_t>(old) + size_t(pages(oldBytes)));
        rememberMapped(reinterpret_cast<uintptr_t>(p), reinterpret_cast<uintptr_t>(p) + size_t(pages(bytes)));
    }
    return p;
}

}  // extern "C"
