#include "leading_part.h"

namespace large {
namespace {

bool delimiter(char c) { return c == ',' || c == ']' || c == '}' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The document cut as leadingPart says, for at most its own size.
std::string cut(const std::string& document, std::size_t bytes) {
    if (document.size() <= bytes) return document;
    std::string closers;  // of the containers open at the scan, innermost last
    std::string closersAtCut;
    std::size_t cutAt = 0;
    bool keyNext = false;  // in an object, after '{' or ','
    std::size_t i = 0;
    auto cutHere = [&] {
        if (i + closers.size() > bytes) return false;
        cutAt = i;
        closersAtCut = closers;
        return true;
    };
    while (i < document.size()) {
        const char c = document[i];
        if (c == '{' || c == '[') {
            closers += c == '{' ? '}' : ']';
            keyNext = c == '{';
            ++i;
            if (!cutHere()) break;
        } else if (c == '}' || c == ']') {
            closers.pop_back();
            ++i;
            if (!cutHere()) break;
        } else if (c == ',') {
            keyNext = closers.back() == '}';
            ++i;
        } else if (c == ':' || delimiter(c)) {
            ++i;
        } else if (c == '"') {
            for (++i; i < document.size() && document[i] != '"'; ++i) {
                if (document[i] == '\\') ++i;
            }
            ++i;
            const bool key = keyNext;
            keyNext = false;
            if (!key && !cutHere()) break;
        } else {  // a number or a literal
            while (i < document.size() && !delimiter(document[i])) ++i;
            if (!cutHere()) break;
        }
    }
    std::string out = document.substr(0, cutAt);
    out.append(closersAtCut.rbegin(), closersAtCut.rend());
    return out;
}

}  // namespace

std::string leadingPart(const std::string& document, std::size_t bytes) {
    if (bytes < document.size() + 2) return cut(document, bytes);  // no room for an array of it
    std::string out = "[" + document;
    while (out.size() + 1 + document.size() + 1 <= bytes) out += "," + document;
    // The room left beside a comma and the closing bracket.
    if (out.size() + 2 < bytes) {
        const std::string rest = cut(document, bytes - out.size() - 2);
        if (!rest.empty()) out += "," + rest;
    }
    return out + "]";
}

}  // namespace large
