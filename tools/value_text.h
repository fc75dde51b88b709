// Values as velmora-host prints them: what a script received, in a form that
// says its kind (a string in double quotes, an int in digits, a float with a
// point or an exponent, undefined).
#pragma once

#include <string>

#include "value.h"

namespace tool {

// The bytes in double quotes, with quotes, backslashes and control bytes escaped.
std::string quoted(const std::string& bytes);

// The shortest decimal text that reads back as the same 32-bit float, always
// with a point or an exponent; inf, -inf and nan have no digits.
std::string floatText(float f);

std::string valueText(const host::Value& v);

}  // namespace tool
