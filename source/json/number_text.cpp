#include "json/number_text.h"

#include <cstring>

#include "json/number_literal.h"

namespace json {
namespace {

// Length of the UTF-8 character starting at p, or 0 when the bytes there do
// not form a valid one.
size_t utf8CharLength(const unsigned char* p, size_t available) {
    const unsigned char c = p[0];
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;   // overlong
        if (c == 0xED) high = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;   // overlong
        if (c == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    if (available < length || p[1] < low || p[1] > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    }
    return length;
}

// The character shown in a message: itself when printable, escaped otherwise.
std::string showCharacter(const char* p, size_t available) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(p);
    const size_t length = utf8CharLength(bytes, available);
    if (length == 1) {
        switch (bytes[0]) {
            case '\n': return "\\n";
            case '\t': return "\\t";
            case '\r': return "\\r";
            default: break;
        }
    }
    if (length == 0 || (length == 1 && (bytes[0] < 0x20 || bytes[0] == 0x7F))) {
        static const char kHex[] = "0123456789ABCDEF";
        return std::string{'\\', 'x', kHex[bytes[0] >> 4], kHex[bytes[0] & 0x0F]};
    }
    return std::string(p, length);
}

}  // namespace

std::string int32TextFault(const char* text, size_t length) {
    const char* p = text;
    const char* end = text + length;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    const char* digits = p;
    while (p < end && isDigit(*p)) ++p;
    if (p < end) return "Unexpected '" + showCharacter(p, size_t(end - p)) + "' when converting from type string to type int";
    if (p == digits) return "Unexpected end of input when converting from type string to type int";
    return "Overflow in integral conversion";
}

uint32_t nearestFloat(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    const uint32_t sign = static_cast<uint32_t>(bits >> 32) & 0x80000000u;
    const auto exponent = static_cast<int>(bits >> 52) & 0x7FF;
    const int floatExponent = exponent - 896;  // 896: the difference of the two biases
    uint32_t magnitude;
    if (floatExponent >= 255) {
        magnitude = 0x7F800000u;
    } else {
        // 53 significant bits down to 24, or fewer where the float is subnormal.
        const uint64_t significand = (bits & ((uint64_t(1) << 52) - 1)) | uint64_t(1) << 52;
        const int shift = floatExponent >= 1 ? 29 : 30 - floatExponent;
        if (exponent == 0 || shift >= 54) {
            magnitude = 0;  // below half the smallest subnormal float
        } else {
            uint32_t kept = static_cast<uint32_t>(significand >> shift);
            const uint64_t rest = significand & ((uint64_t(1) << shift) - 1);
            const uint64_t half = uint64_t(1) << (shift - 1);
            if (rest > half || (rest == half && (kept & 1))) ++kept;
            // The leading bit in kept adds the last 1 to the exponent field,
            // and a carry out of the significand goes on into it.
            magnitude = (floatExponent >= 1 ? uint32_t(floatExponent - 1) << 23 : 0) + kept;
        }
    }
    return sign | magnitude;
}

bool floatFromText(const char* text, size_t length, uint32_t& bits) {
    const char* p = text;
    const char* end = text + length;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    const char* number = length && *text == '+' ? text + 1 : text;  // the conversion takes no plus sign
    const char* digits = p;
    while (p < end && isDigit(*p)) ++p;
    if (p == digits) return false;
    if (p < end && *p == '.') {
        const char* fraction = ++p;
        while (p < end && isDigit(*p)) ++p;
        if (p == fraction) return false;
    }
    if (p < end && (*p | 0x20) == 'e') {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        const char* exponent = p;
        while (p < end && isDigit(*p)) ++p;
        if (p == exponent) return false;
    }
    if (p != end) return false;
    const auto value = static_cast<uint32_t>(nearestFromText<float>(number, end));
    if ((value & 0x7F800000u) == 0x7F800000u) return false;  // infinity
    bits = value;
    return true;
}

}  // namespace json
