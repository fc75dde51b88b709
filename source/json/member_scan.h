// The lookup of a key in an object small enough to scan (object_index.h
// says which are).
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "json/json_value.h"

namespace json {

// From the last member back, so the last of repeated keys is found first.
// keyHas16Bytes: the 16 bytes from key on may be read, whatever length.
inline Value* scanMembers(Member* members, uint32_t count, const char* key, uint32_t length, bool keyHas16Bytes) {
#if VELMORA_FAST_INLINE_KEY_COMPARE
    // Short keys live inside their value: one 16-byte compare each, with the
    // length and tag checked by one load first (bench rows access/plugin/*).
    if (keyHas16Bytes && length <= Value::kInlineCapacity) {
        const __m128i wanted = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
        const unsigned mask = (1u << length) - 1;
        const uint16_t sought = static_cast<uint16_t>(length | unsigned(Value::inlineStringTag()) << 8);
        for (uint32_t i = count; i-- > 0;) {
            const Value& k = members[i].key;
            uint16_t lengthAndTag;
            std::memcpy(&lengthAndTag, reinterpret_cast<const char*>(&k) + Value::kLengthByte, 2);
            if (lengthAndTag != sought) continue;
            const __m128i stored = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&k));
            if ((static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(stored, wanted))) & mask) == mask) {
                return &members[i].value;
            }
        }
        return nullptr;
    }
#else
    (void)keyHas16Bytes;
#endif
    const uint8_t probe = Value::lengthByteOf(length);
    for (uint32_t i = count; i-- > 0;) {
        const Value& k = members[i].key;
        if (k.lengthByte() == probe && k.stringEquals(key, length)) return &members[i].value;
    }
    return nullptr;
}

}  // namespace json
