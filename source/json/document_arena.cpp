#include "json/document_arena.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "json/arena_memory.h"
#include "json/limits.h"

namespace json {

void DocumentArena::freeBlocks() {
    for (Block* list : {blocks_, openRuns_}) {
        for (Block* block = list; block;) {
            Block* next = block->next;
            giveBack(block);
            block = next;
        }
    }
    blocks_ = nullptr;
    openRuns_ = nullptr;
}

void DocumentArena::giveBack(Block* block) {
    if (block->mappedBytes) {
        arena_memory::giveRegion(reinterpret_cast<char*>(block), block->mappedBytes, block->tailBytes);
    } else if (size_t(block->end - block->data()) != limits::kArenaBlockBytes || !arena_memory::keepBlock(block)) {
        std::free(block);
    }
}

void DocumentArena::plan(size_t bodyBytes) {
    mapped_ = bodyBytes >= limits::kMappedBodyBytes;
    if (mapped_) {
        nextBlockSize_ = standardData(true);
        return;
    }
    // finish() gives back what a roomy first block did not use.
    constexpr size_t kBlock = limits::kArenaBlockBytes;
    const size_t first = bodyBytes < kBlock ? bodyBytes + bodyBytes / 2 + limits::kFirstBlockExtraBytes : kBlock;
    nextBlockSize_ = first < kBlock ? first : kBlock;
}

DocumentArena::Block* DocumentArena::newBlock(size_t capacity, bool wholeRegion) {
    if (capacity > SIZE_MAX - sizeof(Block) - arena_memory::kPageBytes) throw std::bad_alloc();
    Block* block;
    size_t mappedBytes = 0;
    if (mapped_) {
        const arena_memory::Region region =
            arena_memory::takeRegion(arena_memory::wholePages(sizeof(Block) + capacity), wholeRegion);
        if (!region.at) throw std::bad_alloc();
        block = reinterpret_cast<Block*>(region.at);
        mappedBytes = region.bytes;
        if (wholeRegion) capacity = region.bytes - sizeof(Block);
    } else {
        void* kept = capacity == limits::kArenaBlockBytes ? arena_memory::takeBlock() : nullptr;
        block = static_cast<Block*>(kept ? kept : std::malloc(sizeof(Block) + capacity));
        if (!block) throw std::bad_alloc();
    }
    block->next = nullptr;
    block->bottom = block->data();
    block->top = block->data() + capacity;
    block->end = block->data() + capacity;
    block->own = kShared;
    block->mappedBytes = mappedBytes;
    block->tailBytes = 0;
    block->padding = 0;
    return block;
}

DocumentArena::Block* DocumentArena::shrink(Block* block, size_t kept) {
    if (block->mappedBytes) {
        const size_t pages = arena_memory::wholePages(sizeof(Block) + kept);
        if (pages < block->mappedBytes) {
            const size_t tail = block->mappedBytes - pages;
            arena_memory::giveRegion(reinterpret_cast<char*>(block) + pages, tail);
            block->mappedBytes = pages;
            // A second tail would lie between: then neither rejoins.
            block->tailBytes = block->tailBytes ? SIZE_MAX : tail;
        }
    } else if (auto* shrunk = static_cast<Block*>(std::realloc(block, sizeof(Block) + kept))) {
        // A shrink that fails keeps the larger block, which holds the same bytes.
        block = shrunk;
    }
    block->end = block->data() + kept;
    return block;
}

void* DocumentArena::allocateSlow(size_t bytes, uint32_t ownKind) {
    Block* block;
    if (bytes > (mapped_ ? limits::kOwnRegionBytes : limits::kOwnBlockBytes)) {
        block = newBlock(bytes);
        block->own = ownKind;
        linkOwnBlock(block);
    } else {
        const size_t standard = nextBlockSize_ ? nextBlockSize_ : standardData(mapped_);
        block = newBlock(bytes > standard ? bytes : standard);
        block->next = blocks_;
        blocks_ = block;
        nextBlockSize_ = mapped_ ? nextRegionData(block) : limits::kArenaBlockBytes;
    }
    if (ownKind == kOwnValues) {
        void* p = block->bottom;
        block->bottom += bytes;
        return p;
    }
    block->top -= bytes;
    return block->top;
}

// Second place keeps the current block in front. In an empty list the new block has to be the head
// itself.
void DocumentArena::linkOwnBlock(Block* block) {
    if (blocks_) {
        block->next = blocks_->next;
        blocks_->next = block;
    } else {
        block->next = nullptr;
        blocks_ = block;
    }
}

char* DocumentArena::reserveText(size_t bytes) {
    reserved_ = text(bytes);
    reservedBytes_ = bytes;
    // A block of its own holds nothing else: it sits at the front of the
    // list when there was no current block, else right behind it.
    reservedBlock_ = nullptr;
    for (Block* block : {blocks_, blocks_->next}) {
        if (block && block->own == kOwnText && block->data() == reserved_) reservedBlock_ = block;
    }
    return reserved_;
}

char* DocumentArena::keepText(size_t kept) {
    char* const text = reserved_;
    reserved_ = nullptr;
    if (!reservedBlock_) {
        const size_t slack = reservedBytes_ - kept;
        std::memmove(text + slack, text, kept);
        blocks_->top += slack;
        return blocks_->top;
    }
    Block** link = blocks_ == reservedBlock_ ? &blocks_ : &blocks_->next;
    Block* block = *link;
    if (kept == 0) {
        *link = block->next;
        giveBack(block);
        return nullptr;
    }
    block = shrink(block, kept);
    block->bottom = block->data();
    block->top = block->data();
    *link = block;
    return block->data();
}

void DocumentArena::openRun(size_t headSlots, size_t firstCapacity) {
    if (firstCapacity > (SIZE_MAX - sizeof(Block)) / sizeof(Value)) throw std::bad_alloc();
    Block* run = newBlock(firstCapacity * sizeof(Value), true);
    run->bottom += headSlots * sizeof(Value);
    run->own = kOwnValues;
    run->next = openRuns_;
    openRuns_ = run;
}

void DocumentArena::appendToRun(const Value* values, size_t count) {
    Block* run = openRuns_;
    // Both counts are below the number of values the address space holds.
    const size_t used = size_t(run->bottom - run->data()) / sizeof(Value);
    const size_t needed = used + count;
    if (needed * sizeof(Value) > size_t(run->end - run->data())) {
        // A quarter more each time. A region moves by remapping its pages, and
        // so does glibc's realloc of a block this large: the growth never holds
        // two copies of the run.
        const size_t capacity = size_t(run->end - run->data()) / sizeof(Value);
        size_t grown = capacity + capacity / 4;
        if (grown < needed) grown = needed;
        if (grown > (SIZE_MAX - sizeof(Block) - arena_memory::kPageBytes) / sizeof(Value)) throw std::bad_alloc();
        Block* moved;
        if (run->mappedBytes) {
            const size_t pages = arena_memory::wholePages(sizeof(Block) + grown * sizeof(Value));
            moved = reinterpret_cast<Block*>(arena_memory::growRegion(reinterpret_cast<char*>(run), run->mappedBytes, pages));
            if (!moved) throw std::bad_alloc();
            moved->mappedBytes = pages;
            grown = (pages - sizeof(Block)) / sizeof(Value);
        } else {
            moved = static_cast<Block*>(std::realloc(run, sizeof(Block) + grown * sizeof(Value)));
            if (!moved) throw std::bad_alloc();
        }
        run = moved;
        run->end = run->data() + grown * sizeof(Value);
        openRuns_ = run;
    }
    std::memcpy(static_cast<void*>(run->data() + used * sizeof(Value)), values, count * sizeof(Value));
    run->bottom = run->data() + needed * sizeof(Value);
    run->top = run->bottom;
}

Value* DocumentArena::closeRun(size_t& slots) {
    Block* run = openRuns_;
    openRuns_ = run->next;
    const size_t bytes = size_t(run->bottom - run->data());
    run = shrink(run, bytes);
    run->bottom = run->data() + bytes;
    run->top = run->bottom;
    run->end = run->bottom;
    linkOwnBlock(run);
    slots = bytes / sizeof(Value);
    return reinterpret_cast<Value*>(run->data());
}

namespace {

#ifdef VELMORA_SANITIZE
// A pointer that finish() failed to move would only show up much later, as a
// read of freed memory far from its cause: sanitized builds check the whole
// tree right after the move.
void abortOnPointerInto(const Value& root, uintptr_t from, uintptr_t to) {
    auto check = [&](const Value& v) {
        const void* storage = nullptr;
        switch (v.kind()) {
            case Kind::String: storage = v.stringData(); break;
            case Kind::Array: storage = v.arrayElements(); break;
            case Kind::Object: storage = v.members(); break;
            default: break;
        }
        // One unsigned comparison tests both bounds: an address below `from`, null included, wraps
        // to a large number and fails.
        if (reinterpret_cast<uintptr_t>(storage) - from < to - from) {
            std::fputs("DocumentArena::finish: a value still points into the block it moved\n", stderr);
            std::abort();
        }
        return v.kind() == Kind::Array || v.kind() == Kind::Object;
    };
    // An explicit stack, so a deeply nested tree cannot exhaust the call stack.
    std::vector<const Value*> pending;
    if (check(root)) pending.push_back(&root);
    while (!pending.empty()) {
        const Value* v = pending.back();
        pending.pop_back();
        if (v->kind() == Kind::Array) {
            for (uint32_t i = 0; i < v->arraySize(); ++i) {
                if (check(v->arrayElements()[i])) pending.push_back(&v->arrayElements()[i]);
            }
        } else {
            for (uint32_t i = 0; i < v->memberCount(); ++i) {
                check(v->members()[i].key);
                if (check(v->members()[i].value)) pending.push_back(&v->members()[i].value);
            }
        }
    }
}
#endif

}  // namespace

void DocumentArena::finish(Value& root) {
#ifdef VELMORA_SANITIZE
    if (reserved_ || openRuns_) {
        std::fputs("DocumentArena::finish: called with a reservation pending or a run open\n", stderr);
        std::abort();
    }
#endif
    Block* block = blocks_;
    if (!block) return;
    char* data = block->data();
    const size_t valueBytes = size_t(block->bottom - data);
    const size_t textBytes = size_t(block->end - block->top);
    const size_t unused = size_t(block->top - block->bottom);
    if (unused <= limits::kUnusedBytesKept || unused < (valueBytes + textBytes) / limits::kUnusedShareKept) return;
    // A block of the heap moves into an allocation of its size; a region
    // moves its text down to its values, in place, and gives back its tail.
    Block* moved = block;
    if (block->mappedBytes) {
        if (arena_memory::wholePages(sizeof(Block) + valueBytes + textBytes) == block->mappedBytes) return;
        std::memmove(block->bottom, block->top, textBytes);
    } else {
        moved = static_cast<Block*>(std::malloc(sizeof(Block) + valueBytes + textBytes));
        if (!moved) return;  // the roomy block stays; nothing is lost
        std::memcpy(moved->data(), data, valueBytes);
        std::memcpy(moved->data() + valueBytes, block->top, textBytes);
        moved->next = block->next;
        moved->own = kShared;
        moved->mappedBytes = 0;
        moved->tailBytes = 0;
        moved->padding = 0;
    }
    char* movedData = moved->data();
    const auto valuesFrom = reinterpret_cast<uintptr_t>(data);
    const auto valuesDelta = reinterpret_cast<uintptr_t>(movedData) - valuesFrom;
    const auto textFrom = reinterpret_cast<uintptr_t>(block->top);
    const auto textDelta = reinterpret_cast<uintptr_t>(movedData + valueBytes) - textFrom;
    moved->bottom = movedData + valueBytes;
    moved->top = moved->bottom;
    moved->end = moved->bottom + textBytes;

    auto fix = [&](Value& v) {
        v.relocate(valuesFrom, valuesFrom + valueBytes, valuesDelta);
        v.relocate(textFrom, textFrom + textBytes, textDelta);
    };
    // Header slots read as null values and are left alone. A region's
    // values stay where they are: only the pointers into its text move.
    auto fixAll = [&](Block* b) {
        auto* values = reinterpret_cast<Value*>(b->data());
        const size_t count = size_t(b->bottom - b->data()) / sizeof(Value);
        if (valuesDelta == 0) {
            for (size_t i = 0; i < count; ++i) values[i].relocateText(textFrom, textFrom + textBytes, textDelta);
        } else {
            for (size_t i = 0; i < count; ++i) fix(values[i]);
        }
    };
    fixAll(moved);
    for (Block* own = moved->next; own && own->own != kShared; own = own->next) {
        if (own->own == kOwnValues) fixAll(own);
    }
    fix(root);
#ifdef VELMORA_SANITIZE
    // What no value may point into any more: the old block, or the part of
    // the region given back and the text's old place.
    const auto freedFrom = moved == block ? reinterpret_cast<uintptr_t>(moved->end) : reinterpret_cast<uintptr_t>(block);
    const auto freedTo = textFrom + textBytes;
#endif
    if (moved == block) {
        blocks_ = shrink(block, valueBytes + textBytes);
    } else {
        blocks_ = moved;
        giveBack(block);
    }
#ifdef VELMORA_SANITIZE
    abortOnPointerInto(root, freedFrom, freedTo);
#endif
}

}  // namespace json
