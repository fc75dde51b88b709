#include "failing_allocator.h"

#include <dlfcn.h>
#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#include <unwind.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

// Every block is still served by the allocator the build would use without
// this file: under AddressSanitizer its own, so that it still checks them all.
// (This file itself is built without the sanitizers; the build says which.)
#if defined(VELMORA_SANITIZE)
extern "C" {
void* __interceptor_malloc(size_t size);
void* __interceptor_calloc(size_t count, size_t size);
void* __interceptor_realloc(void* p, size_t size);
void* __interceptor_memalign(size_t alignment, size_t size);
void __interceptor_free(void* p);
}
#define REAL_MALLOC __interceptor_malloc
#define REAL_CALLOC __interceptor_calloc
#define REAL_REALLOC __interceptor_realloc
#define REAL_MEMALIGN __interceptor_memalign
#define REAL_FREE __interceptor_free
#else
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}
#define REAL_MALLOC __libc_malloc
#define REAL_CALLOC __libc_calloc
#define REAL_REALLOC __libc_realloc
#define REAL_MEMALIGN __libc_memalign
#define REAL_FREE __libc_free
#endif

namespace {

using failing_allocator::Fault;

struct Range {
    uintptr_t first;
    uintptr_t end;
    bool holds(uintptr_t address) const { return address - first < end - first; }
};

// The plugin's blocks still live: a set of addresses in open addressing with
// linear probing, in static storage, since it cannot allocate.
class LiveBlocks {
public:
    void insert(void* p) {
        if (count_ >= kSlots / 2) die("failing_allocator: more live plugin blocks than it can keep\n");
        size_t i = home(p);
        while (slots_[i] != nullptr) i = (i + 1) & kMask;
        slots_[i] = p;
        ++count_;
    }
    bool erase(void* p) {
        size_t i = home(p);
        while (slots_[i] != p) {
            if (slots_[i] == nullptr) return false;
            i = (i + 1) & kMask;
        }
        // Backward shift: later entries of the run move into the hole when
        // their home does not lie between it and them.
        for (size_t j = (i + 1) & kMask; slots_[j] != nullptr; j = (j + 1) & kMask) {
            const size_t k = home(slots_[j]);
            const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
            if (stays) continue;
            slots_[i] = slots_[j];
            i = j;
        }
        slots_[i] = nullptr;
        --count_;
        return true;
    }
    size_t size() const { return count_; }
    size_t countOfAtLeast(size_t bytes) const {
        size_t count = 0;
        for (void* p : slots_) count += p && malloc_usable_size(p) >= bytes;
        return count;
    }

    static void die(const char* message) {
        const ssize_t ignored = write(2, message, std::strlen(message));
        (void)ignored;
        std::abort();
    }

private:
    static constexpr size_t kSlots = size_t(1) << 18;
    static constexpr size_t kMask = kSlots - 1;
    static size_t home(void* p) { return (reinterpret_cast<uintptr_t>(p) * 2654435761u >> 4) & kMask; }

    void* slots_[kSlots];
    size_t count_;
};

// The pages the plugin mapped and nobody unmapped yet, as address ranges, in
// static storage like the set above.
class MappedRanges {
public:
    void add(uintptr_t first, size_t bytes) {
        if (count_ == kRanges) LiveBlocks::die("failing_allocator: more plugin mappings than it can keep\n");
        ranges_[count_++] = Range{first, first + bytes};
    }
    // Takes [first, first + bytes) out of every range, whoever unmaps it.
    void remove(uintptr_t first, size_t bytes) {
        const uintptr_t end = first + bytes;
        for (size_t i = 0; i < count_;) {
            const Range r = ranges_[i];
            if (r.end <= first || end <= r.first) {
                ++i;
                continue;
            }
            ranges_[i] = ranges_[--count_];
            if (r.first < first) add(r.first, first - r.first);
            if (end < r.end) add(end, r.end - end);
        }
    }
    size_t bytes() const {
        size_t total = 0;
        for (size_t i = 0; i < count_; ++i) total += ranges_[i].end - ranges_[i].first;
        return total;
    }

private:
    static constexpr size_t kRanges = 16384;
    Range ranges_[kRanges];
    size_t count_;
};

// Plain data, zero before any constructor runs: allocations come from the
// first instruction on.
struct State {
    Range plugin;
    const char* loading;  // the plugin's path holds this; its range is not known yet
    // Blocks of instances unloaded already. They stay listed: the plugin keeps
    // its per-thread state for the life of the process, and once its module
    // is gone only this list points at it, which keeps a leak checker quiet
    // about what no instance can free.
    size_t earlierBlocks;
    Range runtime;  // the shared C++ runtime, which may allocate on the plugin's behalf
    bool armed;
    Fault fault;
    unsigned nth;
    unsigned seen;
    bool injected;
    bool injectedThrow;
    unsigned newCalls;
    unsigned trimCalls;
    bool busy;  // inside the allocator's own work: whatever allocates there is not the plugin
    LiveBlocks live;
    MappedRanges mapped;
};
State state;

Range loadedRange(dl_phdr_info* module) {
    Range range{UINTPTR_MAX, 0};
    for (int i = 0; i < module->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = module->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        const uintptr_t start = module->dlpi_addr + segment.p_vaddr;
        if (start < range.first) range.first = start;
        if (start + segment.p_memsz > range.end) range.end = start + segment.p_memsz;
    }
    return range;
}

Range moduleAt(const void* address) {
    Dl_info info{};
    struct Search {
        uintptr_t base;
        Range range;
    } search{0, {0, 0}};
    if (dladdr(address, &info) == 0) return search.range;
    search.base = reinterpret_cast<uintptr_t>(info.dli_fbase);
    dl_iterate_phdr(
        [](dl_phdr_info* module, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (module->dlpi_addr != s->base) return 0;
            s->range = loadedRange(module);
            return 1;
        },
        &search);
    return search.range;
}

Range sharedRuntime() {
    Range found{0, 0};
    dl_iterate_phdr(
        [](dl_phdr_info* module, size_t, void* data) {
            if (!module->dlpi_name || !std::strstr(module->dlpi_name, "libstdc++.so")) return 0;
            *static_cast<Range*>(data) = loadedRange(module);
            return 1;
        },
        &found);
    return found;
}

// Whether code at this address is the plugin's. While it is being loaded its
// range is found from the first address inside it.
bool inPlugin(uintptr_t address) {
    if (state.plugin.end != 0) return state.plugin.holds(address);
    if (!state.loading) return false;
    Dl_info info{};
    const void* code = reinterpret_cast<const void*>(address);
    if (dladdr(code, &info) == 0 || !info.dli_fname || !std::strstr(info.dli_fname, state.loading)) return false;
    state.plugin = moduleAt(code);
    return state.plugin.holds(address);
}

// A std::string member, say, is compiled into the shared runtime: the first
// caller outside the runtime is the one the block is for.
bool runtimeCalledFromPlugin() {
    struct Walk {
        bool inRuntime = false;
        bool plugin = false;
        int frames = 0;
    } walk;
    _Unwind_Backtrace(
        [](_Unwind_Context* context, void* data) {
            auto* w = static_cast<Walk*>(data);
            const uintptr_t ip = _Unwind_GetIP(context);
            if (state.runtime.holds(ip)) {
                w->inRuntime = true;
            } else if (w->inRuntime) {
                w->plugin = inPlugin(ip);
                return _URC_END_OF_STACK;
            }
            return ++w->frames < 32 ? _URC_NO_REASON : _URC_END_OF_STACK;
        },
        &walk);
    return walk.plugin;
}

bool fromPlugin(const void* returnAddress) {
    if (state.busy || (state.plugin.end == 0 && !state.loading)) return false;
    const auto caller = reinterpret_cast<uintptr_t>(returnAddress);
    state.busy = true;
    const bool plugin = inPlugin(caller) || (state.runtime.holds(caller) && runtimeCalledFromPlugin());
    state.busy = false;
    return plugin;
}

// Counts one allocation of the plugin; true when it is the one to fail.
bool failsNow() {
    if (!state.armed) return false;
    ++state.seen;
    const bool fails = state.seen == state.nth || (state.fault == Fault::BadAllocOn && state.seen > state.nth);
    state.injected = state.injected || fails;
    return fails;
}

void forget(void* p) {
    if (p) state.live.erase(p);
}

enum class OnFailure { Null, Throw };

// What operator new throws for Fault::NonStandard.
struct InjectedFailure {};

void* newBlock(size_t size, const void* caller, OnFailure onFailure) {
    const bool plugin = fromPlugin(caller);
    if (plugin) {
        ++state.newCalls;
        if (failsNow()) {
            if (onFailure == OnFailure::Null) return nullptr;
            state.injectedThrow = true;
            if (state.fault == Fault::LengthError) throw std::length_error(failing_allocator::kLengthErrorText);
            if (state.fault == Fault::NonStandard) throw InjectedFailure{};
            throw std::bad_alloc();
        }
    }
    void* p = REAL_MALLOC(size ? size : 1);
    if (!p) {
        if (onFailure == OnFailure::Null) return nullptr;
        throw std::bad_alloc();
    }
    if (plugin) state.live.insert(p);
    return p;
}

void* alignedBlock(size_t alignment, size_t size, const void* caller) {
    const bool plugin = fromPlugin(caller);
    if (plugin && failsNow()) {
        errno = ENOMEM;
        return nullptr;
    }
    void* p = REAL_MEMALIGN(alignment, size);
    if (plugin && p) state.live.insert(p);
    return p;
}

}  // namespace

namespace failing_allocator {

void watchLoadOf(const char* pathFragment) {
    state.plugin = Range{0, 0};
    state.loading = pathFragment;
    state.runtime = sharedRuntime();
    state.earlierBlocks = state.live.size();
    state.newCalls = 0;
    state.armed = false;
}

void arm(unsigned nth, Fault fault) {
    state.fault = fault;
    state.nth = nth;
    state.seen = 0;
    state.injected = false;
    state.injectedThrow = false;
    state.armed = true;
}

unsigned disarm() {
    state.armed = false;
    return state.seen;
}

bool injected() { return state.injected; }
bool injectedThrow() { return state.injectedThrow; }
std::size_t liveBlocks() { return state.live.size() - state.earlierBlocks; }
std::size_t liveBlocksOfAtLeast(std::size_t bytes) { return state.live.countOfAtLeast(bytes); }
unsigned operatorNewCalls() { return state.newCalls; }
unsigned trimCalls() { return state.trimCalls; }
std::size_t mappedBytes() { return state.mapped.bytes(); }

}  // namespace failing_allocator

// Mappings go to the next definition: the sanitizer's where it has one, else
// the C library's.
extern "C" {
void* __interceptor_mmap(void*, size_t, int, int, int, off_t) __attribute__((weak));
void* __interceptor_mmap64(void*, size_t, int, int, int, off64_t) __attribute__((weak));
int __interceptor_munmap(void*, size_t) __attribute__((weak));
void* __interceptor_mremap(void*, size_t, size_t, int, ...) __attribute__((weak));
}

namespace {

using Mmap = void* (*)(void*, size_t, int, int, int, off_t);
using Mmap64 = void* (*)(void*, size_t, int, int, int, off64_t);
using Munmap = int (*)(void*, size_t);
using Mremap = void* (*)(void*, size_t, size_t, int, ...);

template <typename Function>
Function nextDefinition(Function intercepted, const char* name) {
    return intercepted ? intercepted : reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

size_t wholePages(size_t bytes) { return (bytes + 4095) & ~size_t(4095); }

void* mapped(void* p, size_t bytes, bool plugin) {
    if (plugin && p != MAP_FAILED) state.mapped.add(reinterpret_cast<uintptr_t>(p), wholePages(bytes));
    return p;
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
    const bool plugin = fromPlugin(__builtin_return_address(0));
    if (plugin && failsNow()) {
        errno = ENOMEM;
        return nullptr;
    }
    void* p = REAL_MALLOC(size);
    if (plugin && p) state.live.insert(p);
    return p;
}

void* calloc(size_t count, size_t size) {
    const bool plugin = fromPlugin(__builtin_return_address(0));
    if (plugin && failsNow()) {
        errno = ENOMEM;
        return nullptr;
    }
    void* p = REAL_CALLOC(count, size);
    if (plugin && p) state.live.insert(p);
    return p;
}

void* realloc(void* p, size_t size) {
    const bool plugin = fromPlugin(__builtin_return_address(0));
    if (plugin && failsNow()) {
        errno = ENOMEM;
        return nullptr;  // the old block stays as it was
    }
    const bool kept = p && state.live.erase(p);
    void* q = REAL_REALLOC(p, size);
    if (q && (kept || plugin)) {
        state.live.insert(q);
    } else if (!q && kept && size != 0) {
        state.live.insert(p);  // not moved: still the caller's
    }
    return q;
}

void* memalign(size_t alignment, size_t size) { return alignedBlock(alignment, size, __builtin_return_address(0)); }

void* aligned_alloc(size_t alignment, size_t size) {
    return alignedBlock(alignment, size, __builtin_return_address(0));
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = alignedBlock(alignment, size, __builtin_return_address(0));
    if (!p && size) return ENOMEM;
    *out = p;
    return 0;
}

void free(void* p) {
    forget(p);
    REAL_FREE(p);
}

void* mmap(void* at, size_t bytes, int protection, int flags, int fd, off_t offset) {
    static const Mmap real = nextDefinition<Mmap>(__interceptor_mmap, "mmap");
    const bool plugin = fromPlugin(__builtin_return_address(0));
    if (plugin && failsNow()) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return mapped(real(at, bytes, protection, flags, fd, offset), bytes, plugin);
}

void* mmap64(void* at, size_t bytes, int protection, int flags, int fd, off64_t offset) {
    static const Mmap64 real = nextDefinition<Mmap64>(__interceptor_mmap64, "mmap64");
    const bool plugin = fromPlugin(__builtin_return_address(0));
    if (plugin && failsNow()) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return mapped(real(at, bytes, protection, flags, fd, offset), bytes, plugin);
}

int munmap(void* at, size_t bytes) {
    static const Munmap real = nextDefinition<Munmap>(__interceptor_munmap, "munmap");
    const int result = real(at, bytes);
    if (result == 0) state.mapped.remove(reinterpret_cast<uintptr_t>(at), wholePages(bytes));
    return result;
}

void* mremap(void* old, size_t oldBytes, size_t bytes, int flags, ...) {
    static const Mremap real = nextDefinition<Mremap>(__interceptor_mremap, "mremap");
    void* to = nullptr;
    if (flags & MREMAP_FIXED) {
        va_list rest;
        va_start(rest, flags);
        to = va_arg(rest, void*);
        va_end(rest);
    }
    const bool plugin = fromPlugin(__builtin_return_address(0));
    if (plugin && failsNow()) {
        errno = ENOMEM;
        return MAP_FAILED;  // the old mapping stays as it was
    }
    void* moved = real(old, oldBytes, bytes, flags, to);
    if (moved != MAP_FAILED) {
        state.mapped.remove(reinterpret_cast<uintptr_t>(old), wholePages(oldBytes));
        if (to) state.mapped.remove(reinterpret_cast<uintptr_t>(to), wholePages(bytes));
    }
    return mapped(moved, bytes, plugin);
}

// The sanitizers intercept no malloc_trim: the next definition is the C
// library's in every build.
int malloc_trim(size_t pad) {
    ++state.trimCalls;
    using Trim = int (*)(size_t);
    static const Trim real = reinterpret_cast<Trim>(dlsym(RTLD_NEXT, "malloc_trim"));
    return real ? real(pad) : 0;
}

}  // extern "C"

// Where the plugin shares the process's C++ runtime, its operator new is this
// one. Every new and delete of the executable is served by malloc and free
// here, so a sanitizer no longer tells new from malloc in this test.
void* operator new(size_t size) { return newBlock(size, __builtin_return_address(0), OnFailure::Throw); }
void* operator new[](size_t size) { return newBlock(size, __builtin_return_address(0), OnFailure::Throw); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return newBlock(size, __builtin_return_address(0), OnFailure::Null);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return newBlock(size, __builtin_return_address(0), OnFailure::Null);
}
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
