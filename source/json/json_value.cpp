#include "json/json_value.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace json {
namespace {

// Arena blocks stay below the C library's threshold for mapping memory from
// the system, so their pages are recycled between parses instead of being
// faulted in again for every body.
constexpr size_t kArenaBlock = size_t(64) << 10;
// A request larger than this gets a block of its own rather than abandoning
// the free tail of the current block.
constexpr size_t kOwnBlockThreshold = kArenaBlock / 16;

}  // namespace

Document::~Document() {
    for (HeapBlock* block = heap_; block;) {
        HeapBlock* next = block->next;
        std::free(block);
        block = next;
    }
    for (ArenaBlock* block = arena_; block;) {
        ArenaBlock* next = block->next;
        std::free(block);
        block = next;
    }
}

void Document::planArena(size_t bodyBytes) {
    // Few bodies need more arena than one and a half times their length;
    // finishArena gives back what a roomy first block did not use.
    const size_t first = bodyBytes < kArenaBlock ? bodyBytes + bodyBytes / 2 + 256 : kArenaBlock;
    nextBlockSize_ = first < kArenaBlock ? first : kArenaBlock;
}

Document::ArenaBlock* Document::newArenaBlock(size_t capacity) {
    if (capacity > SIZE_MAX - sizeof(ArenaBlock)) throw std::bad_alloc();
    auto* block = static_cast<ArenaBlock*>(std::malloc(sizeof(ArenaBlock) + capacity));
    if (!block) throw std::bad_alloc();
    char* data = reinterpret_cast<char*>(block + 1);
    block->next = nullptr;
    block->bottom = data;
    block->top = data + capacity;
    block->end = data + capacity;
    block->own = kShared;
    block->padding = 0;
    return block;
}

void* Document::arenaAllocateSlow(size_t bytes, bool values) {
    ArenaBlock* block;
    if (bytes > kOwnBlockThreshold) {
        block = newArenaBlock(bytes);
        block->own = values ? kOwnValues : kOwnText;
        linkOwnBlock(block);
    } else {
        const size_t standard = nextBlockSize_ ? nextBlockSize_ : kArenaBlock;
        block = newArenaBlock(bytes > standard ? bytes : standard);
        block->next = arena_;
        arena_ = block;
        nextBlockSize_ = kArenaBlock;
    }
    if (values) {
        void* p = block->bottom;
        block->bottom += bytes;
        return p;
    }
    block->top -= bytes;
    return block->top;
}

// Behind the current block, whose free space stays in use.
void Document::linkOwnBlock(ArenaBlock* block) {
    if (arena_) {
        block->next = arena_->next;
        arena_->next = block;
    } else {
        block->next = nullptr;
        arena_ = block;
    }
}

// A run lies behind room for the block header it gets when adopted, so
// adopting it moves nothing.
Value* Document::growValueRun(Value* run, size_t capacity) {
    if (capacity > (SIZE_MAX - sizeof(ArenaBlock)) / sizeof(Value)) throw std::bad_alloc();
    void* old = run ? reinterpret_cast<ArenaBlock*>(run) - 1 : nullptr;
    auto* block = static_cast<ArenaBlock*>(std::realloc(old, sizeof(ArenaBlock) + capacity * sizeof(Value)));
    if (!block) throw std::bad_alloc();
    return reinterpret_cast<Value*>(block + 1);
}

void Document::freeValueRun(Value* run) {
    if (run) std::free(reinterpret_cast<ArenaBlock*>(run) - 1);
}

Value* Document::adoptValueRun(Value* run, size_t count) {
    auto* block = reinterpret_cast<ArenaBlock*>(run) - 1;
    // A shrink that fails keeps the larger block, which holds the same bytes.
    if (auto* shrunk = static_cast<ArenaBlock*>(std::realloc(block, sizeof(ArenaBlock) + count * sizeof(Value)))) {
        block = shrunk;
    }
    char* data = reinterpret_cast<char*>(block + 1);
    block->bottom = data + count * sizeof(Value);
    block->top = block->bottom;
    block->end = block->bottom;
    block->own = kOwnValues;
    block->padding = 0;
    linkOwnBlock(block);
    return reinterpret_cast<Value*>(data);
}

char* Document::trimText(char* text, size_t reserved, size_t kept) {
    // The text is either the top of the current block or a block of its own,
    // which arenaAllocateSlow made the current block or put right behind it.
    ArenaBlock** link = &arena_;
    auto holdsOnly = [text](const ArenaBlock* block) {
        return block && block->own == kOwnText && reinterpret_cast<const char*>(block + 1) == text;
    };
    if (!holdsOnly(*link)) link = &arena_->next;
    if (!holdsOnly(*link)) {
        const size_t slack = reserved - kept;
        std::memmove(text + slack, text, kept);
        arena_->top += slack;
        return arena_->top;
    }
    ArenaBlock* block = *link;
    if (kept == 0) {
        *link = block->next;
        std::free(block);
        return nullptr;
    }
    // A shrink that fails keeps the larger block, which holds the same bytes.
    auto* shrunk = static_cast<ArenaBlock*>(std::realloc(block, sizeof(ArenaBlock) + kept));
    if (shrunk) block = shrunk;
    char* data = reinterpret_cast<char*>(block + 1);
    block->bottom = data;
    block->top = data;
    block->end = data + kept;
    *link = block;
    return data;
}

namespace {

// Moves pointers that fall in [from, to) by delta.
struct Move {
    uintptr_t from;
    uintptr_t to;
    uintptr_t delta;

    template <typename T>
    void apply(T*& p) const {
        const auto address = reinterpret_cast<uintptr_t>(p);
        if (address - from < to - from) p = reinterpret_cast<T*>(address + delta);
    }
};

#ifdef VELMORA_SANITIZE
// A pointer that finishArena failed to move would only show up much later,
// as a read of freed memory far from its cause: sanitized builds check the
// whole tree right after the move.
void abortOnPointerInto(const Value& root, uintptr_t from, uintptr_t to) {
    auto check = [&](const Value& v) {
        const void* storage = nullptr;
        switch (v.kind()) {
            case Kind::String: storage = v.stringData(); break;
            case Kind::Array: storage = v.arrayElements(); break;
            case Kind::Object: storage = v.members(); break;
            default: break;
        }
        if (reinterpret_cast<uintptr_t>(storage) - from < to - from) {
            std::fputs("finishArena: a value still points into the arena block it moved\n", stderr);
            std::abort();
        }
        return v.kind() == Kind::Array || v.kind() == Kind::Object;
    };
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

void Document::relocate(Value& v, uintptr_t from, uintptr_t to, uintptr_t delta) {
    const Move move{from, to, delta};
    switch (v.kind()) {
        case Kind::String:
            if (!(v.tag_ & Value::kInlineFlag)) move.apply(v.payload_.s.ptr);
            break;
        case Kind::Array: move.apply(v.payload_.a.ptr); break;
        case Kind::Object: move.apply(v.payload_.o.ptr); break;
        default: break;
    }
}

// The reader fills blocks bottom-up with values after their children, so a
// pointer into the current block can only sit in that block, in a block of
// its own made while it was current, or in the root. Moving the used part of
// the current block to a fitting allocation therefore touches only those.
void Document::finishArena() {
    ArenaBlock* block = arena_;
    if (!block) return;
    char* data = reinterpret_cast<char*>(block + 1);
    const size_t valueBytes = size_t(block->bottom - data);
    const size_t textBytes = size_t(block->end - block->top);
    const size_t unused = size_t(block->top - block->bottom);
    if (unused <= 64 || unused < (valueBytes + textBytes) / 32) return;
    auto* moved = static_cast<ArenaBlock*>(std::malloc(sizeof(ArenaBlock) + valueBytes + textBytes));
    if (!moved) return;  // the roomy block stays; nothing is lost
    char* movedData = reinterpret_cast<char*>(moved + 1);
    std::memcpy(movedData, data, valueBytes);
    std::memcpy(movedData + valueBytes, block->top, textBytes);
    moved->next = block->next;
    moved->bottom = movedData + valueBytes;
    moved->top = moved->bottom;
    moved->end = moved->bottom + textBytes;
    moved->own = kShared;
    moved->padding = 0;

    const auto valuesFrom = reinterpret_cast<uintptr_t>(data);
    const auto valuesDelta = reinterpret_cast<uintptr_t>(movedData) - valuesFrom;
    const auto textFrom = reinterpret_cast<uintptr_t>(block->top);
    const auto textDelta = reinterpret_cast<uintptr_t>(moved->bottom) - textFrom;
    auto fix = [&](Value& v) {
        relocate(v, valuesFrom, valuesFrom + valueBytes, valuesDelta);
        relocate(v, textFrom, textFrom + textBytes, textDelta);
    };
    // Header slots read as null values and are left alone.
    auto* values = reinterpret_cast<Value*>(movedData);
    for (size_t i = 0; i < valueBytes / sizeof(Value); ++i) fix(values[i]);
    for (ArenaBlock* own = moved->next; own && own->own != kShared; own = own->next) {
        if (own->own != kOwnValues) continue;
        auto* ownValues = reinterpret_cast<Value*>(own + 1);
        const size_t count = size_t(own->bottom - reinterpret_cast<char*>(ownValues)) / sizeof(Value);
        for (size_t i = 0; i < count; ++i) fix(ownValues[i]);
    }
    fix(root_);
    arena_ = moved;
#ifdef VELMORA_SANITIZE
    const auto freedFrom = reinterpret_cast<uintptr_t>(block);
    const auto freedTo = reinterpret_cast<uintptr_t>(block->end);
    std::free(block);
    abortOnPointerInto(root_, freedFrom, freedTo);
#else
    std::free(block);
#endif
}

void* Document::heapAllocate(size_t bytes) {
    if (bytes > SIZE_MAX - sizeof(HeapBlock)) throw std::bad_alloc();
    auto* block = static_cast<HeapBlock*>(std::malloc(sizeof(HeapBlock) + bytes));
    if (!block) throw std::bad_alloc();
    block->prev = nullptr;
    block->next = heap_;
    if (heap_) heap_->prev = block;
    heap_ = block;
    return block + 1;
}

void Document::heapFree(void* p) {
    HeapBlock* block = static_cast<HeapBlock*>(p) - 1;
    if (block->prev) {
        block->prev->next = block->next;
    } else {
        heap_ = block->next;
    }
    if (block->next) block->next->prev = block->prev;
    std::free(block);
}

const void* Value::outOfLineStorage() const {
    switch (kind()) {
        case Kind::String: return (tag_ & kInlineFlag) ? nullptr : payload_.s.ptr;
        case Kind::Array: return payload_.a.ptr;
        case Kind::Object:
            if (!payload_.o.ptr) return nullptr;
            return hasObjectHeader() ? static_cast<const void*>(objectHeader()) : payload_.o.ptr;
        default: return nullptr;
    }
}

// Frees the heap-owned storage below v; arena storage stays until the
// document goes. Iterative, so no depth of nesting can exhaust the stack.
void Document::releaseSubtree(Value& v) {
    if (!heap_) return;  // nothing below v can be heap-owned
    std::vector<const Value*> pending{&v};
    std::vector<const void*> blocks;
    while (!pending.empty()) {
        const Value* x = pending.back();
        pending.pop_back();
        if (x->kind() == Kind::Array) {
            for (uint32_t i = 0; i < x->arraySize(); ++i) {
                const Value& e = x->arrayElements()[i];
                if (e.outOfLineStorage()) pending.push_back(&e);
            }
        } else if (x->kind() == Kind::Object) {
            for (uint32_t i = 0; i < x->memberCount(); ++i) {
                const Member& m = x->members()[i];
                if (m.key.outOfLineStorage()) pending.push_back(&m.key);
                if (m.value.outOfLineStorage()) pending.push_back(&m.value);
            }
            if (x->members() && x->hasObjectHeader() && x->objectHeader()->index) {
                releaseIndex(x->objectHeader()->index);
                x->objectHeader()->index = nullptr;
            }
        }
        if (x->heapOwned()) blocks.push_back(x->outOfLineStorage());
    }
    for (const void* block : blocks) heapFree(const_cast<void*>(block));
}

Value Document::makeOwnedString(const char* text, uint32_t length) {
    if (length <= Value::kInlineCapacity) return Value::makeInlineString(text, length);
    if (length == UINT32_MAX) throw std::bad_alloc();
    auto* buffer = static_cast<char*>(heapAllocate(size_t(length) + 1));
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    Value v = Value::makeStoredString(buffer, length);
    v.tag_ |= Value::kHeapFlag;
    return v;
}

void Document::assignInt(Value& target, int64_t value) {
    releaseSubtree(target);
    target = Value::makeInt(value);
}

void Document::assignString(Value& target, const char* text, uint32_t length) {
    Value replacement = makeOwnedString(text, length);
    try {
        releaseSubtree(target);
    } catch (...) {
        // Not in the tree yet: nothing would free the copy before the document goes.
        if (replacement.heapOwned()) heapFree(replacement.payload_.s.ptr);
        throw;
    }
    target = replacement;
}

void Document::assignEmptyObject(Value& target) {
    releaseSubtree(target);
    target = Value::makeObject(nullptr, 0);
}

Value& Document::addMember(Value& object, const char* key, uint32_t length) {
    const uint32_t count = object.memberCount();
    const bool header = object.members() && object.hasObjectHeader();
    const uint32_t capacity = object.heapOwned() ? object.objectHeader()->capacity : count;
    if (count == capacity) {
        if (capacity >= (1u << 26)) throw std::bad_alloc();
        const uint32_t grown = capacity >= 2 ? capacity * 2 : 4;
        auto* slots = static_cast<Value*>(heapAllocate(sizeof(Value) + size_t(grown) * sizeof(Member)));
        std::memset(static_cast<void*>(slots), 0, sizeof(Value));
        auto* body = reinterpret_cast<ObjectBody*>(slots);
        body->capacity = grown;
        body->index = nullptr;  // the next lookup builds one for the new capacity
        auto* moved = reinterpret_cast<Member*>(slots + 1);
        if (count) std::memcpy(static_cast<void*>(moved), object.members(), size_t(count) * sizeof(Member));
        if (header && object.objectHeader()->index) releaseIndex(object.objectHeader()->index);
        if (object.heapOwned()) heapFree(object.objectHeader());
        object.payload_.o.ptr = moved;
        object.tag_ |= Value::kHeapFlag;
    }
    Member* members = object.members();
    members[count].key = makeOwnedString(key, length);
    members[count].value = Value::makeNull();
    object.payload_.o.size = count + 1;
    ObjectBody* body = object.objectHeader();
    if (body->index) {
        try {
            indexInsert(*body->index, members, count);
        } catch (...) {
            // The member stays; the next lookup builds a whole index again.
            releaseIndex(body->index);
            body->index = nullptr;
            throw;
        }
    }
    return members[count].value;
}

}  // namespace json
