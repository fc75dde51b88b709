// Where the arena's memory comes from and where it goes, so that neither the
// cost of a parse nor what stays resident after it depends on the state of
// the host's heap.
//
// - Regions: pages the plugin maps itself, for the documents of large bodies
//   (limits::kMappedBodyBytes). They go back to the system with munmap.
// - The reserve: regions of documents that went, kept for the next large
//   body (limits::kReserveBytes) and given back by idle frames.
// - The pool: standard blocks of small documents, kept allocated so that the
//   next body finds them faulted in, even where the C library trims its heap.
//
// Per thread, like the store: a document goes on the thread that made it.
#pragma once

#include <cstddef>

namespace json {
namespace arena_memory {

// i386 Linux maps memory in pages of 4 KiB.
constexpr size_t kPageBytes = 4096;

// bytes rounded up to whole pages; bytes is at most SIZE_MAX - kPageBytes.
constexpr size_t wholePages(size_t bytes) { return (bytes + kPageBytes - 1) & ~(kPageBytes - 1); }

struct Region {
    char* at;      // null when no memory could be had
    size_t bytes;  // whole pages
};

// At least bytes (whole pages): exactly bytes from the reserve or fresh from
// the system; with widest, a region that will grow (a long run), the widest
// reserved region if it is large enough, whole.
Region takeRegion(size_t bytes, bool widest);
// Pages of a region no longer used (a whole region or its tail): kept in the
// reserve, or unmapped. tailBytes: the pages right behind that the region
// gave back earlier, which rejoin it if they are still reserved.
void giveRegion(char* at, size_t bytes, size_t tailBytes = 0);
// The region moved or extended to grown bytes, its contents kept; null when
// that cannot be had, the region then as it was.
char* growRegion(char* at, size_t bytes, size_t grown);

// A standard arena block of the C library's heap that an earlier document
// kept, or null.
void* takeBlock();
// Keeps a standard block of the C library's heap for the next document;
// false when the pool is full and the caller frees it.
bool keepBlock(void* block);

// Once a frame: a reserve left idle long enough gives part of itself back.
void onFrame();
// Everything kept goes back: the reserve is unmapped and the pool freed.
void giveBackAll();

}  // namespace arena_memory
}  // namespace json
