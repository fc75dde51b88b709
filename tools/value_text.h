// Values as velmora-host prints them: what a script received, in a form that
// says its kind (a string in double quotes, an int in digits, a float with a
// point or an exponent, undefined).
#pragma once

#include <string>

#include "value.h"

namespace tool {

// The bytes in double quotes, with quotes, backslashes and control bytes escaped.
std::string quoted(const std::string& bytes);

// The shortest decimal text that reads back as the same 32-bit float, in the
// form JavaScript gives a number: plain decimals from 1e-6 up to 1e21, an
// exponent outside (1e-7, 1e+21), and a point where plain digits would read
// as an int (3.0); inf, -inf and nan have no digits.
std::string floatText(float f);
// The same for a 64-bit float: the number a document holds.
std::string doubleText(double d);

std::string valueText(const host::Value& v);

// What a value is, for messages: "float 2.5", "int 7", "text \"a\"".
std::string describedValue(const host::Value& v);

}  // namespace tool
