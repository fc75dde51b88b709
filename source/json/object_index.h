// The hash index of a large object, and the header slot that holds it.
//
// An object of up to limits::kScannedMembers members is scanned; a larger one
// is found through an index, built by its first lookup and kept up to date
// by writes. An object carries a header, one value-sized slot in front of its
// members, when it is large enough to be indexed or when writes gave it
// members of its own (heap-owned): the header keeps the room and the index.
#pragma once

#include <cstdint>
#include <cstring>

#include "json/document_heap.h"
#include "json/json_value.h"
#include "json/limits.h"

namespace json {

inline bool isIndexed(uint32_t memberCount) { return memberCount > limits::kScannedMembers; }

// Chained buckets, and a balanced tree in place of any chain that grows
// long, so that no set of keys, however chosen, costs more than a
// logarithmic walk per lookup or insert. Lives in one heap block of the
// document (two once a bucket is a tree), over the members it was built for:
// it holds positions, not keys, so it stays valid while they stay in place.
class ObjectIndex {
public:
    // Over the first count members of room for capacity; throws
    // std::bad_alloc, also for room of more than limits::kIndexedMembersLimit.
    static ObjectIndex* build(DocumentHeap& heap, const Member* members, uint32_t count, uint32_t capacity);
    static void release(DocumentHeap& heap, ObjectIndex* index);
    // Adds the member at position (below the capacity), which replaces an
    // earlier one of the same key. Throws std::bad_alloc, with the index
    // unchanged, when a first tree cannot get its arrays.
    void insert(DocumentHeap& heap, const Member* members, uint32_t position);
    // The last of repeated keys, or null.
    const Member* find(const Member* members, const char* key, uint32_t length) const;

private:
    ObjectIndex() = default;

    // Behind this header: heads[bucketMask + 1], then links[capacity + 1].
    // A node is a member position + 1, so that 0 is no node; arrays indexed
    // by node keep a slot 0, and the height of no node is 0. A head is 0 for
    // an empty bucket, else its first node, with kTreeRoot set when the
    // bucket holds a tree. links[] chains a bucket's nodes; in a tree it
    // holds the left child, and right[], order[] and height[] the rest, in
    // the second block.
    static constexpr uint32_t kTreeRoot = 0x80000000u;
    uint32_t* heads() { return reinterpret_cast<uint32_t*>(this + 1); }
    const uint32_t* heads() const { return reinterpret_cast<const uint32_t*>(this + 1); }
    uint32_t* links() { return heads() + bucketMask_ + 1; }
    const uint32_t* links() const { return heads() + bucketMask_ + 1; }
    uint32_t* orders() const { return right_ + capacity_ + 1; }
    uint8_t* heights() const { return reinterpret_cast<uint8_t*>(orders() + capacity_ + 1); }

    uint32_t bucketMask_;
    uint32_t capacity_;
    uint32_t* right_;  // the second block; null while no bucket is a tree
};

// Fills the value-sized slot in front of an object's members. Its last byte,
// where a value keeps its tag, stays zero: the slot reads as a null value, so
// a block of values can be walked slot by slot.
struct ObjectHeader {
    uint32_t capacity;    // members the storage has room for
    ObjectIndex* index;   // null until a lookup on a large object builds it
};
static_assert(sizeof(ObjectHeader) < sizeof(Value), "a header leaves the tag byte of its slot free");

inline bool hasHeader(const Value& object) { return object.heapOwned() || isIndexed(object.memberCount()); }
inline ObjectHeader& headerOf(const Value& object) {
    return *reinterpret_cast<ObjectHeader*>(reinterpret_cast<Value*>(object.members()) - 1);
}
// Storage for count members behind a header: fills the header slot at slots
// and returns where the members go.
inline Member* membersBehindHeader(Value* slots, uint32_t count) {
    std::memset(static_cast<void*>(slots), 0, sizeof(Value));
    reinterpret_cast<ObjectHeader*>(slots)->capacity = count;
    return reinterpret_cast<Member*>(slots + 1);
}

}  // namespace json
