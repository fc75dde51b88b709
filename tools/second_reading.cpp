/*
 * Checks one parse of a JSON body against another without building a second tree. readAgain runs
 * nlohmann::json's event parser over the body, and Lockstep answers its events by stepping through
 * the plugin's tree: open_ holds the containers entered, each with its place, and take() hands out
 * the value an event must match. The first event that does not match writes the message and
 * returns false, which ends the parse, so the text tells the earliest difference. The tree is held
 * by pointer and must outlive the check.
 */
#include "second_reading.h"

#include <cstring>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "listing_line.h"
#include "value_text.h"

namespace tool {

namespace {

using Json = nlohmann::json;

// A string for a message: quoted, and cut where it runs long.
std::string shortQuoted(const char* bytes, std::size_t length) {
    // The limit counts bytes: a string of 40 is shown whole, one of 41 as its first 40 and its
    // length.
    constexpr std::size_t kShown = 40;
    if (length <= kShown) return quoted(std::string(bytes, length));
    return quoted(std::string(bytes, kShown)) + "... (" + std::to_string(length) + " bytes)";
}

std::string describe(const json::Value& v) {
    switch (v.kind()) {
        case json::Kind::Null: return "null";
        case json::Kind::True: return "true";
        case json::Kind::False: return "false";
        case json::Kind::Int: return "the integer " + std::to_string(v.intValue());
        case json::Kind::Uint: return "the integer " + std::to_string(v.uintValue());
        case json::Kind::Float: return "the float " + doubleText(v.floatValue());
        case json::Kind::String: return "the string " + shortQuoted(v.stringData(), v.stringLength());
        case json::Kind::Array: return "an array of " + std::to_string(v.arraySize()) + " elements";
        case json::Kind::Object: return "an object of " + std::to_string(v.memberCount()) + " members";
    }
    // Reached only when kind() is none of the enumerators above.
    return "a value";
}

// A callback for a value calls take() once, even where nothing can match, since path() names the
// place by what was last taken.
class Lockstep : public nlohmann::json_sax<Json> {
public:
    explicit Lockstep(const json::Value& root) : root_(&root) {}

    bool null() override { return scalar(json::Kind::Null, "null"); }
    bool boolean(bool b) override { return scalar(b ? json::Kind::True : json::Kind::False, b ? "true" : "false"); }
    bool number_integer(number_integer_t n) override {
        // nlohmann::json sends integers written with a minus sign here and the others to
        // number_unsigned.
        const json::Value* v = take();
        if (v != nullptr && v->kind() == json::Kind::Int && v->intValue() == n) return true;
        return differ(v, "the integer " + std::to_string(n));
    }
    bool number_unsigned(number_unsigned_t n) override {
        // The sign is tested before the cast: an Int of -1 would otherwise become 2^64 - 1 and
        // match that number.
        const json::Value* v = take();
        // The plugin's reader keeps integers below 2^63 signed.
        const bool same = v != nullptr && ((v->kind() == json::Kind::Int && v->intValue() >= 0 &&
                                            static_cast<std::uint64_t>(v->intValue()) == n) ||
                                           (v->kind() == json::Kind::Uint && v->uintValue() == n));
        if (same) return true;
        return differ(v, "the integer " + std::to_string(n));
    }
    bool number_float(number_float_t d, const string_t&) override {
        const json::Value* v = take();
        if (v != nullptr && v->kind() == json::Kind::Float) {
            // Compares the bits, so 0.0 and -0.0 differ although == calls them equal.
            const double mine = v->floatValue();
            if (std::memcmp(&mine, &d, sizeof d) == 0) return true;
        }
        return differ(v, "the float " + doubleText(d));
    }
    bool string(string_t& s) override {
        const json::Value* v = take();
        // Equal lengths come first, so memcmp stays inside both strings; a NUL byte within them is
        // compared like any other.
        if (v != nullptr && v->kind() == json::Kind::String && v->stringLength() == s.size() &&
            std::memcmp(v->stringData(), s.data(), s.size()) == 0) {
            return true;
        }
        return differ(v, "the string " + shortQuoted(s.data(), s.size()));
    }
    bool binary(binary_t&) override { return differ(take(), "binary data"); }  // JSON text has none

    // The size is ignored, as a text parser does not know it at the opening brace; a differing
    // count shows in key(), take() or close().
    bool start_object(std::size_t) override { return open(json::Kind::Object, "an object"); }
    bool key(string_t& k) override {
        Open& o = open_.back();
        if (o.next == o.container->memberCount()) {
            // next is already at the member count, so path() has no member to name and takes this
            // key instead.
            extraKey_ = k;
            return differ("no more members", "the key " + shortQuoted(k.data(), k.size()));
        }
        // next moves on before the comparison, so path() finds the key at next - 1, both when the
        // key differs and when its value does.
        const json::Value& mine = o.container->members()[o.next++].key;
        if (mine.stringLength() != k.size() || std::memcmp(mine.stringData(), k.data(), k.size()) != 0) {
            return differ("the key " + shortQuoted(mine.stringData(), mine.stringLength()),
                          "the key " + shortQuoted(k.data(), k.size()));
        }
        pending_ = &o.container->members()[o.next - 1].value;
        return true;
    }
    bool end_object() override { return close("no more members"); }
    bool start_array(std::size_t) override { return open(json::Kind::Array, "an array"); }
    bool end_array() override { return close("no more elements"); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        result_.outcome = SecondReading::Outcome::Unreadable;
        result_.text = e.what();
        return false;
    }

    SecondReading result() const { return result_; }

private:
    struct Open {
        const json::Value* container;
        std::uint32_t next;  // the next element or member
    };

    // The plugin's value that the next event of nlohmann::json's reading describes.
    const json::Value* take() {
        // The exchange leaves null behind, so the root is handed out once.
        if (open_.empty()) return std::exchange(root_, nullptr);
        Open& o = open_.back();
        if (o.container->kind() == json::Kind::Object) return std::exchange(pending_, nullptr);
        // Past the end too, so that the path names the element nlohmann::json has there.
        const std::uint32_t at = o.next++;
        return at < o.container->arraySize() ? &o.container->arrayElements()[at] : nullptr;
    }

    bool scalar(json::Kind kind, const char* text) {
        const json::Value* v = take();
        if (v != nullptr && v->kind() == kind) return true;
        return differ(v, text);
    }
    bool open(json::Kind kind, const char* text) {
        const json::Value* v = take();
        // A container that does not match is not pushed, so path() ends at its own key or index.
        if (v == nullptr || v->kind() != kind) return differ(v, text);
        open_.push_back(Open{v, 0});
        return true;
    }
    bool close(const char* text) {
        const Open& o = open_.back();
        const std::uint32_t count =
            o.container->kind() == json::Kind::Object ? o.container->memberCount() : o.container->arraySize();
        // Surplus events were refused as they came, so a difference here means the plugin's
        // container has more left. With members a and b and only a read, next is 1 and b is
        // reported.
        if (o.next != count) {
            const json::Value* next = o.container->kind() == json::Kind::Object
                                          ? &o.container->members()[o.next].key
                                          : &o.container->arrayElements()[o.next];
            ++open_.back().next;  // so that the path names it
            return differ(o.container->kind() == json::Kind::Object
                              ? "the key " + shortQuoted(next->stringData(), next->stringLength())
                              : describe(*next),
                          text);
        }
        open_.pop_back();
        return true;
    }

    // A null mine is a value the plugin's reading lacks; it is put into words before the other
    // overload builds the message.
    bool differ(const json::Value* mine, const std::string& theirs) {
        return differ(mine == nullptr ? std::string(open_.empty() ? "nothing more" : "no more elements")
                                      : describe(*mine),
                      theirs);
    }
    bool differ(const std::string& mine, const std::string& theirs) {
        result_.outcome = SecondReading::Outcome::Differs;
        result_.text = "at " + path() + " the plugin's reader has " + mine + ", nlohmann::json " + theirs;
        return false;
    }

    // The path of the value last taken, as a script writes it.
    std::string path() const {
        std::string out;
        for (std::size_t i = 0; i < open_.size(); ++i) {
            const Open& o = open_[i];
            const bool extra = i + 1 == open_.size() && o.container->kind() == json::Kind::Object && !extraKey_.empty();
            // Each entry gives the segment before its next: an object at next 1 whose first key is
            // a, holding an array at next 3, gives a.2.
            if (o.next == 0 && !extra) break;
            if (!out.empty()) out += '.';
            if (extra) {
                out += extraKey_;
            } else if (o.container->kind() == json::Kind::Object) {
                const json::Value& k = o.container->members()[o.next - 1].key;
                out.append(k.stringData(), k.stringLength());
            } else {
                out += std::to_string(o.next - 1);
            }
        }
        bool escaped = false;
        return out.empty() ? "the top" : shownPath(out, escaped);
    }

    const json::Value* root_;
    const json::Value* pending_ = nullptr;  // the value of the key just read
    std::string extraKey_;  // a key of nlohmann::json's past the plugin's members
    std::vector<Open> open_;
    SecondReading result_;
};

}  // namespace

SecondReading readAgain(const char* body, std::size_t length, const json::Value& root) {
    Lockstep lockstep(root);
    // The return value is not needed: the result starts as Agrees and changes only in differ() and
    // parse_error(). Text after the value is a parse error too, as sax_parse is strict by default.
    Json::sax_parse(body, body + length, &lockstep);
    return lockstep.result();
}

}  // namespace tool
