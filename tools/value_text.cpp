/*
 * Turns script values into text: valueText picks a form by the value's kind, sending strings to
 * quoted and floats to floatText, and leaves kinds it has no case for to host::describe. The
 * functions share no state, and quoted and floatText can be called on their own. floatText first
 * finds how many digits the float needs, then lays those digits out itself with a point or an
 * exponent.
 */
#include "value_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tool {

std::string quoted(const std::string& bytes) {
    std::string out = "\"";
    for (const char c : bytes) {
        // Plain char may be signed, which would put bytes from 0x80 up below 0x20; through u they
        // pass unescaped and UTF-8 text stays readable.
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

std::string floatText(float f) {
    if (std::isnan(f)) return "nan";
    if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
    // The fewest significant digits that read back as f; nine always do.
    char buf[32];
    int precision = 1;
    for (;; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*e", precision - 1, static_cast<double>(f));
        if (precision == 9 || std::strtof(buf, nullptr) == f) break;
    }
    const std::string e = buf;  // [-]d[.ddd]e[+-]XX
    const bool negative = e[0] == '-';
    const std::size_t mark = e.find('e');
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < mark; ++i) {
        if (e[i] != '.') digits += e[i];
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const int exponent = std::atoi(e.c_str() + mark + 1);

    // Where printf's %g, at no fewer than its default six digits, would use an exponent.
    std::string out = negative ? "-" : "";
    // With the single digit 1, exponent 6 gives 1e+06 while exponent 5 gives 100000.0; 1234567
    // needs precision 7, so its exponent 6 still prints plainly.
    if (exponent < -4 || exponent >= std::max(precision, 6)) {
        out += digits[0];
        if (digits.size() > 1) out += "." + digits.substr(1);
        char tail[16];
        std::snprintf(tail, sizeof tail, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return out + tail;
    }
    if (exponent < 0) return out + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    // 2.5 has digits 25 and one whole digit; 100 has digits 1 and three whole digits, so two zeros
    // and ".0" follow.
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) return out + digits + std::string(whole - digits.size(), '0') + ".0";
    return out + digits.substr(0, whole) + "." + digits.substr(whole);
}

std::string valueText(const host::Value& v) {
    switch (v.kind()) {
        case host::Value::Kind::Text: return quoted(v.bytes());
        case host::Value::Kind::Int: return std::to_string(v.number());
        case host::Value::Kind::Float: return floatText(v.real());
        case host::Value::Kind::Undefined: return "undefined";
        default: return host::describe(v);
    }
}

}  // namespace tool
