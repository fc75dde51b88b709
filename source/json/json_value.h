// One node of a parsed JSON tree: a 16-byte value of one of nine kinds.
//
// Bytes 0-7 hold the payload: the number's 64 bits, or a pointer and then a
// length or count. Byte 15 is the tag: the kind, and flags for text kept
// inline and for storage that writes gave the value. A string of up to
// kInlineCapacity bytes lives inside the value itself: its text starts at
// byte 0 and runs on into the tail (bytes 8-13), its length is byte 14.
// Arrays point to a contiguous run of values; objects to a contiguous run of
// (key, value) members, some behind a header slot (object_index.h says
// which). Where storage comes from is the document's business (document.h).
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace json {

enum class Kind : uint8_t { Null, String, Int, Uint, Float, Array, Object, True, False };

struct Member;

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
        return (tag_ & kInlineFlag) ? lengthByte() : payload_.s.len;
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
    uint8_t lengthByte() const { return tail_[kLengthByte - sizeof(Payload)]; }
    static uint8_t lengthByteOf(uint32_t length) { return length < 255 ? static_cast<uint8_t>(length) : 255; }
    static bool sameBytes(const char* a, const char* b, uint32_t length) {
        return std::memcmp(a, b, length) == 0;
    }

    uint32_t arraySize() const { return payload_.a.size; }
    Value* arrayElements() const { return payload_.a.ptr; }

    uint32_t memberCount() const { return payload_.o.size; }
    Member* members() const { return payload_.o.ptr; }

    // Storage that a write gave the value (document_heap.h), rather than the
    // arena the reader filled.
    bool heapOwned() const { return (tag_ & kHeapFlag) != 0; }

    // Builders. Each writes a whole value at `at`.
    // Null, true or false.
    static void storeLiteral(Value* at, Kind kind);
    // Int, Uint or Float, given the 64 bits of the number.
    static void storeNumber(Value* at, Kind kind, uint64_t bits);
    // An array's elements or an object's members.
    static void storeContainer(Value* at, Kind kind, const void* storage, uint32_t count);
    // Text of up to kInlineCapacity bytes, kept inside the value; the 16 bytes
    // from text on must be readable. The bytes past the text become the NUL
    // terminator and padding, then the length and the tag.
    static void storeInlineString(Value* at, const char* text, uint32_t length);
    // The same from text of which only the length bytes may be read.
    static void storeShortString(Value* at, const char* text, uint32_t length) {
        storeLiteral(at, Kind::Null);
        char* bytes = reinterpret_cast<char*>(at);
        for (uint32_t i = 0; i < length; ++i) bytes[i] = text[i];
        at->tail_[kLengthByte - sizeof(Payload)] = static_cast<uint8_t>(length);
        at->tag_ = inlineStringTag();
    }
    // Text in a buffer of length + 1 bytes that ends in NUL; only for text
    // longer than kInlineCapacity, which comparisons rely on.
    static void storeStoredString(Value* at, const char* buffer, uint32_t length);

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

    Value() : payload_{}, tail_{}, tag_(static_cast<uint8_t>(Kind::Null)) {}

    // Moves the pointer of this value by delta when it falls in [from, to).
    void relocate(uintptr_t from, uintptr_t to, uintptr_t delta) {
        auto move = [&](auto*& p) {
            const auto address = reinterpret_cast<uintptr_t>(p);
            if (address - from < to - from) p = reinterpret_cast<std::remove_reference_t<decltype(p)>>(address + delta);
        };
        switch (kind()) {
            case Kind::String:
                if (!(tag_ & kInlineFlag)) move(payload_.s.ptr);
                break;
            case Kind::Array: move(payload_.a.ptr); break;
            case Kind::Object: move(payload_.o.ptr); break;
            default: break;
        }
    }

    // The same for a value whose storage does not move, only the text it
    // may point to: a stored string's pointer alone is looked at.
    void relocateText(uintptr_t from, uintptr_t to, uintptr_t delta) {
        if ((tag_ & (kKindMask | kInlineFlag)) != static_cast<uint8_t>(Kind::String)) return;
        const auto address = reinterpret_cast<uintptr_t>(payload_.s.ptr);
        if (address - from < to - from) payload_.s.ptr = reinterpret_cast<char*>(address + delta);
    }

private:
    friend class Document;

    static constexpr uint8_t kKindMask = 0x0F;
    static constexpr uint8_t kInlineFlag = 0x10;
    static constexpr uint8_t kHeapFlag = 0x20;
    // The length byte of every string, right before the tag.
    static constexpr int kLengthByte = 14;
    static constexpr uint8_t inlineStringTag() { return static_cast<uint8_t>(Kind::String) | kInlineFlag; }

#if VELMORA_FAST_VALUE_STORES
    // The reader copies runs of values as 16-byte loads, and a value written
    // field by field would make such a load wait for stores it cannot
    // forward: builders write one 16-byte store (bench row parse/plugin/twitter).
    static __m128i words(uint32_t low, uint32_t high) {
        return _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(low)), _mm_cvtsi32_si128(static_cast<int>(high)));
    }
    static __m128i tagged(__m128i payload, Kind kind) {
        const int tagWord = static_cast<int>(uint32_t(static_cast<uint8_t>(kind)) << 24);
        return _mm_or_si128(payload, _mm_set_epi32(tagWord, 0, 0, 0));
    }
    static void put(Value* at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v); }
#endif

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
    uint8_t tail_[7];  // where inline text runs on past the payload
    uint8_t tag_;
};

struct Member {
    Value key;
    Value value;
};

static_assert(sizeof(void*) == 4 && sizeof(Value) == 16, "values are 16 bytes, with 4-byte pointers in the payload");
static_assert(sizeof(Member) == 2 * sizeof(Value), "members are two values");

#if VELMORA_FAST_VALUE_STORES
inline void Value::storeLiteral(Value* at, Kind kind) { put(at, tagged(_mm_setzero_si128(), kind)); }
inline void Value::storeNumber(Value* at, Kind kind, uint64_t bits) {
    put(at, tagged(words(static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)), kind));
}
inline void Value::storeContainer(Value* at, Kind kind, const void* storage, uint32_t count) {
    put(at, tagged(words(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(storage)), count), kind));
}
inline void Value::storeInlineString(Value* at, const char* text, uint32_t length) {
    const __m128i iota = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i keep = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(length)), iota);
    const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text)), keep);
    put(at, _mm_insert_epi16(v, static_cast<int>(length | unsigned(inlineStringTag()) << 8), 7));
}
inline void Value::storeStoredString(Value* at, const char* buffer, uint32_t length) {
    const __m128i v = words(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer)), length);
    const unsigned lengthAndTag = lengthByteOf(length) | unsigned(Kind::String) << 8;
    put(at, _mm_insert_epi16(v, static_cast<int>(lengthAndTag), 7));
}
#else
inline void Value::storeLiteral(Value* at, Kind kind) {
    Value v;
    v.tag_ = static_cast<uint8_t>(kind);
    *at = v;
}
inline void Value::storeNumber(Value* at, Kind kind, uint64_t bits) {
    Value v;
    v.payload_.u = bits;
    v.tag_ = static_cast<uint8_t>(kind);
    *at = v;
}
inline void Value::storeContainer(Value* at, Kind kind, const void* storage, uint32_t count) {
    Value v;
    v.payload_.a.ptr = static_cast<Value*>(const_cast<void*>(storage));
    v.payload_.a.size = count;
    v.tag_ = static_cast<uint8_t>(kind);
    *at = v;
}
inline void Value::storeInlineString(Value* at, const char* text, uint32_t length) {
    Value v;
    std::memcpy(static_cast<void*>(&v), text, length);
    v.tail_[kLengthByte - sizeof(Payload)] = static_cast<uint8_t>(length);
    v.tag_ = inlineStringTag();
    *at = v;
}
inline void Value::storeStoredString(Value* at, const char* buffer, uint32_t length) {
    Value v;
    v.payload_.s.ptr = const_cast<char*>(buffer);
    v.payload_.s.len = length;
    v.tail_[kLengthByte - sizeof(Payload)] = lengthByteOf(length);
    v.tag_ = static_cast<uint8_t>(Kind::String);
    *at = v;
}
#endif

}  // namespace json
