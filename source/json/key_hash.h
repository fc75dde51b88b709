// The hashes of an object key, for the index of a large object.
#pragma once

#include <cstdint>
#include <cstring>

namespace json {

// A word at a time: keys are short and a lookup hashes one per step. Its
// spread decides only speed, never a result: keys that collide, by chance
// or by design, still cost a logarithmic walk at most.
inline uint32_t hashKey(const char* key, uint32_t length) {
    uint32_t h = 0x9E3779B9u ^ length;
    for (; length >= 4; key += 4, length -= 4) {
        uint32_t word;
        std::memcpy(&word, key, sizeof word);
        h = (h ^ word) * 0x85EBCA6Bu;
        h ^= h >> 13;
    }
    uint32_t tail = 0;
    switch (length) {
        case 3: tail |= uint32_t(static_cast<unsigned char>(key[2])) << 16; [[fallthrough]];
        case 2: tail |= uint32_t(static_cast<unsigned char>(key[1])) << 8; [[fallthrough]];
        case 1: tail |= static_cast<unsigned char>(key[0]); break;
        default: break;
    }
    h = (h ^ tail) * 0xC2B2AE35u;
    return h ^ (h >> 16);
}

// A second hash, unrelated to the first, that orders the tree of a bucket
// before the keys do: keys made to share the first hash still differ here,
// and a walk down the tree compares one word per node until the key is near.
inline uint32_t treeHash(const char* key, uint32_t length) {
    uint32_t h = 0x2545F491u ^ length;
    for (; length >= 4; key += 4, length -= 4) {
        uint32_t word;
        std::memcpy(&word, key, sizeof word);
        h = (h + word) * 0x27D4EB2Fu;
        h ^= h >> 15;
    }
    for (; length > 0; ++key, --length) h = (h + static_cast<unsigned char>(*key)) * 0x165667B1u;
    return h ^ (h >> 16);
}

}  // namespace json
