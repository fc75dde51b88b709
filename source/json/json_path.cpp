#include "json/json_path.h"

#include <emmintrin.h>

#include <cstring>

#include "json/limits.h"
#include "json/number_text.h"

namespace json {
namespace {

// The '.' or the NUL that ends the segment at segment, found to be long at p
// (neither): the path's end by strlen, then its dots sixteen bytes a step,
// every load within the path, the last one ending at the NUL. Long keys (the
// hostile-key rows, lookup/plugin/colliding) then cost no more than the
// strlen and memchr of every walk that the byte loop replaced.
const char* longSegmentEnd(const char* segment, const char* p) {
    const char* const end = p + std::strlen(p);
    const __m128i dots = _mm_set1_epi8('.');
    const auto dotsAt = [&](const char* at) {
        return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), dots));
    };
    for (; end - p > 16; p += 16) {
        if (const int found = dotsAt(p)) return p + __builtin_ctz(unsigned(found));
    }
    // The bytes of the segment before p hold no dot.
    if (end - segment >= 16) {
        const char* const last = end - 16;
        const int found = dotsAt(last);
        return found ? last + __builtin_ctz(unsigned(found)) : end;
    }
    while (p < end && *p != '.') ++p;  // shorter than a load: only with small limits
    return p;
}

// A walk that keeps nothing of the values it passes.
struct NoSteps {
    void reached(const char*, const char*, Value*) {}
};

// Walks the segments of path from segment on, current being the value the
// segments before it reached; steps.reached() hears of each segment resolved.
template <typename Steps>
PathEnd walkFrom(Value* current, const char* path, const char* segment, bool createIfNotExists, Document& doc,
                 Steps& steps) {
    PathEnd result;
    for (;;) {
        // Most segments are a few bytes, which a loop passes sooner than a
        // call; past kInlineSegmentBytes the scan goes on sixteen at a time.
        const char* dot = segment;
        for (size_t scanned = 0; *dot != '.' && *dot != '\0'; ++dot) {
            if (++scanned == limits::kInlineSegmentBytes) {
                dot = longSegmentEnd(segment, dot);
                break;
            }
        }
        const size_t segmentLength = size_t(dot - segment);
        if (current->kind() == Kind::Array) {
            if (segmentLength == 4 && std::memcmp(segment, "size", 4) == 0) {
                result.size = static_cast<int32_t>(current->arraySize());
                return result;
            }
            int32_t index = 0;
            if (!int32FromText(segment, segmentLength, index)) {
                result.fault = PathEnd::Fault::NotAnIndex;
            } else if (index < 0 || uint32_t(index) >= current->arraySize()) {
                result.fault = PathEnd::Fault::IndexOutOfRange;
                result.arraySize = current->arraySize();
            }
            if (result.fault != PathEnd::Fault::None) {
                result.segment = segment;
                result.segmentLength = segmentLength;
                return result;
            }
            current = &current->arrayElements()[index];
        } else if (Value* member = current->kind() == Kind::Object
                                       ? doc.findMember(*current, segment, static_cast<uint32_t>(segmentLength))
                                       : nullptr) {
            current = member;
        } else if (!createIfNotExists) {
            return result;
        } else if (current->kind() == Kind::Object || current->kind() == Kind::Null) {
            if (current->kind() == Kind::Null) doc.assignEmptyObject(*current);
            current = &doc.addMember(*current, segment, static_cast<uint32_t>(segmentLength));
        } else {
            return result;  // below a string, number or boolean nothing can be created
        }
        steps.reached(path, dot, current);
        if (*dot == '\0') {
            result.value = current;
            return result;
        }
        segment = dot + 1;
    }
}

}  // namespace

PathEnd walkPath(const char* path, bool createIfNotExists, Document& doc) {
    if (*path == '\0') {
        PathEnd result;
        result.value = &doc.root();
        return result;
    }
    NoSteps steps;
    return walkFrom(&doc.root(), path, path, createIfNotExists, doc, steps);
}

#if VELMORA_FAST_LAST_WALK
PathEnd readPath(const char* path, Document& doc, WalkMemory& memory) {
    if (*path == '\0') return walkPath(path, false, doc);
    const WalkMemory::Start start = memory.start(doc, path);
    if (!start.rest) {
        PathEnd result;
        result.value = start.value;
        return result;
    }
    return walkFrom(start.value, path, start.rest, false, doc, memory);
}
#endif

}  // namespace json
