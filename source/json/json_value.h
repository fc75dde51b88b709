// One node of a parsed JSON tree, and the document that owns a tree's memory.
//
// A value is 16 bytes: an 8-byte payload, 7 bytes that short strings spill
// into, and a tag. Arrays are contiguous runs of values; objects are
// contiguous runs of (key, value) members. Only an object that may need a
// hash index (more than kIndexThreshold members) or that grew after parsing
// carries a header, one value-sized slot in front of its members. Everything
// the reader builds lives in the document's arena, so releasing a document
// frees a few blocks instead of walking the tree. Storage written later
// (strings from scripts, grown member arrays, indexes) is heap-owned and
// freed as soon as a write replaces it, so repeated writes do not grow a
// document.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace json {

enum class Kind : uint8_t { Null, String, Int, Uint, Float, Array, Object, True, False };

struct Member;
struct ObjectBody;

// Objects up to this size are scanned; a hash index pays off only above it.
constexpr uint32_t kIndexThreshold = 16;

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
        if (lengthByte() != lengthByteOf(length)) return false;
        // Text of up to kInlineCapacity bytes is always inline, longer text never.
        if (length <= kInlineCapacity) return sameBytes(reinterpret_cast<const char*>(this), text, length);
        return payload_.s.len == length && sameBytes(payload_.s.ptr, text, length);
    }
    // The length of a string up to 254, and 255 for any longer one, kept in
    // the same byte whether the text is inline or not: a scan over keys
    // compares one byte per member before it looks further.
    uint8_t lengthByte() const { return reinterpret_cast<const uint8_t*>(this)[kInlineLengthByte]; }
    static uint8_t lengthByteOf(uint32_t length) { return length < 255 ? static_cast<uint8_t>(length) : 255; }
    // Keys are short: comparing words inline beats a call to memcmp. The
    // last word overlaps the one before it rather than ending in a byte loop.
    static bool sameBytes(const char* a, const char* b, uint32_t length) {
        if (length < 4) {
            for (uint32_t i = 0; i < length; ++i) {
                if (a[i] != b[i]) return false;
            }
            return true;
        }
        for (uint32_t i = 0; i + 4 < length; i += 4) {
            if (word(a + i) != word(b + i)) return false;
        }
        return word(a + length - 4) == word(b + length - 4);
    }
    static uint32_t word(const char* p) {
        uint32_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    }

    uint32_t arraySize() const { return payload_.a.size; }
    Value* arrayElements() const { return payload_.a.ptr; }

    uint32_t memberCount() const { return payload_.o.size; }
    Member* members() const { return payload_.o.ptr; }

    // Builders. Each writes a whole value at `at` in one 16-byte store: the
    // reader copies runs of values as 16-byte loads, and a value written field
    // by field would make such a load wait for stores it cannot forward.
    // Null, true or false.
    static void storeLiteral(Value* at, Kind kind) { put(at, tagged(_mm_setzero_si128(), kind)); }
    // Int, Uint or Float, given the 64 bits of the number.
    static void storeNumber(Value* at, Kind kind, uint64_t bits) {
        put(at, tagged(words(static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)), kind));
    }
    // An array's elements or an object's members; members must be preceded by
    // a header when count > kIndexThreshold.
    static void storeContainer(Value* at, Kind kind, const void* storage, uint32_t count) {
        put(at, tagged(words(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(storage)), count), kind));
    }
    // Text of up to kInlineCapacity bytes, kept inside the value; the 16 bytes
    // from text on must be readable. The bytes past the text become the NUL
    // terminator and padding, then the length and the tag.
    static void storeInlineString(Value* at, const char* text, uint32_t length) {
        const __m128i iota = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m128i keep = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(length)), iota);
        const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text)), keep);
        put(at, _mm_insert_epi16(v, static_cast<int>(length | unsigned(inlineStringTag()) << 8), 7));
    }
    // Text in a buffer of length + 1 bytes that ends in NUL; only for text
    // longer than kInlineCapacity, which comparisons rely on.
    static void storeStoredString(Value* at, const char* buffer, uint32_t length) {
        const __m128i v = words(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer)), length);
        const unsigned lengthAndTag = lengthByteOf(length) | unsigned(Kind::String) << 8;
        put(at, _mm_insert_epi16(v, static_cast<int>(lengthAndTag), 7));
    }

    static Value makeNull() { return Value(); }
    static Value makeInt(int64_t i) {
        Value v;
        storeNumber(&v, Kind::Int, static_cast<uint64_t>(i));
        return v;
    }
    static Value makeObject(Member* members, uint32_t count) {
        Value v;
        storeContainer(&v, Kind::Object, members, count);
        return v;
    }
    // Text of up to kInlineCapacity bytes from anywhere.
    static Value makeInlineString(const char* text, uint32_t length) {
        char padded[16] = {};
        std::memcpy(padded, text, length);
        Value v;
        storeInlineString(&v, padded, length);
        return v;
    }
    static Value makeStoredString(const char* buffer, uint32_t length) {
        Value v;
        storeStoredString(&v, buffer, length);
        return v;
    }

    Value() : payload_{}, spill_{}, tag_(static_cast<uint8_t>(Kind::Null)) {}

    // Where a key scan finds the length byte and, right after it, the tag.
    static constexpr int kInlineLengthByte = 14;
    static constexpr uint8_t inlineStringTag() { return static_cast<uint8_t>(Kind::String) | kInlineFlag; }

private:
    friend class Document;

    static constexpr uint8_t kKindMask = 0x0F;
    static constexpr uint8_t kInlineFlag = 0x10;
    static constexpr uint8_t kHeapFlag = 0x20;  // out-of-line storage is heap-owned, not arena

    // The layout: payload in bytes 0-7 (number bits, or pointer then length
    // or count), the tag in byte 15.
    static __m128i words(uint32_t low, uint32_t high) {
        return _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(low)), _mm_cvtsi32_si128(static_cast<int>(high)));
    }
    static __m128i tagged(__m128i payload, Kind kind) {
        const int tagWord = static_cast<int>(uint32_t(static_cast<uint8_t>(kind)) << 24);
        return _mm_or_si128(payload, _mm_set_epi32(tagWord, 0, 0, 0));
    }
    static void put(Value* at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v); }

    bool heapOwned() const { return (tag_ & kHeapFlag) != 0; }
    // The arena or heap block this value points into, or null.
    const void* outOfLineStorage() const;
    // Grown objects and large ones have a header; small parsed ones do not.
    bool hasObjectHeader() const { return heapOwned() || payload_.o.size > kIndexThreshold; }
    inline ObjectBody* objectHeader() const;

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
            Member* ptr;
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

// The hash index of one large object, a heap block of the document.
struct KeyIndex;

// Fills the value-sized slot in front of an object's members. Its last byte,
// where a value keeps its tag, stays zero: the slot reads as a null value, so
// a block of values can be walked slot by slot.
struct ObjectBody {
    uint32_t capacity;  // members the allocation has room for
    KeyIndex* index;    // null until a lookup on a large object builds it
};

inline ObjectBody* Value::objectHeader() const {
    return reinterpret_cast<ObjectBody*>(reinterpret_cast<Value*>(payload_.o.ptr) - 1);
}

static_assert(sizeof(void*) == 4 && sizeof(Value) == 16, "values are 16 bytes, with 4-byte pointers in the payload");
static_assert(sizeof(Member) == 2 * sizeof(Value), "members are two values");
static_assert(sizeof(ObjectBody) < sizeof(Value), "a header leaves the tag byte of its slot free");

// Owns one tree: its root, the arena the reader filled, and every heap block
// written into it since.
//
// Arena blocks are filled from both ends: values from the bottom, 8-byte
// aligned, and string bytes from the top, unaligned. The bottom part of a
// block therefore holds nothing but values, which lets finishArena() move the
// last block into an allocation of the size it needs.
class Document {
public:
    Document() = default;
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    Value& root() { return root_; }

    // Room for count values (arrays, members and object headers) in the
    // arena; throws std::bad_alloc.
    Value* arenaValues(size_t count) {
        const size_t bytes = count * sizeof(Value);  // count values already exist elsewhere: no overflow
        if (arena_ && size_t(arena_->top - arena_->bottom) >= bytes) {
            Value* p = reinterpret_cast<Value*>(arena_->bottom);
            arena_->bottom += bytes;
            return p;
        }
        return static_cast<Value*>(arenaAllocateSlow(bytes, true));
    }
    // Room for bytes of string text, unaligned; throws std::bad_alloc.
    char* arenaText(size_t bytes) {
        if (arena_ && size_t(arena_->top - arena_->bottom) >= bytes) {
            arena_->top -= bytes;
            return arena_->top;
        }
        return static_cast<char*>(arenaAllocateSlow(bytes, false));
    }
    // A run of values too long for the reader's stack: a block of its own
    // that realloc grows while the reader fills it, the reader's until
    // adoptValueRun makes it part of the arena. growValueRun takes null or
    // a run from here and returns it with room for capacity values; throws
    // std::bad_alloc, leaving the run as it was.
    static Value* growValueRun(Value* run, size_t capacity);
    static void freeValueRun(Value* run);
    // The run's first count values join the arena, behind the current block;
    // returns where they now are.
    Value* adoptValueRun(Value* run, size_t count);
    // Keeps the first `kept` bytes (possibly none) of the text the last
    // arenaText(reserved) gave and gives the rest back; returns where the
    // kept text now lies.
    char* trimText(char* text, size_t reserved, size_t kept);
    // Sizes the first arena block for a body of this many bytes.
    void planArena(size_t bodyBytes);
    // Called once the reader has built the whole tree: gives back what the
    // last block did not use.
    void finishArena();

    // Lookup of a key in an object value of this document; the last of
    // repeated keys wins. Null when absent. Throws std::bad_alloc when a
    // large object's index cannot be built.
    // keyHas16Bytes: the 16 bytes from key on may be read, whatever length.
    Value* findMember(Value& object, const char* key, uint32_t length, bool keyHas16Bytes = false) {
        const uint32_t count = object.memberCount();
        if (count > kIndexThreshold) return findLargeMember(object, key, length);
        return scanMembers(object.members(), count, key, length, keyHas16Bytes);
    }

    // Writes. Whatever the target held is released first.
    void assignInt(Value& target, int64_t value);
    void assignString(Value& target, const char* text, uint32_t length);
    void assignEmptyObject(Value& target);
    // Appends key with a null value to an object value; returns the new value.
    Value& addMember(Value& object, const char* key, uint32_t length);

private:
    struct ArenaBlock {
        ArenaBlock* next;
        char* bottom;  // next free byte for values
        char* top;     // one past the last free byte; text grows down from here
        char* end;     // one past the block
        uint32_t own;        // a block of its own for one large request: kOwnText or kOwnValues
        uint32_t padding;    // keeps the data behind the header 8-byte aligned
    };
    struct HeapBlock {
        HeapBlock* prev;
        HeapBlock* next;
    };
    static_assert(sizeof(ArenaBlock) % 8 == 0 && sizeof(HeapBlock) % 8 == 0, "data behind headers stays aligned");
    static constexpr uint32_t kShared = 0, kOwnText = 1, kOwnValues = 2;

    void* arenaAllocateSlow(size_t bytes, bool values);
    void linkOwnBlock(ArenaBlock* block);
    ArenaBlock* newArenaBlock(size_t capacity);
    static void relocate(Value& v, uintptr_t from, uintptr_t to, uintptr_t delta);
    void* heapAllocate(size_t bytes);
    void heapFree(void* p);
    void releaseSubtree(Value& v);
    Value makeOwnedString(const char* text, uint32_t length);
    Value* findLargeMember(Value& object, const char* key, uint32_t length);
    // From the last member back, so the last of repeated keys is found first.
    static Value* scanMembers(Member* members, uint32_t count, const char* key, uint32_t length, bool keyHas16Bytes) {
        const uint8_t probe = Value::lengthByteOf(length);
        if (keyHas16Bytes && length <= Value::kInlineCapacity) {
            // Short keys live inside their value: one 16-byte compare each.
            const __m128i wanted = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
            const unsigned mask = (1u << length) - 1;
            // Length and tag are the last two bytes: one load tells an inline key of this length.
            const uint16_t sought = static_cast<uint16_t>(length | unsigned(Value::inlineStringTag()) << 8);
            for (uint32_t i = count; i-- > 0;) {
                const Value& k = members[i].key;
                uint16_t lengthAndTag;
                std::memcpy(&lengthAndTag, reinterpret_cast<const char*>(&k) + Value::kInlineLengthByte, 2);
                if (lengthAndTag != sought) continue;
                const __m128i stored = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&k));
                if ((static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(stored, wanted))) & mask) == mask) {
                    return &members[i].value;
                }
            }
            return nullptr;
        }
        for (uint32_t i = count; i-- > 0;) {
            const Value& k = members[i].key;
            if (k.lengthByte() == probe && k.stringEquals(key, length)) return &members[i].value;
        }
        return nullptr;
    }
    // Builds the index over the first count members; throws std::bad_alloc.
    KeyIndex* buildIndex(Member* members, uint32_t count, uint32_t capacity);
    // Adds the member at position, which replaces an earlier one of the same key.
    void indexInsert(KeyIndex& index, Member* members, uint32_t position);
    static Member* findMemberByIndex(KeyIndex& index, Member* members, const char* key, uint32_t length);
    void releaseIndex(KeyIndex* index);

    Value root_;
    ArenaBlock* arena_ = nullptr;  // the block being filled, then the others
    HeapBlock* heap_ = nullptr;
    size_t nextBlockSize_ = 0;
};

}  // namespace json
