// Keys that all share one index hash, so that no table can spread them: the
// worst an attacker can send. Used by the hostile-document tests and the
// benchmarks. And keys that share the tree hash as well, for the comparisons
// of key bytes that a tree falls back to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "json/key_hash.h"

namespace colliding {

// One word step of json::hashKey, and its inverse: the word that takes state h
// to target.
constexpr uint32_t kIndexMultiplier = 0x85EBCA6Bu;
inline uint32_t indexStep(uint32_t h, uint32_t word) {
    h = (h ^ word) * kIndexMultiplier;
    return h ^ (h >> 13);
}
inline uint32_t indexUnstep(uint32_t target, uint32_t h) {
    const uint32_t x = target ^ (target >> 13) ^ (target >> 26);
    uint32_t inverse = kIndexMultiplier;  // Newton's iteration for the inverse modulo 2^32
    for (int i = 0; i < 5; ++i) inverse *= 2 - kIndexMultiplier * inverse;
    return (x * inverse) ^ h;
}

// Up to 2^20 distinct keys of 40 printable bytes (no quote or backslash)
// with one json::hashKey. A key is five 8-byte blocks; at each position,
// sixteen blocks lead from the same hash state to the same next state. The
// word step is a bijection, so the second word of a block can be solved for:
// pick the first word, then undo the step from the target state. Throws when
// the hash no longer has that shape, so a change to it cannot quietly turn
// these keys into ordinary ones.
inline std::vector<std::string> keysOfOneHash(size_t count = size_t(1) << 20) {
    constexpr int kPositions = 5;
    constexpr int kVariants = 16;
    constexpr uint32_t kLength = 8 * kPositions;
    if (count > (size_t(1) << 20)) throw std::invalid_argument("at most 2^20 colliding keys");
    auto keyByte = [](uint32_t word, int i) { return static_cast<unsigned char>(word >> (8 * i)); };
    auto clean = [&](uint32_t word) {  // no quote, backslash or control byte inside a JSON string
        for (int i = 0; i < 4; ++i) {
            const unsigned char c = keyByte(word, i);
            if (c < 0x20 || c == '"' || c == '\\' || c == '.' || c >= 0x7F) return false;
        }
        return true;
    };
    std::string blocks[kPositions][kVariants];
    uint32_t state = 0x9E3779B9u ^ kLength;
    uint32_t seed = 12345;
    for (auto& position : blocks) {
        uint32_t target = 0;
        for (int variant = 0; variant < kVariants;) {
            seed = seed * 1103515245u + 12345u;
            const uint32_t first = 0x41414141u | (seed & 0x1E1E1E1Eu);  // letters and the like
            const uint32_t middle = indexStep(state, first);
            if (variant == 0) target = indexStep(middle, 0x61616161u);
            const uint32_t second = indexUnstep(target, middle);
            if (!clean(second) || indexStep(middle, second) != target) continue;
            std::string block;
            for (uint32_t word : {first, second}) {
                for (int i = 0; i < 4; ++i) block += static_cast<char>(keyByte(word, i));
            }
            bool repeated = false;
            for (int v = 0; v < variant; ++v) repeated |= position[v] == block;
            if (!repeated) position[variant++] = block;
        }
        state = target;
    }
    std::vector<std::string> keys(count);
    for (size_t i = 0; i < keys.size(); ++i) {
        for (int p = 0; p < kPositions; ++p) keys[i] += blocks[p][(i >> (4 * p)) & 15];
    }
    const uint32_t shared = json::hashKey(keys[0].data(), kLength);
    for (const std::string& key : keys) {
        if (json::hashKey(key.data(), kLength) != shared) throw std::logic_error("the index hash changed shape");
    }
    return keys;
}

// 2^positions distinct keys of 8 * positions bytes that need no escape
// (bytes from 0x80 up are read as they are) and share
// both json::hashKey and json::treeHash. At each position two blocks lead
// from the same pair of states to the same pair: for a first word the second
// is solved for hashKey, as above, and a search among many first words finds
// two whose blocks also meet in treeHash (a birthday search over its 32-bit
// state). Throws when either hash no longer has that shape.
inline std::vector<std::string> keysOfBothHashes(int positions = 8) {
    const auto length = static_cast<uint32_t>(8 * positions);
    auto treeStep = [](uint32_t h, uint32_t word) {
        h = (h + word) * 0x27D4EB2Fu;
        return h ^ (h >> 15);
    };
    auto clean = [](uint32_t word) {
        for (int i = 0; i < 4; ++i) {
            const auto c = static_cast<unsigned char>(word >> (8 * i));
            if (c < 0x20 || c == '"' || c == '\\' || c == '.' || c == 0x7F) return false;
        }
        return true;
    };
    auto bytesOf = [](uint32_t first, uint32_t second) {
        std::string block;
        for (uint32_t word : {first, second}) {
            for (int i = 0; i < 4; ++i) block += static_cast<char>(word >> (8 * i));
        }
        return block;
    };
    std::vector<std::pair<std::string, std::string>> blocks;
    uint32_t state = 0x9E3779B9u ^ length;
    uint32_t treeState = 0x2545F491u ^ length;
    uint32_t seed = 54321;
    for (int p = 0; p < positions; ++p) {
        const uint32_t target = indexStep(indexStep(state, 0x61616161u), 0x62626262u);
        std::unordered_map<uint32_t, uint32_t> firstWordAt;  // tree state after a block -> its first word
        for (;;) {
            seed = seed * 1103515245u + 12345u;
            const uint32_t first = seed | 0x20202020u;
            if (!clean(first)) continue;
            const uint32_t second = indexUnstep(target, indexStep(state, first));
            if (!clean(second)) continue;
            const uint32_t after = treeStep(treeStep(treeState, first), second);
            const auto [it, added] = firstWordAt.emplace(after, first);
            if (added || it->second == first) continue;
            const uint32_t earlier = it->second;
            blocks.emplace_back(bytesOf(earlier, indexUnstep(target, indexStep(state, earlier))), bytesOf(first, second));
            treeState = after;
            break;
        }
        state = target;
    }
    std::vector<std::string> keys(size_t(1) << positions);
    for (size_t i = 0; i < keys.size(); ++i) {
        for (int p = 0; p < positions; ++p) keys[i] += (i >> p) & 1 ? blocks[size_t(p)].second : blocks[size_t(p)].first;
    }
    for (const std::string& key : keys) {
        if (json::hashKey(key.data(), length) != json::hashKey(keys[0].data(), length) ||
            json::treeHash(key.data(), length) != json::treeHash(keys[0].data(), length)) {
            throw std::logic_error("the index hashes changed shape");
        }
    }
    return keys;
}

}  // namespace colliding
