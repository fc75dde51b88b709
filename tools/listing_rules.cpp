/*
 * Works out by rule what the int, float and string readers should give for one document value, and
 * words the notes on results that differ from the document. expectedReads and notesOf parse a
 * string's text with the same two helpers, so an expected read and its note follow one grammar and
 * one range check. noteText then turns the flags into words, quoting the values the plugin really
 * gave, while foldedNoteText words a single flag without values. Nothing is kept between calls.
 */
#include "listing_rules.h"

#include <cmath>
#include <cstdlib>

#include "value_text.h"

namespace tool {

namespace {

using host::Value;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// An optional sign and one or more digits, nothing else; `value` is set when
// the number lies in the signed 32-bit range.
bool integerText(const std::string& s, bool& inRange, std::int32_t& value) {
    std::size_t i = s.empty() || (s[0] != '+' && s[0] != '-') ? 0 : 1;
    const bool negative = i == 1 && s[0] == '-';
    // Refuses the empty string and a lone sign, since no digit would follow.
    if (i == s.size()) return false;
    std::int64_t magnitude = 0;
    for (; i < s.size(); ++i) {
        if (!isDigit(s[i])) return false;
        // Stops growing once past 2^31, so the magnitude stays far below the 64-bit limit however
        // long the text is. For "99999999999" it rests at 9999999999 after ten digits, while the
        // loop still checks that the rest are digits.
        if (magnitude <= (std::int64_t(1) << 31)) magnitude = magnitude * 10 + (s[i] - '0');
    }
    // The negative side reaches one further: "-2147483648" is in range, "2147483648" is not.
    inRange = magnitude <= (negative ? std::int64_t(1) << 31 : (std::int64_t(1) << 31) - 1);
    if (inRange) value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    return true;
}

// An optional sign, digits, an optional point and digits, an optional
// exponent, nothing else; `value` is set when the number has a 32-bit float.
bool floatText(const std::string& s, bool& inRange, float& value) {
    std::size_t i = s.empty() || (s[0] != '+' && s[0] != '-') ? 0 : 1;
    auto digits = [&] {
        const std::size_t start = i;
        while (i < s.size() && isDigit(s[i])) ++i;
        return i > start;
    };
    if (!digits()) return false;
    // The comma steps over the point before digits are asked for, so "1." is refused; ".5" has
    // already failed for want of a leading digit.
    if (i < s.size() && s[i] == '.' && (++i, !digits())) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digits()) return false;
    }
    if (i != s.size()) return false;
    // The grammar above must run first: strtof alone would also take leading spaces, "inf", "nan"
    // and hexadecimal, and would stop quietly at trailing text or a NUL.
    const float f = std::strtof(s.c_str(), nullptr);  // rounds to nearest; tiny values give 0 or a subnormal
    // Overflow comes back as infinity, so "1e39" is well formed but out of range.
    inRange = !std::isinf(f);
    if (inRange) value = f;
    return true;
}

// The unsigned step reduces modulo 2^32: 4294967303 becomes 7, and 2147483648 becomes -2147483648.
std::int32_t low32Bits(std::int64_t n) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(n)); }

}  // namespace

const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::Null: return "null";
        case Kind::True: return "true";
        case Kind::False: return "false";
        case Kind::Integer: return "integer";
        case Kind::Unsigned: return "integer from 2^63 up";
        case Kind::Float: return "float";
        case Kind::String: return "string";
        case Kind::Array: return "array";
        case Kind::EmptyObject: return "empty object";
    }
    return "";
}

Reader lineReader(Kind kind) {
    switch (kind) {
        case Kind::Float: return Reader::Float;
        case Kind::String:
        case Kind::Null:
        case Kind::EmptyObject: return Reader::String;
        default: return Reader::Int;
    }
}

// The slots are int, float and string, in that order; one left undefined means that reader should
// give nothing for this kind.
Reads expectedReads(const DocumentValue& v) {
    Reads r{Value::undefined(), Value::undefined(), Value::undefined()};
    switch (v.kind) {
        case Kind::Integer: r[0] = Value::integer(low32Bits(v.integer)); break;
        case Kind::Float: r[1] = Value::real(static_cast<float>(v.real)); break;
        case Kind::String: {
            bool inRange = false;
            std::int32_t n = 0;
            float f = 0;
            // Text beyond the range leaves the slot undefined rather than wrapped, unlike a real
            // integer. "42" fills both number slots, "1e3" only the float one.
            if (integerText(v.text, inRange, n) && inRange) r[0] = Value::integer(n);
            if (floatText(v.text, inRange, f) && inRange) r[1] = Value::real(f);
            // Without a NUL, find gives npos and substr keeps the whole text.
            r[2] = Value::text(v.text.substr(0, v.text.find('\0')));
            break;
        }
        case Kind::Array: {
            // The "size" query answers both number readers with an int.
            const auto count = static_cast<std::int32_t>(v.elements);
            r[0] = Value::integer(count);
            r[1] = Value::integer(count);
            break;
        }
        default: break;
    }
    return r;
}

unsigned notesOf(const DocumentValue& v) {
    switch (v.kind) {
        case Kind::Integer: return low32Bits(v.integer) == v.integer ? 0u : kLowBits;
        case Kind::Float: {
            // A script sees the float as printed; the note is due when that names another number.
            const std::string shown = tool::floatText(static_cast<float>(v.real));
            // Compares the printed text read back as a double, not the float itself: 0.1f widened
            // is not 0.1, yet no note is due if it prints as "0.1".
            return std::strtod(shown.c_str(), nullptr) == v.real ? 0u : kFloatRounded;
        }
        case Kind::Null:
        case Kind::True:
        case Kind::False:
        case Kind::Unsigned:
        case Kind::EmptyObject: return kNoReader;
        case Kind::String: {
            unsigned notes = v.text.find('\0') != std::string::npos ? kNulCut : 0u;
            bool inRange = false;
            std::int32_t n = 0;
            float f = 0;
            // The flags can join: "3000000000" is integer text beyond 32 bits and also a valid
            // float text.
            if (integerText(v.text, inRange, n)) notes |= inRange ? kIntTextToo : kIntTextBeyond;
            if (floatText(v.text, inRange, f)) notes |= inRange ? kFloatTextToo : kFloatTextBeyond;
            return notes;
        }
        case Kind::Array: return 0;
    }
    return 0;
}

// The first three flags each belong to kinds that get no other note, so they return at once; only
// strings can gather several parts.
std::string noteText(unsigned notes, const DocumentValue& v, const Reads& got) {
    if (notes & kLowBits) return "low 32 bits of " + std::to_string(v.integer);
    if (notes & kFloatRounded) return "32-bit float of " + doubleText(v.real);
    if (notes & kNoReader) {
        switch (v.kind) {
            case Kind::True:
            case Kind::False: return std::string(kindName(v.kind)) + ": no reader gives booleans";
            case Kind::Null: return "null: no reader gives null";
            case Kind::Unsigned: return std::to_string(v.unsignedInteger) + ": no reader gives integers from 2^63 up";
            default: return "empty object: no reader gives objects";
        }
    }
    std::string out;
    auto add = [&out](const std::string& part, const char* joint) { out += (out.empty() ? "" : joint) + part; };
    // Both number grammars refuse a NUL, so this note stands alone. For the bytes "ab", NUL, "cd"
    // it says 2 of 5.
    if (notes & kNulCut) {
        add("a NUL byte cuts it: a script gets " + std::to_string(v.text.find('\0')) + " of " +
                std::to_string(v.text.size()) + " bytes",
            "; ");
    }
    if (notes & kIntTextToo) add("also int: " + valueText(of(got, Reader::Int)), "; ");
    if (notes & kIntTextBeyond) add("integer text beyond 32 bits: int: gives " + valueText(of(got, Reader::Int)), "; ");
    if (notes & kFloatTextToo) {
        // Drops "also" when an int note precedes it, so the two read as one phrase joined by a
        // comma.
        add((notes & (kIntTextToo | kIntTextBeyond) ? "float: " : "also float: ") + valueText(of(got, Reader::Float)),
            ", ");
    }
    if (notes & kFloatTextBeyond) {
        add("float text beyond the 32-bit float range: float: gives " + valueText(of(got, Reader::Float)), "; ");
    }
    return out;
}

// The switch matches a whole value, so flags must be passed one at a time; two joined together
// give null.
const char* foldedNoteText(unsigned note) {
    switch (note) {
        case kLowBits: return "low 32 bits of a larger integer";
        case kFloatRounded: return "a 32-bit float unlike the document's number";
        case kNoReader: return nullptr;  // the folded line's kinds say it: "undefined (true)"
        case kNulCut: return "cut at a NUL byte";
        case kIntTextToo: return "int: takes the text too";
        case kFloatTextToo: return "float: takes the text too";
        // The fixed "undefined" here and in the float case below relies on expectedReads leaving
        // out-of-range text undefined; change them together.
        case kIntTextBeyond: return "integer text beyond 32 bits (int: gives undefined)";
        case kFloatTextBeyond: return "float text beyond the 32-bit float range (float: gives undefined)";
        default: return nullptr;
    }
}

}  // namespace tool
