// Path resolution and the five accessors on a parsed document, with fuzzed
// paths and values. The input is the document's text, a line "%%", then one
// script call per line:
//
//   i PATH / f PATH / s PATH      jsonGetInt / jsonGetFloat / jsonGetString
//   I PATH=INT / S PATH=TEXT      jsonSetInt / jsonSetString (at the last '=')
//   r                             jsonReleaseObject, then parse the text again
//
// A '!' right after the letter names a document that does not exist; a '~'
// there makes the path a null text. Paths and texts take the escapes of
// unescape(). A text that does not parse stands for a fixed document.
//
// Every reader's result, every console line and whether a writer writes are
// predicted by a plain model written apart from the plugin (strtol and
// strtof for the conversions, a linear key search); a written value must
// read back through the same path.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_host.h"
#include "json/json_store.h"

namespace {

using host::CallResult;
using host::Value;

// ---- the model ----

bool allDigits(const std::string& t, size_t from, size_t to) {
    // An empty range is no number, which is how "" and a lone "+" or "-" are refused.
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
    }
    return true;
}

// Sign, digits, nothing else, within 32 bits.
bool modelInt(const std::string& t, int32_t& out) {
    const size_t digits = !t.empty() && (t[0] == '+' || t[0] == '-') ? 1 : 0;
    if (!allDigits(t, digits, t.size())) return false;
    // strtoll reports overflow only through errno and does not clear it on success, so an old
    // ERANGE would refuse a good number. Values such as 2147483648 fit in 64 bits and are caught
    // by the range comparison instead.
    errno = 0;
    const long long v = std::strtoll(t.c_str(), nullptr, 10);
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// Sign, digits, optional fraction, optional exponent; too large is refused.
bool modelFloat(const std::string& t, float& out) {
    size_t i = !t.empty() && (t[0] == '+' || t[0] == '-') ? 1 : 0;
    size_t j = i;
    while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j;
    // A digit is required before the point, and below also after the point and after the exponent
    // mark: ".5", "5." and "1e" are all refused.
    if (j == i) return false;
    if (j < t.size() && t[j] == '.') {
        const size_t k = ++j;
        while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j;
        if (j == k) return false;
    }
    if (j < t.size() && (t[j] == 'e' || t[j] == 'E')) {
        ++j;
        if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
        const size_t k = j;
        while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j;
        if (j == k) return false;
    }
    // Nothing may be left over. Together with the scan above this keeps out forms that strtof
    // itself would take, such as leading spaces, "inf", "nan" and hexadecimal.
    if (j != t.size()) return false;
    const float v = std::strtof(t.c_str(), nullptr);
    // "1e39" overflows to infinity and is refused, while a number too small for a float is
    // accepted as whatever strtof returns.
    if (std::isinf(v)) return false;
    out = v;
    return true;
}

// Scans to the end even after a match, so {"a":1,"a":2} gives 2. The result points into the
// document, and is null when no key matches.
const json::Value* modelMember(const json::Value& object, const std::string& key) {
    const json::Value* found = nullptr;
    for (uint32_t i = 0; i < object.memberCount(); ++i) {
        const json::Value& k = object.members()[i].key;
        if (k.stringLength() == key.size() && std::memcmp(k.stringData(), key.data(), key.size()) == 0) {
            found = &object.members()[i].value;  // the last one wins
        }
    }
    return found;
}

// Four outcomes: a value found (value and writable set), an array's size (size not negative), a
// path only a writer could complete (writable, value null), and a dead end (neither, with a line
// if an array refused the segment).
struct Resolved {
    const json::Value* value = nullptr;
    int32_t size = -1;
    bool writable = false;  // a writer would reach a target
    std::string line;       // the console line expected, if any ("*" + prefix: a prefix)
};

Resolved modelResolve(const json::Value& root, const std::string& path) {
    Resolved r;
    std::vector<std::string> segments;
    // An empty path has no segments and names the root itself. Otherwise each dot splits, so
    // "a..b" has an empty middle segment, which is looked up as the key "".
    if (!path.empty()) {
        size_t start = 0;
        for (;;) {
            const size_t dot = path.find('.', start);
            segments.push_back(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
    }
    const json::Value* current = &root;
    bool created = false;  // a writer would have added a member on the way
    for (const std::string& segment : segments) {
        if (created) continue;  // below an added member everything is added too
        if (current->kind() == json::Kind::Array) {
            // Ends the walk: segments after it are ignored, so "list.size.x" also gives 3, and a
            // writer has no target. Only arrays answer this way; "o.size" is an ordinary member
            // holding 7.
            if (segment == "size") {
                r.size = static_cast<int32_t>(current->arraySize());
                return r;
            }
            int32_t index;
            // The index follows the same rules as a converted string, so "+1" and "01" both name
            // element 1.
            if (!modelInt(segment, index)) {
                r.line = "*Error getting json for path=" + path + ", position=" + segment + " exception=";
                return r;
            }
            if (index < 0 || uint32_t(index) >= current->arraySize()) {
                // The upper bound printed is the element count, not the last index: "list.3" is
                // refused with "0 to 3". "-1" converts, so it gets this line and not the
                // conversion error.
                r.line = "Error getting json for path=" + path + ", position=" + segment +
                         " exception=Array index out of range. Allowed range: 0 to " +
                         std::to_string(current->arraySize()) + "\n";
                return r;
            }
            current = &current->arrayElements()[index];
        } else if (current->kind() == json::Kind::Object && modelMember(*current, segment)) {
            current = modelMember(*current, segment);
        } else {
            // Only a writer goes on: into a new member, or a null made an object.
            if (current->kind() != json::Kind::Object && current->kind() != json::Kind::Null) return r;
            // Reached by "o.new.x" and "nothing.x". "n.x" has already returned above as a dead
            // end, since a number is not turned into an object.
            created = true;
        }
    }
    r.writable = true;
    if (!created) r.value = current;
    return r;
}

Value modelRead(char op, const Resolved& r) {
    // An array's size is an integer even for jsonGetFloat, and undefined for jsonGetString.
    if (!r.value) return r.size >= 0 && op != 's' ? Value::integer(r.size) : Value::undefined();
    const json::Value& v = *r.value;
    const bool text = v.kind() == json::Kind::String;
    const std::string bytes = text ? std::string(v.stringData(), v.stringLength()) : std::string();
    switch (op) {
        case 'i': {
            int32_t n;
            // Keeps the low 32 bits: 4294967297 is 2^32 + 1 and reads as 1.
            if (v.kind() == json::Kind::Int) return Value::integer(static_cast<int32_t>(uint32_t(uint64_t(v.intValue()))));
            return text && modelInt(bytes, n) ? Value::integer(n) : Value::undefined();
        }
        case 'f': {
            float x;
            // Only a float or a numeric string converts. An integer value does not: "n" holds 5,
            // yet jsonGetFloat gives undefined for it.
            if (v.kind() == json::Kind::Float) return Value::real(static_cast<float>(v.floatValue()));
            return text && modelFloat(bytes, x) ? Value::real(x) : Value::undefined();
        }
        // Script text ends at its first NUL, so a stored string with a NUL inside is expected cut
        // there.
        default: return text ? Value::text(std::string(bytes.c_str())) : Value::undefined();
    }
}

struct Session {
    std::string documentText;
    int32_t handle = 0;
    unsigned badHandles = 0;

    int32_t parse() {
        handle = json::parseJsonString(documentText.data(), static_cast<int32_t>(documentText.size()));
        // Drops what a failed parse printed, so that call() sees only lines of its own call.
        host::console().reset();
        if (handle == 0) {
            // Replaces the text for good, so a later 'r' parses the same fallback again.
            documentText = kFallbackDocument;
            handle = json::parseJsonString(documentText.data(), static_cast<int32_t>(documentText.size()));
        }
        // Also shows that an earlier release gave its handle back; badHandle relies on 1 being the
        // only live one.
        FUZZ_CHECK(handle == 1, "the only document did not get handle 1");
        return handle;
    }

    int32_t badHandle() {
        // None of these is 1, the live handle. The counter belongs to the session, so an input
        // picks the same handles on each run.
        static const int32_t kBad[] = {0, -1, INT_MIN, INT_MAX, 2, 2147483646};
        return kBad[badHandles++ % (sizeof kBad / sizeof kBad[0])];
    }

    const json::Value& root() { return json::jsonStore().find(handle)->root(); }
};

// One script call, checked for what every accessor owes its caller.
CallResult call(const std::string& name, std::vector<Value> args, const std::string* pathText,
               const std::string* expectedLine = nullptr) {
    const size_t before = host::console().lines().size();
    CallResult result = host::script().call(name, std::move(args));
    REQUIRE_HOST_CLEAN();
    FUZZ_CHECK(result.found, name + " is not registered");
    const auto& lines = host::console().lines();
    // This and the prefix check below hold for every call, whether or not the caller predicted a
    // line.
    FUZZ_CHECK(lines.size() - before <= 1, name + " printed more than one line");
    if (lines.size() > before) {
        // The whole path, as the script gave it, is an argument of a constant format.
        const std::string prefix = "Error getting json for path=" + (pathText ? *pathText : std::string()) + ", position=";
        FUZZ_CHECK(lines.back().text.compare(0, prefix.size(), prefix) == 0, "unexpected line: " + lines.back().text);
        FUZZ_CHECK(lines.back().format.find("%s") != std::string::npos, "a line printed from a forwarded format");
    }
    // Null skips the comparison, while an empty string demands that nothing was printed. A leading
    // '*' asks only for the predicted start and a fixed phrase, because the model does not predict
    // the exception's full wording.
    if (expectedLine) {
        const std::string got = lines.size() > before ? lines.back().text : std::string();
        if (!expectedLine->empty() && (*expectedLine)[0] == '*') {
            FUZZ_CHECK(got.compare(0, expectedLine->size() - 1, expectedLine->substr(1)) == 0 &&
                           got.find("(I think I need an array index here for position)") != std::string::npos,
                       name + " printed \"" + got + "\", expected a conversion error");
        } else {
            FUZZ_CHECK(got == *expectedLine, name + " printed \"" + got + "\", expected \"" + *expectedLine + "\"");
        }
    }
    host::console().reset();
    return result;
}

void runLine(Session& session, std::string_view line) {
    if (line.empty()) return;
    const char op = line[0];
    line.remove_prefix(1);
    if (op == 'r') {
        const int32_t released = session.handle;
        call("jsonReleaseObject", {Value::integer(released)}, nullptr);
        FUZZ_CHECK(json::jsonStore().find(released) == nullptr, "a released document is still stored");
        const CallResult after = call("jsonGetString", {Value::integer(released), Value::text("")}, nullptr);
        // Beyond giving undefined, the call must not even have read its path argument.
        FUZZ_CHECK(after.result() == Value::undefined() && !after.read(1), "a released handle still reads");
        call("jsonReleaseObject", {Value::integer(released)}, nullptr);  // a second release does nothing
        session.parse();
        return;
    }
    const bool bad = !line.empty() && line[0] == '!';
    const bool nullPath = !line.empty() && line[0] == '~';
    if (bad || nullPath) line.remove_prefix(1);
    // Only one space is dropped; a second one belongs to the path.
    if (!line.empty() && line[0] == ' ') line.remove_prefix(1);

    const bool writer = op == 'I' || op == 'S';
    std::string pathBytes = std::string(line);
    std::string valueText;
    if (writer) {
        const size_t eq = line.rfind('=');
        if (eq != std::string_view::npos) {
            pathBytes = std::string(line.substr(0, eq));
            valueText = unescape(line.substr(eq + 1));
        }
    }
    // Unescaped after the split, so an '=' produced by an escape cannot move it.
    pathBytes = unescape(pathBytes);
    const Value path = nullPath ? Value::nullText() : Value::text(pathBytes);
    // What the plugin sees of the path: the host's text up to its NUL.
    const std::string seen = nullPath ? std::string() : std::string(pathBytes.c_str());

    const int32_t handle = bad ? session.badHandle() : session.handle;
    const char* name = nullptr;
    switch (op) {
        case 'i': name = "jsonGetInt"; break;
        case 'f': name = "jsonGetFloat"; break;
        case 's': name = "jsonGetString"; break;
        case 'I': name = "jsonSetInt"; break;
        case 'S': name = "jsonSetString"; break;
        // Unknown letters are skipped, so any input is a valid script.
        default: return;
    }
    std::vector<Value> args{Value::integer(handle), path};
    int32_t number = 0;
    if (op == 'I') {
        // Wraps to 32 bits, so "4294967297" is sent, and expected back, as 1.
        number = static_cast<int32_t>(std::strtoll(valueText.c_str(), nullptr, 10));
        args.push_back(Value::integer(number));
    } else if (op == 'S') {
        args.push_back(Value::text(valueText));
    }

    // The fingerprint, the prediction and the expected value must all come before the call: a
    // writer changes the tree, and predicted.value points into it.
    const uint64_t before = fingerprint(session.root());
    const Resolved predicted = modelResolve(session.root(), seen);
    const Value expected = writer ? Value::undefined() : modelRead(op, predicted);
    const std::string noLine;
    const CallResult result = call(name, args, &seen, bad ? &noLine : &predicted.line);
    if (bad) {
        // With a bad handle the accessor has to stop before reading its path or value, and the
        // live document must stay as it was.
        FUZZ_CHECK(result.result() == Value::undefined(), std::string(name) + " on no document gave a value");
        FUZZ_CHECK(!result.read(1) && !result.read(2), std::string(name) + " on no document read its arguments");
        FUZZ_CHECK(fingerprint(session.root()) == before, std::string(name) + " on no document changed one");
        return;
    }
    const Value got = result.result();
    FUZZ_CHECK(writer || got == expected, std::string(name) + "(" + seen + ") gave " + host::describe(got) +
                                              ", the model " + host::describe(expected));
    switch (op) {
        case 'i': FUZZ_CHECK(got.is(Value::Kind::Int) || got.is(Value::Kind::Undefined), "jsonGetInt kind"); break;
        case 'f':
            // Int is allowed because of an array's size.
            FUZZ_CHECK(got.is(Value::Kind::Float) || got.is(Value::Kind::Int) || got.is(Value::Kind::Undefined),
                       "jsonGetFloat kind");
            break;
        case 's':
            FUZZ_CHECK(got.is(Value::Kind::Text) || got.is(Value::Kind::Undefined), "jsonGetString kind");
            break;
        default: FUZZ_CHECK(got.is(Value::Kind::Undefined), "a writer gave a value"); break;
    }
    if (!writer) {
        FUZZ_CHECK(fingerprint(session.root()) == before, std::string(name) + " changed the document");
        return;
    }
    // Required of a refused write too, since this comes before the prediction is consulted.
    FUZZ_CHECK(result.read(host::Getter::Int, 2) || result.read(host::Getter::String, 2),
               std::string(name) + " did not read its value");
    // Pushing nothing is the sign that a writer wrote. A refused write pushes undefined, which
    // result() alone does not tell apart.
    FUZZ_CHECK(result.nothingPushed() == predicted.writable,
               std::string(name) + "(" + seen + ") " + (predicted.writable ? "wrote nothing" : "wrote"));
    if (!result.nothingPushed()) {
        FUZZ_CHECK(fingerprint(session.root()) == before, std::string(name) + " wrote nothing but changed the document");
        return;
    }
    // What was written reads back through the same path.
    if (op == 'I') {
        const CallResult back = call("jsonGetInt", {Value::integer(handle), path}, &seen);
        FUZZ_CHECK(back.result() == Value::integer(number), "jsonSetInt did not read back");
    } else {
        const CallResult back = call("jsonGetString", {Value::integer(handle), path}, &seen);
        // The value was passed whole, but only the part before its first NUL is expected back.
        FUZZ_CHECK(back.result() == Value::text(std::string(valueText.c_str())), "jsonSetString did not read back");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t split = input.find("\n%%\n");
    Session session;
    session.documentText = std::string(input.substr(0, split));
    // The separator is four bytes, newlines included. Without it the whole input is the document
    // and no calls are run.
    const std::string_view script = split == std::string_view::npos ? std::string_view() : input.substr(split + 4);

    startHost();
    session.parse();
    for (std::string_view line : splitLines(script)) runLine(session, line);

    call("jsonReleaseObject", {Value::integer(session.handle)}, nullptr);
    // A new id of 1 is taken to mean that the store is empty. The next input depends on it, as
    // parse() insists on handle 1.
    FUZZ_CHECK(json::newJsonId() == 1, "documents left in the store");
    return 0;
}
