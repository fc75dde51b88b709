// Helpers shared by the fuzz targets: a failed check aborts, so libFuzzer
// keeps the input as a crash; documents are walked without recursion, since
// fuzzed inputs nest deeper than any stack.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "input_lines.h"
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
