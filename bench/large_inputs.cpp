#include "large_inputs.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <stdexcept>

#include "heap_state.h"
#include "inputs.h"
#include "leading_part.h"

namespace large {
namespace {

// open, then as many items as fit in `bytes`, comma-separated, then close.
std::string repeated(const std::string& open, const std::string& item, const std::string& close, size_t bytes) {
    // A comma is counted for the first item too, so the result may stop short but never passes
    // bytes unless open and close alone do. With zeros and 6 bytes, "[0,0" is 4 long, another item
    // would need 7, and the result is the 5 bytes "[0,0]".
    std::string out = open;
    out.reserve(bytes);
    while (out.size() + 1 + item.size() + close.size() <= bytes) {
        if (out.size() > open.size()) out += ',';
        out += item;
    }
    return out + close;
}

std::string flatZeros(size_t bytes) { return repeated("[", "0", "]", bytes); }

// Ids and scores: integers below 10, 100, 1,000 or 10,000, each bound as
// likely as the others, from a fixed sequence so that every run reads the
// same body.
std::string flatSmallInts(size_t bytes) {
    static constexpr uint32_t kModulus[] = {10, 100, 1000, 10000};
    std::string out = "[";
    out.reserve(bytes);
    uint32_t state = 12345;
    char item[8];
    for (;;) {
        state = state * 1103515245u + 12345u;  // the high bits of this sequence are the random ones
        // The top two bits pick one of the four bounds, and the bits from 8 up give the value. At
        // most four digits and the terminator go into item.
        const int length = std::snprintf(item, sizeof item, "%u", (state >> 8) % kModulus[state >> 30]);
        // Leaves room for the comma and the closing bracket.
        if (out.size() + 1 + size_t(length) + 1 > bytes) break;
        if (out.size() > 1) out += ',';
        out.append(item, size_t(length));
    }
    return out + "]";
}

// Exactly bytes long, with raw zero bytes between the quotes, not escapes. bytes must be at least
// 2, or the unsigned subtraction wraps.
std::string nulString(size_t bytes) { return '"' + std::string(bytes - 2, '\0') + '"'; }

// Starts as all quotes and overwrites everything but the first and last: 5 bytes give "bcd" in its
// quotes.
std::string lettersString(size_t bytes) {
    std::string out(bytes, '"');
    for (size_t i = 1; i + 1 < out.size(); ++i) out[i] = static_cast<char>('a' + i % 26);
    return out;
}

// The same strings, ending in an escape: the reader decodes the string
// into room as long as its raw text.
std::string nulThenEscape(size_t bytes) { return '"' + std::string(bytes - 4, '\0') + "\\n\""; }

// The escape goes in just before the closing quote and makes up the 2 bytes held back. bytes must
// be at least 4.
std::string lettersThenEscape(size_t bytes) {
    std::string out = lettersString(bytes - 2);
    out.insert(out.size() - 1, "\\n");
    return out;
}

std::string bigObject(size_t bytes) {
    std::string out = "{";
    out.reserve(bytes);
    char member[48];
    for (unsigned i = 0;; ++i) {
        // The index is padded to seven digits, so keys are unique and equally long up to
        // 9,999,999.
        const int length = std::snprintf(member, sizeof member, "%s\"player_%07u\":%u", i ? "," : "", i, i);
        if (out.size() + size_t(length) + 1 > bytes) break;
        out.append(member, size_t(length));
    }
    return out + "}";
}

// Twenty significant digits right beside the halfway point between two
// doubles: only an exact conversion rounds them right.
std::string tieNumbers(size_t bytes) { return repeated("[", "2.4703282292062327208e-324", "]", bytes); }

// Cut from the loaded input, so the first use may trigger the loading of all inputs.
std::string twitter(size_t bytes) { return leadingPart(inputs::byName("twitter").bytes, bytes); }
std::string canada(size_t bytes) { return leadingPart(inputs::byName("canada").bytes, bytes); }

}  // namespace

// Both caches below look bodies up by name, so names must be unique.
const std::vector<Shape>& shapes() {
    static const std::vector<Shape> all = {{"flat_zeros", flatZeros},
                                           {"flat_small_ints", flatSmallInts},
                                           {"nul_string", nulString},
                                           {"letters_string", lettersString},
                                           {"nul_then_escape", nulThenEscape},
                                           {"letters_then_escape", lettersThenEscape},
                                           {"big_object", bigObject},
                                           {"tie_numbers", tieNumbers},
                                           {"twitter", twitter},
                                           {"canada", canada}};
    return all;
}

const std::string& body(const Shape& shape) {
    static std::map<std::string, std::string> made;
    auto found = made.find(shape.name);
    if (found == made.end()) {
        const heapstate::Scope scope(heapstate::kKeptBodies);
        found = made.emplace(shape.name, shape.make(kBodyBytes)).first;
    }
    return found->second;
}

const std::string& body(const Shape& shape, size_t bytes) {
    static std::string name;
    static size_t size = 0;
    static std::string made;
    if (name != shape.name || size != bytes) {
        const heapstate::Scope scope(heapstate::kKeptBodies);
        made = std::string();  // freed before the next is made
        made = shape.make(bytes);
        name = shape.name;
        size = bytes;
    }
    return made;
}

// An unknown name throws.
const Shape& shapeNamed(const std::string& name) {
    for (const Shape& shape : shapes()) {
        if (name == shape.name) return shape;
    }
    throw std::invalid_argument("no large body named " + name);
}

namespace {

// count keys, the i-th printed by format from i.
std::vector<std::string> formattedKeys(size_t count, const char* format) {
    // format must hold exactly one %zu. "player_" with a 20-digit index still fits in key.
    std::vector<std::string> keys(count);
    char key[32];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(key, sizeof key, format, i);
        keys[i] = key;
    }
    return keys;
}

}  // namespace

std::vector<std::string> ordinaryKeys(size_t count) { return formattedKeys(count, "player_%zu"); }

// Padding keeps the keys at eight characters for up to a million of them.
std::vector<std::string> idKeys(size_t count) { return formattedKeys(count, "id%06zu"); }

std::vector<std::string> numberKeys(size_t count) {
    std::vector<std::string> keys(count);
    for (size_t i = 0; i < count; ++i) keys[i] = std::to_string(i);
    return keys;
}

// Every round writes all keys again, so more than one round gives duplicates, and only the last
// round carries the index. Keys a and b in two rounds give {"a":-1,"b":-1,"a":0,"b":1}. Keys are
// not escaped, so they must need no escaping.
std::string objectOf(const std::vector<std::string>& keys, int rounds) {
    std::string out = "{";
    for (int round = 1; round <= rounds; ++round) {
        for (size_t i = 0; i < keys.size(); ++i) {
            if (out.size() > 1) out += ',';
            out += '"';
            out += keys[i];
            out += "\":";
            out += round == rounds ? std::to_string(i) : "-1";
        }
    }
    return out + "}";
}

// Steps back from the last position in equal strides. Were kProbedKeys 4, a count of 100 would
// give 99, 74, 49 and 24. A count below kProbedKeys makes the stride 0 and repeats the last
// position; count must not be 0.
std::vector<size_t> probedPositions(size_t count) {
    std::vector<size_t> positions;
    for (size_t j = 0; j < kProbedKeys; ++j) positions.push_back(count - 1 - j * (count / kProbedKeys));
    return positions;
}

}  // namespace large
