// The reader on arbitrary bytes. Whatever it accepts must be a sound tree;
// whatever it rejects must come with a message. When the bytes are strict
// JSON that nlohmann::json accepts, the document must hold the same values:
// the lenient extensions never change the meaning of strict JSON.
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "json/json_reader.h"
#include "json/document.h"

namespace {

using Json = nlohmann::json;

std::string describe(const Json& j) {
    std::string text = j.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (text.size() > 200) text = text.substr(0, 200) + "...";
    return text;
}

// Walks both trees side by side; objects are compared by key lookup, so
// repeated keys (the last one wins) and member order do not matter.
void compare(json::Document& doc, const Json& expected) {
    std::vector<std::pair<json::Value*, const Json*>> pending{{&doc.root(), &expected}};
    while (!pending.empty()) {
        auto [v, j] = pending.back();
        pending.pop_back();
        const auto where = [j = j] { return "value " + describe(*j); };
        switch (j->type()) {
            case Json::value_t::null: FUZZ_CHECK(v->kind() == json::Kind::Null, where()); break;
            case Json::value_t::boolean:
                FUZZ_CHECK(v->kind() == (j->get<bool>() ? json::Kind::True : json::Kind::False), where());
                break;
            case Json::value_t::string: {
                const auto& s = j->get_ref<const std::string&>();
                FUZZ_CHECK(v->kind() == json::Kind::String, where());
                FUZZ_CHECK(v->stringEquals(s.data(), static_cast<uint32_t>(s.size())), where());
                FUZZ_CHECK(v->stringData()[v->stringLength()] == '\0', where() + ": string not NUL-terminated");
                break;
            }
            case Json::value_t::number_integer:  // nlohmann keeps only negative integers here
                FUZZ_CHECK(v->kind() == json::Kind::Int && v->intValue() == j->get<int64_t>(), where());
                break;
            case Json::value_t::number_unsigned: {
                const uint64_t u = j->get<uint64_t>();
                if (u <= uint64_t(INT64_MAX)) {
                    FUZZ_CHECK(v->kind() == json::Kind::Int && v->intValue() == int64_t(u), where());
                } else {
                    FUZZ_CHECK(v->kind() == json::Kind::Uint && v->uintValue() == u, where());
                }
                break;
            }
            case Json::value_t::number_float: {
                const double d = j->get<double>();
                FUZZ_CHECK(v->kind() == json::Kind::Float, where());
                const double mine = v->floatValue();
                FUZZ_CHECK(std::memcmp(&mine, &d, sizeof d) == 0, where() + ": not the nearest double");
                break;
            }
            case Json::value_t::array:
                FUZZ_CHECK(v->kind() == json::Kind::Array && v->arraySize() == j->size(), where());
                for (size_t i = 0; i < j->size(); ++i) pending.emplace_back(&v->arrayElements()[i], &(*j)[i]);
                break;
            case Json::value_t::object: {
                FUZZ_CHECK(v->kind() == json::Kind::Object, where());
                std::set<std::string> keys;
                for (uint32_t i = 0; i < v->memberCount(); ++i) {
                    const json::Value& key = v->members()[i].key;
                    FUZZ_CHECK(key.kind() == json::Kind::String, where() + ": a key that is not a string");
                    keys.emplace(key.stringData(), key.stringLength());
                }
                FUZZ_CHECK(keys.size() == j->size(), where() + ": another set of keys");
                for (auto it = j->begin(); it != j->end(); ++it) {
                    json::Value* member =
                        doc.findMember(*v, it.key().data(), static_cast<uint32_t>(it.key().size()));
                    FUZZ_CHECK(member != nullptr, where() + ": key \"" + it.key() + "\" not found");
                    pending.emplace_back(member, &it.value());
                }
                break;
            }
            default: fuzzFail(__FILE__, __LINE__, "unexpected nlohmann type");
        }
    }
}

// Every key of every object is found, and finds the last member that has it.
void checkLookups(json::Document& doc) {
    std::vector<json::Value*> pending{&doc.root()};
    std::unordered_map<std::string, uint32_t> last;
    while (!pending.empty()) {
        json::Value* v = pending.back();
        pending.pop_back();
        if (v->kind() == json::Kind::Array) {
            for (uint32_t i = 0; i < v->arraySize(); ++i) pending.push_back(&v->arrayElements()[i]);
        } else if (v->kind() == json::Kind::Object) {
            json::Member* members = v->members();
            last.clear();
            for (uint32_t i = 0; i < v->memberCount(); ++i) {
                last[std::string(members[i].key.stringData(), members[i].key.stringLength())] = i;
                pending.push_back(&members[i].value);
            }
            for (const auto& [key, index] : last) {
                json::Value* found = doc.findMember(*v, key.data(), static_cast<uint32_t>(key.size()));
                FUZZ_CHECK(found == &members[index].value, "lookup of \"" + key + "\" does not find its last member");
            }
        }
    }
}

bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    auto doc = std::make_unique<json::Document>();
    std::string error;
    const bool ok = json::readDocument(text, size, *doc, error);
    if (size == 0) FUZZ_CHECK(ok && doc->root().kind() == json::Kind::Null, "empty text is not a null document");
    if (ok) {
        fingerprint(doc->root());  // every byte of the tree is readable
        checkLookups(*doc);
    } else {
        FUZZ_CHECK(!error.empty() && error.find(" (line ") != std::string::npos, "error without position: " + error);
    }

    // nlohmann skips a byte order mark, which is not JSON text.
    if (size == 0 || (size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0)) return 0;
    const Json expected = Json::parse(text, text + size, nullptr, /*allow_exceptions=*/false);
    if (expected.is_discarded()) return 0;
    if (!ok) {
        // nlohmann reads integers beyond 64 bits as floats; this reader refuses them.
        FUZZ_CHECK(startsWith(error, "Overflow in integral conversion"), "strict JSON rejected: " + error);
        return 0;
    }
    compare(*doc, expected);
    return 0;
}
