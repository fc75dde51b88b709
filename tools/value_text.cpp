/*
 * Renders floats, strings and host values as text for the tool's output. Both float widths go
 * through one template, which raises the precision until strtof or strtod gives the value back,
 * then lays the digits out as JavaScript would. valueText picks a form by the value's kind and
 * leaves the kinds it has no case for to host::describe; describedValue replaces that text for
 * floats alone.
 */
#include "value_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tool {

namespace {

// The fewest significant digits that read back as the value (nine always do
// for a 32-bit float, seventeen for a 64-bit one), in JavaScript's form.
template <typename Number>
std::string shortestText(Number value, int mostDigits, Number (*readBack)(const char*, char**)) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[40];
    for (int precision = 1;; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*e", precision - 1, static_cast<double>(value));
        // 0.1f stops at precision 1, since 1e-01 already reads back as the same float; the digit
        // limit ends the loop in any case.
        if (precision == mostDigits || readBack(buf, nullptr) == value) break;
    }
    const std::string e = buf;  // [-]d[.ddd]e[+-]XX
    const bool negative = e[0] == '-';
    const std::size_t mark = e.find('e');
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < mark; ++i) {
        if (e[i] != '.') digits += e[i];
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    // The value is 0.DIGITS times 10 to the point, as JavaScript's Number::toString has it.
    const long point = std::strtol(e.c_str() + mark + 1, nullptr, 10) + 1;
    const auto count = static_cast<long>(digits.size());
    std::string out = negative ? "-" : "";
    // 1500 has digits 15 and point 4, so two zeros and ".0" follow: 1500.0.
    if (count <= point && point <= 21) return out + digits + std::string(std::size_t(point - count), '0') + ".0";
    // 12.5 has digits 125 and point 2: the first two go before the point.
    if (0 < point && point <= 21) return out + digits.substr(0, std::size_t(point)) + "." + digits.substr(std::size_t(point));
    // 0.05 has digit 5 and point -1: one zero is put between the point and the digit.
    if (-6 < point && point <= 0) return out + "0." + std::string(std::size_t(-point), '0') + digits;
    out += digits[0];
    if (count > 1) out += "." + digits.substr(1);
    return out + (point > 0 ? "e+" : "e-") + std::to_string(std::labs(point - 1));
}

}  // namespace

std::string quoted(const std::string& bytes) {
    std::string out = "\"";
    for (const char c : bytes) {
        // A plain char may be signed, and a byte from 0x80 up would then be negative and be
        // escaped as a control byte instead of copied.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (u < 0x20 || u == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", u);
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string floatText(float f) { return shortestText<float>(f, 9, std::strtof); }

std::string doubleText(double d) { return shortestText<double>(d, 17, std::strtod); }

std::string valueText(const host::Value& v) {
    switch (v.kind()) {
        case host::Value::Kind::Text: return quoted(v.bytes());
        case host::Value::Kind::Int: return std::to_string(v.number());
        case host::Value::Kind::Float: return floatText(v.real());
        case host::Value::Kind::Undefined: return "undefined";
        default: return host::describe(v);
    }
}

std::string describedValue(const host::Value& v) {
    return v.is(host::Value::Kind::Float) ? "float " + floatText(v.real()) : host::describe(v);
}

}  // namespace tool
