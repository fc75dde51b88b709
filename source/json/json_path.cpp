#include "json/json_path.h"

#include <emmintrin.h>

#include <cstring>
#include <string>

#include "json/number_text.h"
#include "velmora/functions.h"

namespace json {
namespace {

#if VELMORA_FAST_PATH_SCAN
// A path the host handed over, measured once with its points noted: the
// points of its first 64 bytes, one bit each, and its end. One pass finds
// the end and every segment's, where strlen and a search per segment would
// read the path again for each (bench row access/plugin/twitter).
class MeasuredEnds {
public:
    explicit MeasuredEnds(const char* path) : path(path) { end = measure(path, points_); }

    const char* after(const char* segment) const {
        const auto offset = static_cast<uint32_t>(segment - path);
        if (offset < 32) {
            if (const uint32_t later = points_[0] >> offset) return segment + __builtin_ctz(later);
            if (points_[1]) return path + 32 + __builtin_ctz(points_[1]);
        } else if (offset < 64) {
            if (const uint32_t later = points_[1] >> (offset - 32)) return segment + __builtin_ctz(later);
        }
        if (end - path <= 64) return end;
        const char* dot = offset < 64 ? path + 64 : segment;
        while (dot != end && *dot != '.') ++dot;
        return dot;
    }

    const char* path;
    const char* end;

private:
    // Aligned 16-byte loads never cross into another page, so reading the
    // whole blocks that hold the path's first byte and its NUL is safe: what
    // lies before the first byte is shifted off, what lies past the NUL is
    // masked off. AddressSanitizer would see those reads, so it is told not
    // to look.
    __attribute__((no_sanitize_address)) static const char* measure(const char* path, uint32_t* points) {
        const __m128i nul = _mm_setzero_si128();
        const __m128i dot = _mm_set1_epi8('.');
        const auto address = reinterpret_cast<uintptr_t>(path);
        const char* block = reinterpret_cast<const char*>(address & ~uintptr_t(15));
        const auto skew = static_cast<unsigned>(address & 15);
        __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
        uint32_t nuls = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, nul))) >> skew;
        points[0] = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, dot))) >> skew;
        points[1] = 0;
        uint32_t length;
        if (nuls) {
            length = __builtin_ctz(nuls);
        } else {
            for (uint32_t offset = 16 - skew;; offset += 16) {  // offset: bytes of the path seen so far
                block += 16;
                x = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
                nuls = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, nul)));
                const auto bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, dot)));
                if (offset < 32) {
                    points[0] |= bits << offset;
                    if (offset > 16) points[1] |= bits >> (32 - offset);
                } else if (offset < 64) {
                    points[1] |= bits << (offset - 32);
                }
                if (nuls) {
                    length = offset + __builtin_ctz(nuls);
                    break;
                }
            }
        }
        // Points past the NUL are not the path's.
        if (length < 32) {
            points[0] &= (uint32_t(1) << length) - 1;
            points[1] = 0;
        } else if (length < 64) {
            points[1] &= (uint32_t(1) << (length - 32)) - 1;
        }
        return path + length;
    }

    uint32_t points_[2];
};
#else
// A path the host handed over: its end, and the end of each segment.
class MeasuredEnds {
public:
    explicit MeasuredEnds(const char* path) : path(path), end(path + std::strlen(path)) {}

    const char* after(const char* segment) const {
        const void* dot = std::memchr(segment, '.', size_t(end - segment));
        return dot ? static_cast<const char*>(dot) : end;
    }

    const char* path;
    const char* end;
};
#endif

#if VELMORA_FAST_PLAIN_INDEX
// A segment of up to nine plain digits is an index that cannot overflow;
// anything else goes through the full conversion and its messages, which a
// walk down an array would otherwise pay for each index (bench row
// access/plugin/canada).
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
#else
inline bool plainIndex(const char*, size_t, uint32_t&) { return false; }
#endif

Value* walk(const MeasuredEnds& ends, bool createIfNotExists, Document& doc, int32_t& sizeOut) {
    sizeOut = -1;
    Value* current = &doc.root();
    const char* const path = ends.path;
    const char* const end = ends.end;
    if (path == end) return current;
    const char* segment = path;
    for (;;) {
        const char* dot = ends.after(segment);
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
                                       ? doc.findMember(*current, segment, static_cast<uint32_t>(segmentLength))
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

Value* jsonGet(bool createIfNotExists, Document& doc, int32_t& sizeOut) {
    const char* path = Plugin_Scr_GetString(1);
    if (!path) path = "";
    return walk(MeasuredEnds(path), createIfNotExists, doc, sizeOut);
}

}  // namespace json
