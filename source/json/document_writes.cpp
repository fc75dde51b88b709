// What scripts change in a document: values overwritten, members added, and
// the index a lookup builds. Storage they need comes from the document's
// heap, never its arena, and is freed as soon as a later write replaces it.
#include <cstring>
#include <new>
#include <vector>

#include "json/document.h"

namespace json {
namespace {

// The arena or heap storage v points to, or null: a string's buffer, an
// array's elements, an object's members or the header slot in front of them.
const void* storageOf(const Value& v) {
    switch (v.kind()) {
        case Kind::String: return v.stringLength() > Value::kInlineCapacity ? v.stringData() : nullptr;
        case Kind::Array: return v.arrayElements();
        case Kind::Object:
            if (!v.members()) return nullptr;
            return hasHeader(v) ? static_cast<const void*>(&headerOf(v)) : v.members();
        default: return nullptr;
    }
}

}  // namespace

Value* Document::findIndexed(Value& object, const char* key, uint32_t length) {
    ObjectHeader& header = headerOf(object);
    if (!header.index) header.index = ObjectIndex::build(heap_, object.members(), object.memberCount(), header.capacity);
    const Member* found = header.index->find(object.members(), key, length);
    return found ? &const_cast<Member*>(found)->value : nullptr;
}

// Frees the heap-owned storage below v; arena storage stays until the
// document goes. Iterative, so no depth of nesting can exhaust the stack.
void Document::releaseSubtree(Value& v) {
    if (heap_.empty()) return;  // nothing below v can be heap-owned
    std::vector<const Value*> pending{&v};
    std::vector<const void*> blocks;
    while (!pending.empty()) {
        const Value* x = pending.back();
        pending.pop_back();
        if (x->kind() == Kind::Array) {
            for (uint32_t i = 0; i < x->arraySize(); ++i) {
                const Value& e = x->arrayElements()[i];
                if (storageOf(e)) pending.push_back(&e);
            }
        } else if (x->kind() == Kind::Object) {
            for (uint32_t i = 0; i < x->memberCount(); ++i) {
                const Member& m = x->members()[i];
                if (storageOf(m.key)) pending.push_back(&m.key);
                if (storageOf(m.value)) pending.push_back(&m.value);
            }
            if (x->members() && hasHeader(*x) && headerOf(*x).index) {
                ObjectIndex::release(heap_, headerOf(*x).index);
                headerOf(*x).index = nullptr;
            }
        }
        if (x->heapOwned()) blocks.push_back(storageOf(*x));
    }
    for (const void* block : blocks) heap_.free(const_cast<void*>(block));
}

Value Document::makeOwnedString(const char* text, uint32_t length) {
    if (length <= Value::kInlineCapacity) return Value::makeInlineString(text, length);
    if (length == UINT32_MAX) throw std::bad_alloc();
    auto* buffer = static_cast<char*>(heap_.allocate(size_t(length) + 1));
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    Value v = Value::makeStoredString(buffer, length);
    v.tag_ |= Value::kHeapFlag;
    return v;
}

void Document::assignInt(Value& target, int64_t value) {
    changing();
    releaseSubtree(target);
    target = Value::makeInt(value);
}

void Document::assignString(Value& target, const char* text, uint32_t length) {
    changing();
    Value replacement = makeOwnedString(text, length);
    try {
        releaseSubtree(target);
    } catch (...) {
        // Not in the tree yet: nothing would free the copy before the document goes.
        if (replacement.heapOwned()) heap_.free(replacement.payload_.s.ptr);
        throw;
    }
    target = replacement;
}

void Document::assignEmptyObject(Value& target) {
    changing();
    releaseSubtree(target);
    target = Value::makeObject(nullptr, 0);
}

Value& Document::addMember(Value& object, const char* key, uint32_t length) {
    changing();
    const uint32_t count = object.memberCount();
    const bool header = object.members() && hasHeader(object);
    const uint32_t capacity = object.heapOwned() ? headerOf(object).capacity : count;
    if (count == capacity) {
        if (capacity >= limits::kWrittenMembersLimit) throw std::bad_alloc();
        const uint32_t doubled = capacity * 2;
        const uint32_t grown = doubled < limits::kFirstGrownCapacity ? limits::kFirstGrownCapacity : doubled;
        auto* slots = static_cast<Value*>(heap_.allocate(sizeof(Value) + size_t(grown) * sizeof(Member)));
        // The next lookup builds an index for the new room.
        Member* moved = membersBehindHeader(slots, grown);
        if (count) std::memcpy(static_cast<void*>(moved), object.members(), size_t(count) * sizeof(Member));
        if (header && headerOf(object).index) ObjectIndex::release(heap_, headerOf(object).index);
        if (object.heapOwned()) heap_.free(&headerOf(object));
        object.payload_.o.ptr = moved;
        object.tag_ |= Value::kHeapFlag;
    }
    Member* members = object.members();
    members[count].key = makeOwnedString(key, length);
    members[count].value = Value::makeNull();
    object.payload_.o.size = count + 1;
    ObjectHeader& body = headerOf(object);
    if (body.index) {
        try {
            body.index->insert(heap_, members, count);
        } catch (...) {
            // The member stays; the next lookup builds a whole index again.
            ObjectIndex::release(heap_, body.index);
            body.index = nullptr;
            throw;
        }
    }
    return members[count].value;
}

}  // namespace json
