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

// The end of the run of digits at p.
inline const char* skipDigits(const char* p, const char* end) {
    while (p < end && isDigit(*p)) ++p;
    return p;
}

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
#endif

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

// w followed by the n digits at s; the caller keeps the result below 10^20.
inline uint64_t appendDigits(uint64_t w, const char* s, size_t n) {
#if VELMORA_FAST_SWAR_DIGITS
    static constexpr uint32_t kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
    // Eight digits at a time fit 32 bits, which i386 multiplies cheaply, where
    // a digit at a time is a 64-bit product each: the mantissas of canada's
    // coordinates (parse/plugin/canada, against -DVELMORA_PLAIN_PATHS=SWAR_DIGITS).
    for (; n >= 8; s += 8, n -= 8) w = w * 100000000u + (fourDigits(s) * 10000 + fourDigits(s + 4));
    uint32_t tail = 0;
    if (n >= 4) {
        tail = fourDigits(s);
        s += 4;
    }
    for (size_t i = 0; i < (n & 3); ++i) tail = tail * 10 + digitOf(s[i]);
    return w * kPow10[n] + tail;
#else
    for (size_t i = 0; i < n; ++i) w = w * 10 + digitOf(s[i]);
    return w;
#endif
}

// The value of count digits, the first of them not a zero; false when it
// lies beyond 2^64 - 1.
inline bool integerValue(const char* digits, size_t count, uint64_t& out) {
    if (count <= 19) {
        out = appendDigits(0, digits, count);
        return true;
    }
    if (count > 20) return false;
    const uint64_t head = appendDigits(0, digits, 19);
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
    const char* integer;  // the digits before the point, leading zeros left out
    size_t integerCount;
    const char* fraction;  // the digits after the point, or null
    size_t fractionCount;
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
        uint64_t w = appendDigits(0, literal.integer, literal.integerCount);
        w = appendDigits(w, literal.fraction + leadingZeros, literal.fractionCount - leadingZeros);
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
