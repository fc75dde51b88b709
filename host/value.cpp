/*
 * Builds tagged values, compares them and renders them as text. A factory sets the kind and the
 * one field that kind uses, leaving the rest at their defaults; comparing and printing switch on
 * the kind and read just that field. Printing a float also saves and restores the floating-point
 * state around the formatting.
 */
#include "value.h"

#include <xmmintrin.h>

#include <cstdio>
#include <cstring>
#include <utility>

namespace host {

Value Value::text(std::string bytes) {
    Value v;
    v.kind_ = Kind::Text;
    v.text_ = std::move(bytes);
    return v;
}

Value Value::nullText() {
    Value v;
    v.kind_ = Kind::NullText;
    return v;
}

Value Value::integer(std::int32_t n) {
    Value v;
    v.kind_ = Kind::Int;
    v.number_ = n;
    return v;
}

Value Value::real(float f) {
    Value v;
    v.kind_ = Kind::Float;
    v.real_ = f;
    return v;
}

Value Value::entity(std::int32_t reference) {
    Value v;
    v.kind_ = Kind::Entity;
    v.number_ = reference;
    return v;
}

Value Value::function(std::int32_t handle) {
    Value v;
    v.kind_ = Kind::Function;
    v.number_ = handle;
    return v;
}

Value Value::undefined() { return Value(); }

bool operator==(const Value& a, const Value& b) {
    // Integers, entities and function handles share number_, so integer(3) and entity(3) differ by
    // kind alone.
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
        case Value::Kind::Text: return a.text_ == b.text_;
        case Value::Kind::Int:
        case Value::Kind::Entity:
        case Value::Kind::Function: return a.number_ == b.number_;
        case Value::Kind::Float: return std::memcmp(&a.real_, &b.real_, sizeof a.real_) == 0;
        case Value::Kind::NullText:
        case Value::Kind::Undefined: return true;
    }
    // Reached just by a kind outside the enumerators, which all return above.
    return false;
}

const char* kindName(Value::Kind kind) {
    switch (kind) {
        case Value::Kind::Text: return "text";
        case Value::Kind::NullText: return "null text";
        case Value::Kind::Int: return "int";
        case Value::Kind::Float: return "float";
        case Value::Kind::Entity: return "entity";
        case Value::Kind::Function: return "function";
        case Value::Kind::Undefined: return "undefined";
    }
    return "?";
}

std::string describe(const Value& v) {
    char buf[64];
    switch (v.kind()) {
        case Value::Kind::Text: {
            std::string out = "text \"";
            // Unsigned, so that byte 0xff prints as \xff; a negative char would be widened and
            // print as ffffffff.
            for (unsigned char c : v.bytes()) {
                // Quote and backslash are escaped too, so a bare quote inside the output cannot be
                // mistaken for the closing one: a"b prints as a\x22b.
                if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
                    out += static_cast<char>(c);
                } else {
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                }
            }
            return out + '"';
        }
        case Value::Kind::Float: {
            // The trace describes each pushed value during the plugin's call:
            // this arithmetic of the emulated host's own leaves both units'
            // status words exactly as the plugin handed them, and takes no
            // signal from the exceptions a test unmasked, so that tests see
            // the plugin's doing alone. (fesetenv would not put back the x87
            // condition codes.)
            struct {
                unsigned char bytes[28];
            } x87;
            __asm__ volatile("fnstenv %0" : "=m"(x87));  // masks the x87 exceptions
            const unsigned mxcsr = _mm_getcsr();
            // Sets the six SSE exception mask bits and leaves rounding mode and flags alone, so an
            // inexact or NaN conversion below cannot trap.
            _mm_setcsr(mxcsr | 0x1F80);
            // Nine significant digits are enough to tell any two different finite floats apart.
            std::snprintf(buf, sizeof buf, "float %.9g", static_cast<double>(v.real()));
            // Loading the saved word also drops the flags the formatting raised.
            _mm_setcsr(mxcsr);
            __asm__ volatile("fldenv %0" : : "m"(x87));
            return buf;
        }
        case Value::Kind::Int:
        case Value::Kind::Entity:
        case Value::Kind::Function: return std::string(kindName(v.kind())) + ' ' + std::to_string(v.number());
        case Value::Kind::NullText:
        case Value::Kind::Undefined: return kindName(v.kind());
    }
    return "?";
}

std::ostream& operator<<(std::ostream& out, const Value& v) { return out << describe(v); }

}  // namespace host
