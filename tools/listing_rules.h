// What each of the plugin's readers should give for a value of a document, by
// the accessors' rules; and the notes a script author needs where the result
// is not what the document says.
#pragma once

#include <cstdint>
#include <string>

#include "script_reads.h"

namespace tool {

enum class Kind { Null, True, False, Integer, Unsigned, Float, String, Array, EmptyObject };

// "null", "integer", "integer from 2^63 up", "empty object"...
const char* kindName(Kind kind);

// One value of the document, as the plugin's reader read it. Objects with
// members are not values of their own: their members are.
struct DocumentValue {
    Kind kind = Kind::Null;
    std::int64_t integer = 0;
    std::uint64_t unsignedInteger = 0;  // from 2^63 up
    double real = 0;
    std::string text;           // a string's bytes
    std::size_t elements = 0;   // an array's
};

// The read a listing line uses: the one that takes the kind, else the one a
// script author would try (int for booleans and the largest integers,
// string for null and objects).
Reader lineReader(Kind kind);

// What int:, float: and string: should give at the value's path; for an
// array, at its path's "size".
Reads expectedReads(const DocumentValue& v);

// Things a script author must know about a value, as flags.
constexpr unsigned kLowBits = 1u << 0;          // an integer beyond 32 bits
constexpr unsigned kFloatRounded = 1u << 1;     // the 32-bit float is not the document's number
constexpr unsigned kNoReader = 1u << 2;         // true, false, null, from 2^63 up, an empty object
constexpr unsigned kNulCut = 1u << 3;           // a string holding a NUL byte
constexpr unsigned kIntTextToo = 1u << 4;       // int: takes the string's text
constexpr unsigned kFloatTextToo = 1u << 5;     // float: takes the string's text
constexpr unsigned kIntTextBeyond = 1u << 6;    // an integer text out of the 32-bit range
constexpr unsigned kFloatTextBeyond = 1u << 7;  // a float text beyond the 32-bit float range
constexpr unsigned kNoteCount = 8;

unsigned notesOf(const DocumentValue& v);

// The notes of one value in words, with the values the plugin gave (`got`);
// empty when there are none.
std::string noteText(unsigned notes, const DocumentValue& v, const Reads& got);

// One note, for the line that folds array elements: what it is, without
// values; null where the line's kinds already say it.
const char* foldedNoteText(unsigned note);

}  // namespace tool
