// What the last read's walk passed through (LAST_WALK): the values its
// first segments reached. A script reads a value's neighbours one after
// another (players.3.name, then players.3.score), and walking the segments
// they share is most of a read; the next read of the same document,
// unchanged since, whose path begins with the same segments starts from the
// deepest of them.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "json/document.h"
#include "json/limits.h"

namespace json {

class WalkMemory {
public:
    struct Start {
        Value* value;      // the root, or the value the segments shared with the last walk reached
        const char* rest;  // the segments left to walk, or null when the path is those segments exactly
    };

    // Where a read of path (not empty) in doc starts. The segments kept
    // beyond the shared ones are forgotten, so that the walk of the rest can
    // add its own with reached().
    Start start(Document& doc, const char* path) {
        if (serial_ != doc.serial() || changes_ != doc.changes()) {
            serial_ = doc.serial();
            changes_ = doc.changes();
            depth_ = 0;
        }
        if (depth_ == 0) return {&doc.root(), path};
        const size_t pathLength = std::strlen(path);
        const uint32_t length = ends_[depth_ - 1];
        const uint32_t same = samePrefix(path, pathLength < length ? uint32_t(pathLength) : length);
        // A kept segment is the path's too when the path agrees up to its end
        // and has its own segment end there.
        uint32_t shared = depth_;
        while (shared > 0 && !(ends_[shared - 1] < same ||
                               (ends_[shared - 1] == same && (path[same] == '.' || path[same] == '\0')))) {
            --shared;
        }
        depth_ = shared;
        if (shared == 0) return {&doc.root(), path};
        const uint32_t end = ends_[shared - 1];
        return {values_[shared - 1], path[end] == '\0' ? nullptr : path + end + 1};
    }

    // The walk of path resolved the segment that ends at segmentEnd (its '.'
    // or the NUL) to value. Kept where value is an array or an object, below
    // which the next path may go on, while the path up to there and the
    // segment count fit: a lookup among many keys then keeps nothing to
    // compare the next one with.
    void reached(const char* path, const char* segmentEnd, Value* value) {
        if (value->kind() != Kind::Array && value->kind() != Kind::Object) return;
        const auto end = static_cast<uint32_t>(segmentEnd - path);
        if (depth_ == limits::kRememberedSegments || end > limits::kRememberedPathBytes) return;
        keepText(path, depth_ ? ends_[depth_ - 1] : 0, end);
        ends_[depth_] = end;
        values_[depth_] = value;
        ++depth_;
    }

private:
    // How many of the first `limit` bytes of path and the kept text are the
    // same; limit is at most the path's length. Sixteen bytes a step: a
    // byte loop here costs as much as the lookups it saves.
    uint32_t samePrefix(const char* path, uint32_t limit) const {
        uint32_t i = 0;
        for (; i + 16 <= limit; i += 16) {
            if (const uint32_t d = differences(path, i)) return i + uint32_t(__builtin_ctz(d));
        }
        if (i == limit) return i;
        // The last bytes, overlapping ones known to be the same.
        if (limit >= 16) {
            const uint32_t d = differences(path, limit - 16);
            return d ? limit - 16 + uint32_t(__builtin_ctz(d)) : limit;
        }
        if (limit >= 8) {
            if (const uint32_t d = differences8(path, 0)) return uint32_t(__builtin_ctz(d));
            const uint32_t d = differences8(path, limit - 8);
            return d ? limit - 8 + uint32_t(__builtin_ctz(d)) : limit;
        }
        while (i < limit && path[i] == text_[i]) ++i;
        return i;
    }
    uint32_t differences(const char* path, uint32_t at) const {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(path + at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_ + at));
        return static_cast<uint32_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)) & 0xFFFF);
    }
    uint32_t differences8(const char* path, uint32_t at) const {
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(path + at));
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(text_ + at));
        return static_cast<uint32_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)) & 0xFF);
    }
    // Path bytes [from, to) into the kept text, whose bytes before from are
    // the path's already, so that a move may start before from.
    void keepText(const char* path, uint32_t from, uint32_t to) {
        if (to >= 16) {
            for (uint32_t i = from; i + 16 < to; i += 16) move(path, i);
            move(path, to - 16);
        } else if (to >= 8) {
            if (from < to - 8) move8(path, from);
            move8(path, to - 8);
        } else {
            for (uint32_t i = from; i < to; ++i) text_[i] = path[i];
        }
    }
    void move(const char* path, uint32_t at) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(text_ + at), _mm_loadu_si128(reinterpret_cast<const __m128i*>(path + at)));
    }
    void move8(const char* path, uint32_t at) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(text_ + at), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(path + at)));
    }

    // The document's serial and changes when the kept walk was made; the
    // store's documents count from serial 1.
    uint64_t serial_ = 0;
    uint64_t changes_ = 0;
    uint32_t depth_ = 0;    // segments kept
    // Each kept segment's end (the offset of the '.' or the NUL after it),
    // the value it reached, and the path's text up to the last end.
    uint32_t ends_[limits::kRememberedSegments];
    Value* values_[limits::kRememberedSegments];
    char text_[limits::kRememberedPathBytes];
};

}  // namespace json
