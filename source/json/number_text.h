// Decimal text to the script machine's 32-bit numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace json {

// An optional sign, then one or more digits, nothing else, within the signed
// 32-bit range. Inline and on 32-bit words: every array step of a path
// takes one.
inline bool int32FromText(const char* text, size_t length, int32_t& out) {
    const char* p = text;
    const char* const end = text + length;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p == end) return false;
    uint32_t magnitude = 0;
    bool tooLarge = false;
    for (; p < end; ++p) {
        const uint32_t digit = uint32_t(static_cast<unsigned char>(*p)) - '0';
        if (digit > 9) return false;
        // Past 214748364 one more digit leaves the range whatever the sign;
        // up to it, the product and the digit fit 32 bits.
        if (magnitude > 214748364u) {
            tooLarge = true;
        } else {
            magnitude = magnitude * 10 + digit;
        }
    }
    if (tooLarge || magnitude > (negative ? uint32_t(1) << 31 : (uint32_t(1) << 31) - 1)) return false;
    out = static_cast<int32_t>(negative ? 0 - magnitude : magnitude);
    return true;
}

// Why int32FromText refuses text, in the words the console shows for a bad
// array index.
std::string int32TextFault(const char* text, size_t length);

// The floats below are given as their bits and made on integers: no rounding
// mode or flush to zero that the host left set changes them, and no flag of
// its floating-point status is raised. A float returned from a function on
// i386 passes through the x87 unit, whose load of a subnormal sets the
// denormal flag.

// d rounded to the nearest 32-bit float, ties to even; beyond the largest
// float, infinity (no document holds a NaN).
uint32_t nearestFloat(double d);

// An optional sign, digits, an optional fraction and an optional exponent,
// rounded to the nearest 32-bit float; values too large for one are refused.
bool floatFromText(const char* text, size_t length, uint32_t& bits);

}  // namespace json
