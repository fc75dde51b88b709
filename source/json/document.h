// One parsed tree and everything that holds it: the root, the arena the
// reader filled (document_arena.h) and the heap blocks writes added since
// (document_heap.h).
#pragma once

#include <cstdint>

#include "json/document_arena.h"
#include "json/document_heap.h"
#include "json/json_value.h"
#include "json/limits.h"
#include "json/object_index.h"

namespace json {

class Document {
public:
    Document() = default;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    Value& root() { return root_; }
    DocumentArena& arena() { return arena_; }

    // Lookup of a key in an object value of this document; the last of
    // repeated keys wins. Null when absent. Throws std::bad_alloc when a
    // large object's index cannot be built.
    Value* findMember(Value& object, const char* key, uint32_t length) {
        const uint32_t count = object.memberCount();
        if (isIndexed(count)) return findIndexed(object, key, length);
        // From the last member back, so the last of repeated keys is found
        // first; the length byte rules out most keys before their bytes.
        Member* members = object.members();
        const uint8_t probe = Value::lengthByteOf(length);
        for (uint32_t i = count; i-- > 0;) {
            const Value& k = members[i].key;
            if (k.lengthByte() == probe && k.stringEquals(key, length)) return &members[i].value;
        }
        return nullptr;
    }

#if VELMORA_FAST_LAST_WALK
    // Which of the documents the store made on this thread this is, and the
    // writes begun on it so far: a walk kept from another document, one that
    // lay where this one lies, or from before a write is not used
    // (walk_memory.h).
    uint64_t serial() const { return serial_; }
    void setSerial(uint64_t serial) { serial_ = serial; }
    uint64_t changes() const { return changes_; }
#endif

    // Writes (document_writes.cpp). Whatever the target held is released
    // first. Each counts as a change before it changes anything.
    void assignInt(Value& target, int64_t value);
    void assignString(Value& target, const char* text, uint32_t length);
    void assignEmptyObject(Value& target);
    // Appends key with a null value to an object value; returns the new
    // value. Throws std::bad_alloc, the object unchanged, past
    // limits::kWrittenMembersLimit members.
    Value& addMember(Value& object, const char* key, uint32_t length);

private:
    void changing() {
#if VELMORA_FAST_LAST_WALK
        ++changes_;
#endif
    }
    Value* findIndexed(Value& object, const char* key, uint32_t length);
    void releaseSubtree(Value& v);
    Value makeOwnedString(const char* text, uint32_t length);

    Value root_;
    DocumentArena arena_;
    DocumentHeap heap_;
#if VELMORA_FAST_LAST_WALK
    uint64_t serial_ = 0;
    uint64_t changes_ = 0;
#endif
};

}  // namespace json
