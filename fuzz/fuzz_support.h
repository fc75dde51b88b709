// Helpers shared by the fuzz targets: a failed check aborts, so libFuzzer
// keeps the input as a crash; documents are walked without recursion, since
// fuzzed inputs nest deeper than any stack.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/document.h"

[[noreturn]] inline void fuzzFail(const char* file, int line, const std::string& what) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what.c_str());
    std::abort();
}

#define FUZZ_CHECK(condition, what)                                 \
    do {                                                            \
        if (!(condition)) fuzzFail(__FILE__, __LINE__, (what));     \
    } while (0)

// A hash of everything a script could observe in a tree (kinds, numbers,
// bytes, member order), reading every byte of every string on the way.
inline uint64_t fingerprint(const json::Value& root) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* data, size_t length) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < length; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    };
    std::vector<const json::Value*> pending{&root};
    while (!pending.empty()) {
        const json::Value* v = pending.back();
        pending.pop_back();
        const auto kind = static_cast<uint8_t>(v->kind());
        mix(&kind, 1);
        switch (v->kind()) {
            case json::Kind::String: {
                const uint32_t length = v->stringLength();
                mix(&length, sizeof length);
                mix(v->stringData(), length + 1);  // the terminating NUL too
                break;
            }
            case json::Kind::Int: {
                const int64_t i = v->intValue();
                mix(&i, sizeof i);
                break;
            }
            case json::Kind::Uint: {
                const uint64_t u = v->uintValue();
                mix(&u, sizeof u);
                break;
            }
            case json::Kind::Float: {
                const double d = v->floatValue();
                mix(&d, sizeof d);
                break;
            }
            case json::Kind::Array: {
                const uint32_t size = v->arraySize();
                mix(&size, sizeof size);
                for (uint32_t i = size; i-- > 0;) pending.push_back(&v->arrayElements()[i]);
                break;
            }
            case json::Kind::Object: {
                const uint32_t count = v->memberCount();
                mix(&count, sizeof count);
                for (uint32_t i = count; i-- > 0;) {
                    pending.push_back(&v->members()[i].value);
                    pending.push_back(&v->members()[i].key);
                }
                break;
            }
            default: break;
        }
    }
    return h;
}

// The input as lines, so that seeds stay readable and mutations keep their
// structure.
inline std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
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
    for (size_t i = 0; i < text.size(); ++i) {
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
