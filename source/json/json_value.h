// One node of a parsed JSON tree, and the document that owns a tree's memory.
//
// A value is 16 bytes: an 8-byte payload, 7 bytes that short strings spill
// into, and a tag. Arrays are contiguous runs of values; objects are
// contiguous runs of (key, value) members behind a small header that can
// carry a hash index once an object is large enough to need one. Everything
// the reader builds lives in the document's arena, so releasing a document
// frees a few blocks instead of walking the tree. Storage written later
// (strings from scripts, grown member arrays, indexes) is heap-owned and
// freed as soon as a write replaces it, so repeated writes do not grow a
// document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace json {

enum class Kind : uint8_t { Null, String, Int, Uint, Float, Array, Object, True, False };

struct Member;
struct ObjectBody;

class alignas(8) Value {
public:
    static constexpr uint32_t kInlineCapacity = 13;  // bytes of text kept inside the value itself

    Kind kind() const { return static_cast<Kind>(tag_ & kKindMask); }

    int64_t intValue() const { return payload_.i; }
    uint64_t uintValue() const { return payload_.u; }
    double floatValue() const { return payload_.d; }

    // Strings are always NUL-terminated; they may also hold NUL bytes.
    const char* stringData() const {
        return (tag_ & kInlineFlag) ? reinterpret_cast<const char*>(this) : payload_.s.ptr;
    }
    uint32_t stringLength() const {
        return (tag_ & kInlineFlag) ? reinterpret_cast<const uint8_t*>(this)[kInlineLengthByte] : payload_.s.len;
    }
    bool stringEquals(const char* text, uint32_t length) const {
        return stringLength() == length && std::memcmp(stringData(), text, length) == 0;
    }

    uint32_t arraySize() const { return payload_.a.size; }
    Value* arrayElements() const { return payload_.a.ptr; }

    uint32_t memberCount() const { return payload_.o.size; }
    inline Member* members() const;

    static Value makeNull() { return Value(Kind::Null); }
    static Value makeBool(bool b) { return Value(b ? Kind::True : Kind::False); }
    static Value makeInt(int64_t i) {
        Value v(Kind::Int);
        v.payload_.i = i;
        return v;
    }
    static Value makeUint(uint64_t u) {
        Value v(Kind::Uint);
        v.payload_.u = u;
        return v;
    }
    static Value makeFloat(double d) {
        Value v(Kind::Float);
        v.payload_.d = d;
        return v;
    }
    static Value makeArray(Value* elements, uint32_t size) {
        Value v(Kind::Array);
        v.payload_.a.ptr = elements;
        v.payload_.a.size = size;
        return v;
    }
    static Value makeObject(ObjectBody* body, uint32_t size) {
        Value v(Kind::Object);
        v.payload_.o.body = body;
        v.payload_.o.size = size;
        return v;
    }
    // Text short enough to live in the value; length <= kInlineCapacity.
    static Value makeInlineString(const char* text, uint32_t length) {
        Value v(Kind::String);
        v.tag_ |= kInlineFlag;
        auto* raw = reinterpret_cast<unsigned char*>(&v);
        std::memcpy(raw, text, length);
        raw[length] = '\0';
        raw[kInlineLengthByte] = static_cast<unsigned char>(length);
        return v;
    }
    // Text in a buffer of length + 1 bytes that ends in NUL.
    static Value makeStoredString(char* buffer, uint32_t length) {
        Value v(Kind::String);
        v.payload_.s.ptr = buffer;
        v.payload_.s.len = length;
        return v;
    }

    Value() : Value(Kind::Null) {}

private:
    friend class Document;

    static constexpr uint8_t kKindMask = 0x0F;
    static constexpr uint8_t kInlineFlag = 0x10;
    static constexpr uint8_t kHeapFlag = 0x20;  // out-of-line storage is heap-owned, not arena
    static constexpr int kInlineLengthByte = 14;

    explicit Value(Kind kind) : payload_{}, spill_{}, tag_(static_cast<uint8_t>(kind)) {}

    bool heapOwned() const { return (tag_ & kHeapFlag) != 0; }
    void* outOfLineStorage() const;

    union Payload {
        int64_t i;
        uint64_t u;
        double d;
        struct {
            char* ptr;
            uint32_t len;
        } s;
        struct {
            Value* ptr;
            uint32_t size;
        } a;
        struct {
            ObjectBody* body;
            uint32_t size;
        } o;
    } payload_;
    uint8_t spill_[7];
    uint8_t tag_;
};

struct Member {
    Value key;
    Value value;
};

// Precedes an object's members in the same allocation.
struct ObjectBody {
    uint32_t capacity : 31;
    uint32_t indexRefused : 1;  // keys collide too much: lookups scan instead
    uint32_t* index;            // null until a lookup on a large object builds it
};

inline Member* Value::members() const {
    return payload_.o.body ? reinterpret_cast<Member*>(payload_.o.body + 1) : nullptr;
}

// The plugin is i386; native builds (fuzzing) only need the layout to be sound.
static_assert(sizeof(void*) != 4 || sizeof(Value) == 16, "values are 16 bytes");
static_assert(sizeof(Member) == 2 * sizeof(Value), "members are two values");
static_assert(sizeof(ObjectBody) % 8 == 0, "members stay 8-byte aligned behind the header");

// Owns one tree: its root, the arena the reader filled, and every heap block
// written into it since.
class Document {
public:
    Document() = default;
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    Value& root() { return root_; }

    // Bump allocation for the reader; 8-byte aligned; throws std::bad_alloc.
    void* arenaAllocate(size_t bytes) {
        bytes = (bytes + 7) & ~size_t(7);
        if (arena_ && arena_->capacity - arena_->used >= bytes) {
            void* p = reinterpret_cast<char*>(arena_ + 1) + arena_->used;
            arena_->used += bytes;
            return p;
        }
        return arenaAllocateSlow(bytes);
    }
    // A hint for the first arena block, so that a typical body fits in one.
    void reserveArena(size_t bytes) { nextBlockSize_ = bytes; }

    // Lookup of a key in an object value of this document; the last of
    // repeated keys wins. Null when absent.
    Value* findMember(Value& object, const char* key, uint32_t length);

    // Writes. Whatever the target held is released first.
    void assignInt(Value& target, int64_t value);
    void assignString(Value& target, const char* text, uint32_t length);
    void assignEmptyObject(Value& target);
    // Appends key with a null value to an object value; returns the new value.
    Value& addMember(Value& object, const char* key, uint32_t length);

private:
    struct ArenaBlock {
        ArenaBlock* next;
        uint32_t capacity;
        uint32_t used;
        uint32_t padding;  // keeps the data behind the header 8-byte aligned
    };
    struct HeapBlock {
        HeapBlock* prev;
        HeapBlock* next;
    };
    static_assert(sizeof(ArenaBlock) % 8 == 0 && sizeof(HeapBlock) % 8 == 0, "data behind headers stays aligned");

    void* arenaAllocateSlow(size_t bytes);
    void* heapAllocate(size_t bytes);
    void heapFree(void* p);
    void releaseSubtree(Value& v);
    Value makeOwnedString(const char* text, uint32_t length);
    Member* findMemberByIndex(ObjectBody* body, Member* members, uint32_t count, const char* key, uint32_t length);
    bool buildIndex(ObjectBody* body, Member* members, uint32_t count);
    bool indexInsert(uint32_t* index, Member* members, uint32_t position);

    Value root_;
    ArenaBlock* arena_ = nullptr;
    HeapBlock* heap_ = nullptr;
    size_t nextBlockSize_ = 4096;
};

}  // namespace json
