#include "json/arena_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "json/limits.h"

namespace json {
namespace arena_memory {
namespace {

uint64_t nowMilliseconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

// What the thread keeps. Reserved regions are never joined: each lies within
// one mapping, so that mremap can still move it whole.
struct Kept {
    Region reserved[limits::kReserveEntries];
    size_t reservedCount;
    size_t reservedBytes;
    uint64_t lastUse;  // when a document last took from the reserve or gave to it
    void* blocks[limits::kPooledBlocks];
    size_t blockCount;

    ~Kept() { giveBack(); }

    void removeReserved(size_t i) { reserved[i] = reserved[--reservedCount]; }
    void giveBack() {
        for (size_t i = 0; i < reservedCount; ++i) munmap(reserved[i].at, reserved[i].bytes);
        reservedCount = 0;
        reservedBytes = 0;
        for (size_t i = 0; i < blockCount; ++i) std::free(blocks[i]);
        blockCount = 0;
    }
};

Kept& kept() {
    thread_local Kept state{};
    return state;
}

}  // namespace

Region takeRegion(size_t bytes, bool widest) {
    Kept& k = kept();
    size_t pick = k.reservedCount;
    for (size_t i = 0; i < k.reservedCount; ++i) {
        const size_t candidate = k.reserved[i].bytes;
        if (candidate < bytes) continue;
        if (pick == k.reservedCount || (widest ? candidate > k.reserved[pick].bytes : candidate < k.reserved[pick].bytes)) {
            pick = i;
        }
    }
    if (pick < k.reservedCount) {
        Region& from = k.reserved[pick];
        const Region taken{from.at, widest ? from.bytes : bytes};
        from.at += taken.bytes;
        from.bytes -= taken.bytes;
        if (from.bytes == 0) k.removeReserved(pick);
        k.reservedBytes -= taken.bytes;
        k.lastUse = nowMilliseconds();
        return taken;
    }
    void* fresh = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (fresh == MAP_FAILED) return {nullptr, 0};
    return {static_cast<char*>(fresh), bytes};
}

void giveRegion(char* at, size_t bytes, size_t tailBytes) {
#if VELMORA_FAST_KEPT_MEMORY
    Kept& k = kept();
    // A region and its own tail lie in one mapping: joined, they are taken whole again.
    for (size_t i = 0; tailBytes && i < k.reservedCount; ++i) {
        if (k.reserved[i].at != at + bytes || k.reserved[i].bytes != tailBytes) continue;
        k.removeReserved(i);
        k.reservedBytes -= tailBytes;
        bytes += tailBytes;
        break;
    }
    if (k.reservedCount < limits::kReserveEntries && bytes <= limits::kReserveBytes - k.reservedBytes) {
        k.reserved[k.reservedCount++] = {at, bytes};
        k.reservedBytes += bytes;
        k.lastUse = nowMilliseconds();
        return;
    }
#else
    (void)tailBytes;
#endif
    munmap(at, bytes);
}

char* growRegion(char* at, size_t bytes, size_t grown) {
    void* moved = mremap(at, bytes, grown, MREMAP_MAYMOVE);
    return moved == MAP_FAILED ? nullptr : static_cast<char*>(moved);
}

void* takeBlock() {
    Kept& k = kept();
    return k.blockCount ? k.blocks[--k.blockCount] : nullptr;
}

bool keepBlock(void* block) {
#if VELMORA_FAST_KEPT_MEMORY
    Kept& k = kept();
    if (k.blockCount < limits::kPooledBlocks) {
        k.blocks[k.blockCount++] = block;
        return true;
    }
#else
    (void)block;
#endif
    return false;
}

void onFrame() {
    Kept& k = kept();
    if (k.reservedBytes <= limits::kReserveKeptBytes) return;
    if (nowMilliseconds() - k.lastUse < limits::kReserveIdleMilliseconds) return;
    // Tails of the widest regions first: each frame unmaps a bounded number
    // of pages.
    for (size_t budget = limits::kReserveGivenPerFrame; budget && k.reservedBytes > limits::kReserveKeptBytes;) {
        size_t widest = 0;
        for (size_t i = 1; i < k.reservedCount; ++i) {
            if (k.reserved[i].bytes > k.reserved[widest].bytes) widest = i;
        }
        Region& from = k.reserved[widest];
        size_t given = k.reservedBytes - limits::kReserveKeptBytes;
        if (given > budget) given = budget;
        if (given > from.bytes) given = from.bytes;
        from.bytes -= given;
        munmap(from.at + from.bytes, given);
        if (from.bytes == 0) k.removeReserved(widest);
        k.reservedBytes -= given;
        budget -= given;
    }
}

void giveBackAll() { kept().giveBack(); }

}  // namespace arena_memory
}  // namespace json
