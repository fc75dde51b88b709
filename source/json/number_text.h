// Decimal text to the script machine's 32-bit numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace json {

// An optional sign, then one or more digits, nothing else, within the signed
// 32-bit range. On failure, when message is given, it says why in the words
// the console shows for a bad array index.
bool int32FromText(const char* text, size_t length, int32_t& out, std::string* message = nullptr);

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
