// The blocks that hold what the reader builds: values, string text and long
// runs of values. Releasing a document frees a few blocks instead of walking
// its tree.
//
// Blocks are filled from both ends: values from the bottom, 8-byte aligned,
// and string text from the top, unaligned. A request larger than
// limits::kOwnBlockBytes gets a block of its own, linked right behind the
// block being filled (the current block), whose free space stays in use.
// The blocks of a large body are regions the plugin maps (arena_memory.h).
//
// The contract with the builder:
// - Storage the arena hands out stays where it is until finish(); what a
//   reservation keeps (keepText) and what a long run becomes (closeRun) is
//   where those calls say.
// - The tree is built bottom-up: a value written into the arena points only
//   at storage handed out before the value was written.
// - finish(root) is called once, with no reservation pending and no run
//   open, when the tree is complete and root is the only value outside the
//   arena that points into it.
// Storage handed out while a block is current is that block or lies behind
// it, before the block that was current earlier. So when finish() moves the
// current block into an allocation of the size it uses, the pointers into it
// lie in that block, in the blocks behind it up to the previous shared one,
// or in the root: finish() fixes exactly those.
#pragma once

#include <cstddef>
#include <cstdint>

#include "json/json_value.h"
#include "json/limits.h"

namespace json {

class DocumentArena {
public:
    DocumentArena() = default;
    DocumentArena(const DocumentArena&) = delete;
    DocumentArena& operator=(const DocumentArena&) = delete;
    ~DocumentArena() { freeBlocks(); }

    // Gives back every block; the arena is then empty.
    void freeBlocks();

    // Sizes the first block for a body of this many bytes, and chooses where
    // the blocks come from: for a large body, regions the plugin maps
    // (arena_memory.h).
    void plan(size_t bodyBytes);

    // Room for count values (arrays, members and object headers); throws
    // std::bad_alloc.
    Value* values(size_t count) {
        const size_t bytes = count * sizeof(Value);  // count values already exist elsewhere: no overflow
        if (blocks_ && size_t(blocks_->top - blocks_->bottom) >= bytes) {
            Value* p = reinterpret_cast<Value*>(blocks_->bottom);
            blocks_->bottom += bytes;
            return p;
        }
        return static_cast<Value*>(allocateSlow(bytes, kOwnValues));
    }
    // Room for bytes of string text, unaligned; throws std::bad_alloc.
    char* text(size_t bytes) {
        if (blocks_ && size_t(blocks_->top - blocks_->bottom) >= bytes) {
            blocks_->top -= bytes;
            return blocks_->top;
        }
        return static_cast<char*>(allocateSlow(bytes, kOwnText));
    }

    // Text whose length is known only once it is written: room for at most
    // bytes, settled by keepText before any other call to the arena. Throws
    // std::bad_alloc.
    char* reserveText(size_t bytes);
    // Keeps the first kept bytes (possibly none) of the reservation and gives
    // the rest back; returns where the kept text now lies.
    char* keepText(size_t kept);

    // A long run: values appended in pieces to a block that grows, for a
    // container whose length is not known yet. Runs nest: appendToRun and
    // closeRun act on the run opened last. headSlots slots at the front are
    // left for the caller to fill once the run is closed. Throws
    // std::bad_alloc; a run left open is freed with the arena.
    void openRun(size_t headSlots, size_t firstCapacity);
    void appendToRun(const Value* values, size_t count);
    // The run becomes storage of the arena; returns its slots, head slots
    // included, and their number.
    Value* closeRun(size_t& slots);

    // Gives back what the current block did not use (see the contract above).
    void finish(Value& root);

private:
    struct Block {
        Block* next;
        char* bottom;  // next free byte for values; for an open run, the end of its values
        char* top;     // one past the last free byte; text grows down from here
        char* end;     // one past the block
        uint32_t own;        // kShared, or what a block of its own holds
        size_t mappedBytes;  // the pages of a region, or 0 for a block of the C library's heap
        size_t tailBytes;    // the pages right behind that a region gave back when it shrank
        uint32_t padding;    // keeps the data behind the header 8-byte aligned
        char* data() { return reinterpret_cast<char*>(this + 1); }
    };
    static_assert(sizeof(Block) % 8 == 0, "data behind the header stays aligned");
    static constexpr uint32_t kShared = 0, kOwnText = 1, kOwnValues = 2;

    void* allocateSlow(size_t bytes, uint32_t ownKind);
    // A block of at least capacity bytes of data; with wholeRegion (a long
    // run, which grows), all of the region it is given.
    Block* newBlock(size_t capacity, bool wholeRegion = false);
    // The data of a standard block: a block of the C library's heap, or for
    // a large body a whole region less its header.
    static size_t standardData(bool mapped) {
        return mapped ? limits::kRegionBytes - sizeof(Block) : limits::kArenaBlockBytes;
    }
    // A large document's regions grow by a quarter each: a document of any
    // size then takes a few dozen of them.
    static size_t nextRegionData(const Block* last) {
        const size_t bytes = last->mappedBytes + last->mappedBytes / 4;
        return (bytes < limits::kLargestRegionBytes ? bytes : limits::kLargestRegionBytes) - sizeof(Block);
    }
    static void giveBack(Block* block);
    // A block of its own that now holds only its first kept bytes of data.
    static Block* shrink(Block* block, size_t kept);
    void linkOwnBlock(Block* block);

    Block* blocks_ = nullptr;    // the current block, then the others
    Block* openRuns_ = nullptr;  // the run opened last, then those it is inside
    char* reserved_ = nullptr;   // the pending reservation of reserveText
    size_t reservedBytes_ = 0;
    Block* reservedBlock_ = nullptr;  // its block of its own, or null when it is in the current block
    size_t nextBlockSize_ = 0;
    bool mapped_ = false;  // blocks are regions (a large body)
};

}  // namespace json
