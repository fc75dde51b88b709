// A dotted path resolved at run time on a peer's document, cut as the plugin
// cuts it: at every ".", each segment an object's key or, on an array, an
// index, or "size" as the last segment. Each step is the peer's own lookup
// (a member by key, an element by index), so that a row measures what a
// path-driven accessor built on that peer would cost.
#pragma once

#include <cstddef>
#include <cstring>
#include <rapidjson/document.h>
#include <vector>

#include "velmora/functions.h"

namespace peerpath {

// A script read as a plugin built on a peer would take it: the handle and
// the path from the script's arguments, read through the host as the
// plugin's accessors read them, and the document found by its handle among
// those the plugin holds.
template <typename Node>
class ScriptRead {
public:
    explicit ScriptRead(std::vector<Node> documents) : documents_(std::move(documents)) {}
    // The document named by argument 0, or null.
    Node document() const {
        const int handle = Plugin_Scr_GetInt(0);
        return handle >= 1 && std::size_t(handle) <= documents_.size() ? documents_[std::size_t(handle) - 1] : nullptr;
    }
    // Argument 1; none is the empty path.
    static const char* path() {
        const char* text = Plugin_Scr_GetString(1);
        return text ? text : "";
    }

private:
    std::vector<Node> documents_;  // handle h at h - 1
};

template <typename Node>
struct Found {
    Node node;          // null: the path reaches nothing
    bool size = false;  // the path ends in "size" on the array `node`
};

// Steps is a peer's lookups: using Node; isArray(n), isObject(n),
// member(n, key, length) and element(n, index), null when absent.
template <typename Steps>
Found<typename Steps::Node> resolve(typename Steps::Node root, const char* path) {
    using Node = typename Steps::Node;
    Found<Node> found{root};
    if (!*path) return found;  // the whole document
    const char* segment = path;
    for (;;) {
        const char* end = std::strchr(segment, '.');
        const bool last = !end;
        if (last) end = segment + std::strlen(segment);
        const std::size_t length = static_cast<std::size_t>(end - segment);
        const Node current = found.node;
        if (Steps::isArray(current)) {
            if (last && length == 4 && std::memcmp(segment, "size", 4) == 0) {
                found.size = true;
                return found;
            }
            // Up to nine digits: every index of a 32-bit array, no overflow.
            if (length == 0 || length > 9) return Found<Node>{nullptr};
            std::size_t index = 0;
            for (const char* d = segment; d != end; ++d) {
                if (*d < '0' || *d > '9') return Found<Node>{nullptr};
                index = index * 10 + std::size_t(*d - '0');
            }
            found.node = Steps::element(current, index);
        } else if (Steps::isObject(current)) {
            found.node = Steps::member(current, segment, length);
        } else {
            return Found<Node>{nullptr};
        }
        if (!found.node || last) return found;
        segment = end + 1;
    }
}

// RapidJSON's lookups: FindMember, and operator[] within Size().
struct RapidJsonSteps {
    using Node = const rapidjson::Value*;
    static bool isArray(Node n) { return n->IsArray(); }
    static bool isObject(Node n) { return n->IsObject(); }
    static Node member(Node n, const char* key, std::size_t length) {
        const auto m = n->FindMember(rapidjson::Value(rapidjson::StringRef(key, static_cast<rapidjson::SizeType>(length))));
        return m == n->MemberEnd() ? nullptr : &m->value;
    }
    static Node element(Node n, std::size_t index) { return index < n->Size() ? &(*n)[rapidjson::SizeType(index)] : nullptr; }
};

}  // namespace peerpath
