// JSON number literals to a document's 64-bit values: the scan over a
// literal's digits, their value as an integer, and the exactly rounded double
// of a decimal. (number_text is the scripts' side: texts to the script
// machine's 32-bit numbers.)
//
// Everything here computes on integers, because the floating-point status is
// the host's: one inexact SSE division sets MXCSR's precision flag, and traps
// where the host unmasked it. The x87 step alone uses floating-point
// arithmetic, inside an x87 environment of its own (extended_precision.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fast_float/fast_float.h"
#include "json/limits.h"

#if VELMORA_FAST_X87_STEP
#include "json/extended_precision.h"
#endif

namespace json {

// The digit's value, or 10 and above for any other byte.
inline unsigned digitOf(char c) { return unsigned(static_cast<unsigned char>(c)) - unsigned('0'); }
inline bool isDigit(char c) { return digitOf(c) < 10; }

#if VELMORA_FAST_SWAR_DIGITS
// The value of four ASCII digits, the first in the lowest byte: pairs, then
// the two pairs, in 32-bit arithmetic.
inline uint32_t fourDigits(const char* s) {
    uint32_t v;
    std::memcpy(&v, s, sizeof v);
    v -= 0x30303030u;
    v = v * 10 + (v >> 8);
    return (v & 0xFF) * 100 + ((v >> 16) & 0xFF);
}

// How many of the four bytes of x, the first in the lowest byte, are digits
// before any other byte. A byte that is not a digit may carry or borrow into
// the bytes after it, never into those before.
inline unsigned leadingDigits(uint32_t x) {
    const uint32_t other = ((x & 0xF0F0F0F0u) ^ 0x30303030u) | (((x + 0x06060606u) & 0xF0F0F0F0u) ^ 0x30303030u);
    return other ? unsigned(__builtin_ctz(other)) / 8 : 4;
}

// The value of the first n (1 to 4) bytes of x, all digits: the bytes after
// them shifted out, zeros shifted in ahead of them.
inline uint32_t digitsValue(uint32_t x, unsigned n) {
    uint32_t v = (x - 0x30303030u) << (32 - 8 * n);
    v = v * 10 + (v >> 8);
    return (v & 0xFF) * 100 + ((v >> 16) & 0xFF);
}

constexpr uint32_t kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
#endif

// The end of the run of digits at p; w becomes w followed by those digits,
// modulo 2^64 (a caller uses it only for at most 19 significant digits).
inline const char* scanDigits(const char* p, const char* end, uint64_t& w) {
#if VELMORA_FAST_SWAR_DIGITS
    // Eight bytes at a time, counted and valued in two 32-bit words, which
    // i386 multiplies cheaply, where a digit at a time is a branch and a
    // 64-bit product each: the mantissas of canada's coordinates
    // (parse/plugin/canada, against -DVELMORA_PLAIN_PATHS=SWAR_DIGITS).
    while (end - p >= 8) {
        uint32_t low, high;
        std::memcpy(&low, p, sizeof low);
        std::memcpy(&high, p + 4, sizeof high);
        const unsigned lowCount = leadingDigits(low);
        if (lowCount < 4) {
            if (lowCount) w = w * kPow10[lowCount] + digitsValue(low, lowCount);
            return p + lowCount;
        }
        const unsigned highCount = leadingDigits(high);
        if (highCount < 4) {
            const uint32_t value = digitsValue(low, 4) * kPow10[highCount] + (highCount ? digitsValue(high, highCount) : 0);
            w = w * kPow10[4 + highCount] + value;
            return p + 4 + highCount;
        }
        w = w * kPow10[8] + (fourDigits(p) * 10000 + fourDigits(p + 4));
        p += 8;
    }
    // The last bytes of the body: fewer than eight digits.
    uint32_t tail = 0;
    unsigned count = 0;
    for (unsigned digit; p < end && (digit = digitOf(*p)) < 10; ++p, ++count) tail = tail * 10 + digit;
    if (count) w = w * kPow10[count] + tail;
    return p;
#else
    for (unsigned digit; p < end && (digit = digitOf(*p)) < 10; ++p) w = w * 10 + digit;
    return p;
#endif
}

#if VELMORA_FAST_INTEGER_RUN
static_assert(limits::kShortIntegerDigits <= 9, "a short integer is below 2^31");

// An integer literal of at most limits::kShortIntegerDigits digits at s,
// after its sign: true with its value and the byte after its digits when
// that byte ends it; false when s holds no digit, more of them, or a
// fraction or an exponent follows. The kShortIntegerDigits + 1 bytes from
// s must be readable.
inline bool shortInteger(const char* s, uint32_t& value, const char*& after) {
    const char* p = s;
    uint32_t v = 0;
    for (unsigned digit; p < s + limits::kShortIntegerDigits && (digit = digitOf(*p)) < 10; ++p) v = v * 10 + digit;
    if (p == s || (*p != ',' && (isDigit(*p) || *p == '.' || (*p | 0x20) == 'e'))) return false;
    value = v;
    after = p;
    return true;
}
#endif

// The value of count digits, the first of them not a zero, given their
// value modulo 2^64 as scanDigits made it; false when it lies beyond
// 2^64 - 1.
inline bool integerValue(const char* digits, size_t count, uint64_t scanned, uint64_t& out) {
    if (count <= 19) {
        out = scanned;
        return true;
    }
    if (count > 20) return false;
    uint64_t head = 0;
    scanDigits(digits, digits + 19, head);
    const unsigned last = digitOf(digits[19]);
    constexpr uint64_t kTenth = UINT64_MAX / 10;  // 1844674407370955161, remainder 5
    if (head > kTenth || (head == kTenth && last > UINT64_MAX % 10)) return false;
    out = head * 10 + last;
    return true;
}

// A literal with a fraction or an exponent, as the reader found it.
struct DecimalLiteral {
    const char* text;  // the whole literal, sign included
    const char* end;
    bool negative;
    size_t integerCount;  // the digits before the point, leading zeros left out
    const char* fraction;  // the digits after the point, or null
    size_t fractionCount;
    uint64_t digits;  // the value of all those digits, modulo 2^64
    int64_t exponent;  // the written exponent; its magnitude stops growing once past 2^28
};

// The bits of the float or double nearest to a decimal text already found
// well formed (a minus sign, digits, a fraction, an exponent, all but the
// digits optional), ties to even: fast_float's exact algorithm alone.
template <typename T>
uint64_t nearestFromText(const char* text, const char* end);

// The float literals of one parse.
class DecimalConversion {
public:
    // The bits of the double nearest to the literal, ties to even: infinity
    // past the largest double, a zero of the literal's sign below the smallest.
    // The significant digits, up to 19 of them, go into a 64-bit integer with
    // the decimal exponent beside it, and the double comes from that pair;
    // only literals of more digits, or the rare pair that needs the full
    // decimal comparison, are converted again from the text. Inlined into the
    // reader's number scan, as it was inside the reader: a call per literal
    // shows on parse/plugin/canada.
    __attribute__((always_inline)) uint64_t toDouble(const DecimalLiteral& literal) {
        using Format = fast_float::binary_format<double>;
        // Zeros after the point count as digits only once one is not a zero.
        size_t leadingZeros = 0;
        if (literal.integerCount == 0) {
            while (leadingZeros < literal.fractionCount && literal.fraction[leadingZeros] == '0') ++leadingZeros;
        }
        if (literal.integerCount + literal.fractionCount - leadingZeros > 19) {
            return nearestFromText<double>(literal.text, literal.end);
        }
        // Zeros ahead of the first other digit add nothing to the value.
        const uint64_t w = literal.digits;
        const int64_t q = literal.exponent - int64_t(literal.fractionCount);
        const uint64_t sign = uint64_t(literal.negative) << 63;
#if VELMORA_FAST_X87_STEP
        uint64_t bits;
        if (x87_.scale(w, q, bits)) return bits | sign;
#endif
        const fast_float::adjusted_mantissa am = fast_float::compute_float<Format>(q, w);
        if (am.power2 < 0) return nearestFromText<double>(literal.text, literal.end);
        return am.mantissa | uint64_t(am.power2) << Format::mantissa_explicit_bits() | sign;
    }

#if VELMORA_FAST_X87_STEP
private:
    // Set up at the first literal it takes, put back when the parse ends.
    ExtendedPrecision x87_;
#endif
};

}  // namespace json
