/*
 * Parses the body and walks its values depth first with a stack on the heap, giving each value's
 * path as it is popped. Children are pushed last to first, so they pop in the body's order. The
 * stack's pointers lead into doc, which lives until the return.
 */
#include "document_paths.h"

#include <memory>
#include <set>
#include <utility>

#include "json/document.h"
#include "json/json_reader.h"

namespace twin {

std::vector<std::string> documentPaths(const std::string& body) {
    auto doc = std::make_unique<json::Document>();
    std::string error;
    if (!json::readDocument(body.data(), body.size(), *doc, error)) return {};
    std::vector<std::string> paths;
    // No recursion: bodies nest deeper than a stack.
    std::vector<std::pair<const json::Value*, std::string>> pending{{&doc->root(), std::string()}};
    const auto below = [](const std::string& path, std::string segment) {
        return path.empty() ? segment : path + "." + segment;
    };
    while (!pending.empty()) {
        auto [value, path] = std::move(pending.back());
        pending.pop_back();
        paths.push_back(path);
        if (value->kind() == json::Kind::Array) {
            paths.push_back(below(path, "size"));
            for (uint32_t i = value->arraySize(); i-- > 0;) {
                pending.emplace_back(&value->arrayElements()[i], below(path, std::to_string(i)));
            }
        } else if (value->kind() == json::Kind::Object) {
            std::set<std::string> seen;
            for (uint32_t i = value->memberCount(); i-- > 0;) {
                const json::Member& m = value->members()[i];
                std::string key(m.key.stringData(), m.key.stringLength());
                // Going backwards meets the last of equal keys first and skips the earlier ones:
                // {"a":1,"b":2,"a":3} gives b, then a for the 3.
                if (!seen.insert(key).second) continue;
                pending.emplace_back(&m.value, below(path, std::move(key)));
            }
        }
    }
    return paths;
}

}  // namespace twin
