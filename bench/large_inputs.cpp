#include "large_inputs.h"

#include <cstdio>
#include <map>
#include <stdexcept>

namespace large {
namespace {

// open, then as many items as fit, comma-separated, then close.
std::string repeated(const std::string& open, const std::string& item, const std::string& close) {
    std::string out = open;
    out.reserve(kBodyBytes);
    while (out.size() + 1 + item.size() + close.size() <= kBodyBytes) {
        if (out.size() > open.size()) out += ',';
        out += item;
    }
    return out + close;
}

std::string flatZeros() { return repeated("[", "0", "]"); }

std::string nulString() { return '"' + std::string(kBodyBytes - 2, '\0') + '"'; }

std::string lettersString() {
    std::string out(kBodyBytes, '"');
    for (size_t i = 1; i + 1 < out.size(); ++i) out[i] = static_cast<char>('a' + i % 26);
    return out;
}

std::string bigObject() {
    std::string out = "{";
    out.reserve(kBodyBytes);
    char member[48];
    for (unsigned i = 0;; ++i) {
        const int length = std::snprintf(member, sizeof member, "%s\"player_%07u\":%u", i ? "," : "", i, i);
        if (out.size() + size_t(length) + 1 > kBodyBytes) break;
        out.append(member, size_t(length));
    }
    return out + "}";
}

// Twenty significant digits right beside the halfway point between two
// doubles: only an exact conversion rounds them right.
std::string tieNumbers() { return repeated("[", "2.4703282292062327208e-324", "]"); }

}  // namespace

const std::vector<Shape>& shapes() {
    static const std::vector<Shape> all = {{"flat_zeros", flatZeros},
                                           {"nul_string", nulString},
                                           {"letters_string", lettersString},
                                           {"big_object", bigObject},
                                           {"tie_numbers", tieNumbers}};
    return all;
}

const std::string& body(const Shape& shape) {
    static std::map<std::string, std::string> made;
    auto found = made.find(shape.name);
    if (found == made.end()) found = made.emplace(shape.name, shape.make()).first;
    return found->second;
}

const Shape& shapeNamed(const std::string& name) {
    for (const Shape& shape : shapes()) {
        if (name == shape.name) return shape;
    }
    throw std::invalid_argument("no large body named " + name);
}

std::vector<std::string> ordinaryKeys(size_t count) {
    std::vector<std::string> keys(count);
    char key[32];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(key, sizeof key, "player_%zu", i);
        keys[i] = key;
    }
    return keys;
}

std::string objectOf(const std::vector<std::string>& keys) {
    std::string out = "{";
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i) out += ',';
        out += '"';
        out += keys[i];
        out += "\":";
        out += std::to_string(i);
    }
    return out + "}";
}

}  // namespace large
