// Bodies aimed at the reader's and the number code's fast paths, each family
// at the inputs where a fast form and its plain one could part: the ends of
// sixteen-byte blocks, the last bytes of a body, the lengths where a short
// form hands over to a long one.
#pragma once

#include <string>
#include <vector>

namespace twin {

// Arrays of integers of 1 to 10 digits (runs take up to 8), either sign,
// leading zeros, every way a run can end, at every distance from the
// body's end. (INTEGER_RUN)
std::vector<std::string> integerRunBodies();
// Strings with each byte a scan must find or pass (quote, backslash and
// escapes, each control byte, NUL, bytes from 0x80) at every offset of a
// sixteen-byte block, as values and as keys, near the body's end and not.
// (STRING_SCAN, VALUE_STORES)
std::vector<std::string> stringBodies();
// Runs of 0 to 33 bytes of each blank (the lenient NUL, vertical tab and
// form feed among them), of them all mixed, and of bytes that are no blank,
// at each place a blank may stand; line feeds move the line of an error.
// (WHITESPACE_SCAN)
std::vector<std::string> whitespaceBodies();
// true, false and null in every mix of case, cut at every length,
// misspelt at every byte, run on to eight bytes, in each place a value
// stands and at the body's end.
std::vector<std::string> wordBodies();
// Decimals of 1 to 25 significant digits with the point at each place,
// every exponent sign and a range of exponents, either sign, and the
// literals nearest the roundings' hard cases. (X87_STEP, SWAR_DIGITS)
std::vector<std::string> decimalBodies();
// Integers of 1 to 21 digits, either sign, up to and past both 64-bit
// ends. (SWAR_DIGITS)
std::vector<std::string> integerBodies();

}  // namespace twin
