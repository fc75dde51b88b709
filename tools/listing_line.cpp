/*
 * Turns the facts about one listed value into text: why its path fails, how the path looks, where
 * two sets of reads disagree. An empty result means there is nothing to report.
 */
#include "listing_line.h"

#include <cstdio>

#include "value_text.h"

namespace tool {

const char* unreachableText(Unreachable why) {
    switch (why) {
        case Unreachable::No: return "";
        case Unreachable::KeyHasDot: return "unreachable: the key contains \".\"";
        case Unreachable::KeyHasNul: return "unreachable: the key contains a NUL byte, where the path text ends";
        case Unreachable::EmptyKeyAtRoot: return "unreachable: the key is empty, and the empty path is the whole document";
    }
    return "";
}

std::string shownPath(const std::string& path, bool& escaped) {
    escaped = false;
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        // Where char is signed, UTF-8 bytes are negative and would count as control bytes without
        // this.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7f) {
            out += c;
            continue;
        }
        // A newline becomes \x0a: four characters and the NUL.
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", u);
        out += buf;
        escaped = true;
    }
    return out;
}

std::string mismatchText(const Reads& got, const Reads& expected) {
    std::string out;
    for (const Reader reader : kReaders) {
        if (of(got, reader) == of(expected, reader)) continue;
        // The first difference brings the heading, later ones a comma.
        out += out.empty() ? "the plugin differs from the document: " : ", ";
        out += std::string(readerName(reader)) + ": gives " + valueText(of(got, reader)) + ", expected " +
               valueText(of(expected, reader));
    }
    return out;
}

}  // namespace tool
