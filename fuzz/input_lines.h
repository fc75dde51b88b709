// How the fuzz targets that make script calls read their inputs: as lines,
// with escapes for the bytes a line cannot hold.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A document with a value of each kind an accessor treats apart, for an
// input whose text does not parse.
constexpr const char* kFallbackDocument =
    R"({"n":5,"big":4294967297,"f":2.5,"s":"42","t":"4.5","w":" 42","list":[1,2,3],"e":[],)"
    R"("o":{"size":7,"a":{"b":[{"c":"d"}]}},"u":9223372036854775808,"flag":true,"nothing":null,)"
    R"("k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k10":10})";

// The input as lines, so that seeds stay readable and mutations keep their
// structure.
inline std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Bytes a line cannot hold: \n, \r, \t, \0, \\ and \xHH; any other
// backslash stays as it is.
inline std::string unescape(std::string_view text) {
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        switch (c) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case '0': out += '\0'; break;
            case '\\': out += '\\'; break;
            case 'x':
                if (i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
                    out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
                    i += 2;
                    break;
                }
                [[fallthrough]];
            default: out += '\\'; out += c; break;
        }
    }
    return out;
}
