#include "json/json_value.h"

#include <cstdlib>
#include <new>

namespace json {
namespace {

// Objects up to this size are scanned; a hash index pays off only above it.
constexpr uint32_t kIndexThreshold = 16;
// Past this many probes for one key the keys are treated as hostile.
constexpr uint32_t kMaxProbes = 32;
constexpr size_t kMaxArenaBlock = size_t(16) << 20;

uint32_t hashKey(const char* key, uint32_t length) {
    uint32_t h = 2166136261u;
    for (uint32_t i = 0; i < length; ++i) {
        h ^= static_cast<unsigned char>(key[i]);
        h *= 16777619u;
    }
    return h ^ (h >> 15);
}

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

void* Document::arenaAllocateSlow(size_t bytes) {
    const size_t capacity = bytes > nextBlockSize_ ? bytes : nextBlockSize_;
    if (capacity > UINT32_MAX - sizeof(ArenaBlock)) throw std::bad_alloc();
    auto* block = static_cast<ArenaBlock*>(std::malloc(sizeof(ArenaBlock) + capacity));
    if (!block) throw std::bad_alloc();
    block->capacity = static_cast<uint32_t>(capacity);
    block->used = static_cast<uint32_t>(bytes);
    // An oversized request gets a block of its own behind the current one, so
    // the free tail of the current block is not abandoned.
    if (arena_ && bytes > nextBlockSize_ / 2) {
        block->next = arena_->next;
        arena_->next = block;
    } else {
        block->next = arena_;
        arena_ = block;
        nextBlockSize_ = capacity * 2 < kMaxArenaBlock ? capacity * 2 : kMaxArenaBlock;
    }
    return block + 1;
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

void* Value::outOfLineStorage() const {
    switch (kind()) {
        case Kind::String: return (tag_ & kInlineFlag) ? nullptr : payload_.s.ptr;
        case Kind::Array: return payload_.a.ptr;
        case Kind::Object: return payload_.o.body;
        default: return nullptr;
    }
}

// Frees the heap-owned storage below v; arena storage stays until the
// document goes. Iterative, so no depth of nesting can exhaust the stack.
void Document::releaseSubtree(Value& v) {
    if (!heap_) return;  // nothing below v can be heap-owned
    std::vector<const Value*> pending{&v};
    std::vector<void*> blocks;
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
            if (x->payload_.o.body && x->payload_.o.body->index) blocks.push_back(x->payload_.o.body->index);
        }
        if (x->heapOwned()) blocks.push_back(x->outOfLineStorage());
    }
    for (void* block : blocks) heapFree(block);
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
    releaseSubtree(target);
    target = replacement;
}

void Document::assignEmptyObject(Value& target) {
    releaseSubtree(target);
    target = Value::makeObject(nullptr, 0);
}

bool Document::indexInsert(uint32_t* index, Member* members, uint32_t position) {
    const uint32_t mask = index[0];
    const Value& key = members[position].key;
    uint32_t slot = hashKey(key.stringData(), key.stringLength()) & mask;
    for (uint32_t probes = 0; probes < kMaxProbes; ++probes) {
        uint32_t& entry = index[1 + slot];
        if (entry == 0 || members[entry - 1].key.stringEquals(key.stringData(), key.stringLength())) {
            entry = position + 1;  // a repeated key: the later member wins
            return true;
        }
        slot = (slot + 1) & mask;
    }
    return false;
}

bool Document::buildIndex(ObjectBody* body, Member* members, uint32_t count) {
    uint32_t slots = 32;
    while (slots < count * 2 && slots < (1u << 30)) slots *= 2;
    uint32_t* index;
    try {
        index = static_cast<uint32_t*>(heapAllocate((size_t(slots) + 1) * sizeof(uint32_t)));
    } catch (const std::bad_alloc&) {
        return false;  // scanning still finds every key
    }
    index[0] = slots - 1;
    std::memset(index + 1, 0, size_t(slots) * sizeof(uint32_t));
    for (uint32_t i = 0; i < count; ++i) {
        if (!indexInsert(index, members, i)) {
            heapFree(index);
            body->indexRefused = 1;
            return false;
        }
    }
    body->index = index;
    return true;
}

Member* Document::findMemberByIndex(ObjectBody* body, Member* members, uint32_t, const char* key, uint32_t length) {
    const uint32_t* index = body->index;
    const uint32_t mask = index[0];
    uint32_t slot = hashKey(key, length) & mask;
    for (uint32_t probes = 0; probes < kMaxProbes; ++probes) {
        const uint32_t entry = index[1 + slot];
        if (entry == 0) return nullptr;
        if (members[entry - 1].key.stringEquals(key, length)) return &members[entry - 1];
        slot = (slot + 1) & mask;
    }
    return nullptr;
}

Value* Document::findMember(Value& object, const char* key, uint32_t length) {
    const uint32_t count = object.memberCount();
    Member* members = object.members();
    if (count > kIndexThreshold) {
        ObjectBody* body = object.payload_.o.body;
        if (body->index || (!body->indexRefused && buildIndex(body, members, count))) {
            Member* found = findMemberByIndex(body, members, count, key, length);
            return found ? &found->value : nullptr;
        }
    }
    for (uint32_t i = count; i-- > 0;) {
        if (members[i].key.stringEquals(key, length)) return &members[i].value;
    }
    return nullptr;
}

Value& Document::addMember(Value& object, const char* key, uint32_t length) {
    ObjectBody* body = object.payload_.o.body;
    const uint32_t count = object.memberCount();
    const uint32_t capacity = body ? body->capacity : 0;
    if (count == capacity) {
        if (capacity >= (1u << 26)) throw std::bad_alloc();
        const uint32_t grown = capacity ? capacity * 2 : 4;
        auto* moved = static_cast<ObjectBody*>(heapAllocate(sizeof(ObjectBody) + size_t(grown) * sizeof(Member)));
        moved->capacity = grown;
        moved->indexRefused = body ? body->indexRefused : 0;
        moved->index = body ? body->index : nullptr;
        if (count) std::memcpy(static_cast<void*>(moved + 1), object.members(), size_t(count) * sizeof(Member));
        if (body && object.heapOwned()) heapFree(body);
        body = moved;
        object.payload_.o.body = moved;
        object.tag_ |= Value::kHeapFlag;
    }
    Member* members = object.members();
    members[count].key = makeOwnedString(key, length);
    members[count].value = Value::makeNull();
    object.payload_.o.size = count + 1;
    if (body->index) {
        const uint32_t slots = body->index[0] + 1;
        bool indexed = (count + 1) * 2 <= slots && indexInsert(body->index, members, count);
        if (!indexed) {
            // Grow (or give up on) the index; lookups rebuild it on demand.
            heapFree(body->index);
            body->index = nullptr;
        }
    }
    return members[count].value;
}

}  // namespace json
