#include "json/json_path.h"

#include <emmintrin.h>

#include <cstring>
#include <string>

#include "json/number_text.h"
#include "velmora/functions.h"

namespace json {
namespace {

// The first point at or after segment, or end. One 16-byte compare finds
// it in the usual segment; none of the loads reads outside the path.
inline const char* segmentEnd(const char* path, const char* segment, const char* end) {
    const __m128i dot = _mm_set1_epi8('.');
    if (end - segment >= 16) {
        const auto bits = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(segment)), dot)));
        if (bits) return segment + __builtin_ctz(bits);
        segment += 16;
    }
    const auto rest = static_cast<unsigned>(end - segment);
    if (rest <= 16 && end - path >= 16) {
        // The last 16 bytes of the path hold what is left.
        const auto bits = static_cast<unsigned>(_mm_movemask_epi8(
                              _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16)), dot))) >>
                          (16 - rest);
        return bits ? segment + __builtin_ctz(bits) : end;
    }
    while (segment != end && *segment != '.') ++segment;
    return segment;
}

// A segment of up to nine plain digits is an index that cannot overflow;
// anything else goes through the full conversion and its messages.
inline bool plainIndex(const char* segment, size_t length, uint32_t& index) {
    if (length == 0 || length > 9) return false;
    uint32_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned digit = unsigned(static_cast<unsigned char>(segment[i])) - unsigned('0');
        if (digit > 9) return false;
        value = value * 10 + digit;
    }
    index = value;
    return true;
}

Value* walk(const char* path, const char* end, bool createIfNotExists, Document& doc, int32_t& sizeOut) {
    sizeOut = -1;
    Value* current = &doc.root();
    if (path == end) return current;
    const char* segment = path;
    for (;;) {
        const char* dot = segmentEnd(path, segment, end);
        const bool last = dot == end;
        const size_t segmentLength = size_t(dot - segment);
        if (current->kind() == Kind::Array) {
            if (segmentLength == 4 && std::memcmp(segment, "size", 4) == 0) {
                sizeOut = static_cast<int32_t>(current->arraySize());
                return nullptr;
            }
            uint32_t index;
            if (!plainIndex(segment, segmentLength, index)) {
                int32_t converted;
                std::string message;
                if (!int32FromText(segment, segmentLength, converted, &message)) {
                    Plugin_Printf("Error getting json for path=%s, position=%s exception=%s (I think I need an array "
                                  "index here for position)\n",
                                  path, std::string(segment, segmentLength).c_str(), message.c_str());
                    return nullptr;
                }
                index = converted < 0 ? UINT32_MAX : uint32_t(converted);
            }
            if (index >= current->arraySize()) {
                Plugin_Printf(
                    "Error getting json for path=%s, position=%s exception=Array index out of range. Allowed range: 0 "
                    "to %d\n",
                    path, std::string(segment, segmentLength).c_str(), static_cast<int>(current->arraySize()));
                return nullptr;
            }
            current = &current->arrayElements()[index];
        } else if (Value* member = current->kind() == Kind::Object
                                       ? doc.findMember(*current, segment, static_cast<uint32_t>(segmentLength),
                                                        end - segment >= 16)
                                       : nullptr) {
            current = member;
        } else if (!createIfNotExists) {
            return nullptr;
        } else if (current->kind() == Kind::Object || current->kind() == Kind::Null) {
            if (current->kind() == Kind::Null) doc.assignEmptyObject(*current);
            current = &doc.addMember(*current, segment, static_cast<uint32_t>(segmentLength));
        } else {
            return nullptr;  // below a string, number or boolean nothing can be created
        }
        if (last) return current;
        segment = dot + 1;
    }
}

}  // namespace

Value* resolvePath(const char* path, size_t length, bool createIfNotExists, Document& doc, int32_t& sizeOut) {
    return walk(path, path + length, createIfNotExists, doc, sizeOut);
}

Value* jsonGet(bool createIfNotExists, Document& doc, int32_t& sizeOut) {
    const char* path = Plugin_Scr_GetString(1);
    if (!path) path = "";
    return walk(path, path + std::strlen(path), createIfNotExists, doc, sizeOut);
}

}  // namespace json
