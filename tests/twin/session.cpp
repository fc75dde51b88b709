/*
 * Turns what a plugin does to the emulated host into lines of text, and finds where two such lists
 * part. Each script call or entry point first writes down the host calls still pending, so that
 * they don't land on its own line, then runs the plugin and records what came of it. Console
 * formats and transfer indices are kept in maps between those steps, since a trace entry has to be
 * matched with them by sequence number or pointer text. A scenario is played on one plugin and
 * then on the other, and since both use the same host, the second session may start only when the
 * first is done.
 */
#include "session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace twin {
namespace {

// Bytes in full when short; a long text by its start, its length and a
// hash of it all, so that a transcript of deep paths and long strings stays
// small and still tells any two texts apart.
std::string exact(const std::string& bytes) {
    constexpr std::size_t kShown = 160;
    // Up to 320 bytes are given whole; from 321 on, only the first 160 are shown, followed by the
    // length and the hash.
    if (bytes.size() <= 2 * kShown) return quoted(bytes, bytes.size());
    std::uint64_t h = 1469598103934665603ull;
    // The hash runs over the whole text, so a change past the shown 160 bytes still changes the
    // line. The unsigned char keeps bytes from 0x80 up from being sign-extended into the upper
    // bits.
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    char hash[24];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(h));
    return quoted(bytes, kShown) + ", fnv " + hash;
}

// A value as the script machine holds it, a float by its bits too (the
// trace's text does not tell NaNs apart).
std::string valueText(const host::Value& v) {
    if (v.is(host::Value::Kind::Text)) return "text " + exact(v.bytes());
    std::string text = host::describe(v);
    if (v.is(host::Value::Kind::Float)) {
        const float real = v.real();
        std::uint32_t bits;
        // Copies the bits instead of casting the pointer, which the aliasing rules forbid. 1.0
        // adds " 3f800000", and 0.0 and -0.0 get different texts.
        std::memcpy(&bits, &real, sizeof bits);
        char buf[16];
        std::snprintf(buf, sizeof buf, " %08x", bits);
        text += buf;
    }
    return text;
}

std::string valuesText(const std::vector<host::Value>& values) {
    std::string text;
    for (const host::Value& v : values) text += (text.empty() ? "" : ", ") + valueText(v);
    return text;
}

}  // namespace

// The plugin is kept by reference and must outlive the session.
Session::Session(const LoadedPlugin& plugin) : plugin_(plugin) { host::reset(); }

// Replaces what would differ from run to run, such as addresses, with text that can be compared.
// It relies on formatOf_ already holding the formats of the calls it is given, so both callers
// take the console lines before the trace.
std::string Session::hostCallText(const host::HostCall& call) {
    const std::string& f = call.function;
    // Pushed texts and the like, as the host describes them.
    std::string detail = call.detail.size() > 320 ? exact(call.detail) : call.detail;
    if (f == "Plugin_Printf") {
        const auto format = formatOf_.find(call.seq);
        detail = "format " + exact(format != formatOf_.end() ? format->second : std::string("?")) + ", " +
                 exact(call.detail);
    } else if (f == "Plugin_HTTP_MakeHttpRequest") {
        // The trace entry and the transfer it made share a sequence number; index, body and
        // headers come from the transfer.
        for (const host::Transfer& t : host::scriptedHttp().transfers()) {
            if (t.seq != call.seq) continue;
            detail += " as #" + std::to_string(t.index) + (t.record == nullptr ? " refused" : "") + ", body " +
                      (t.bodyNull ? std::string("null") : exact(t.body)) + " of " + std::to_string(t.bodyLength) +
                      ", headers " + (t.headersNull ? std::string("null") : exact(t.headers));
            // Later calls name the record only by its pointer, so its index is remembered here. If
            // an address is used again, the newer transfer replaces the older one, which is right
            // as long as calls are described in the order they were made.
            if (t.record != nullptr) transferOf_[host::pointerText(t.record)] = t.index;
        }
    } else if (f == "Plugin_HTTP_SendReceiveData" || f == "Plugin_HTTP_FreeObj") {
        const auto index = transferOf_.find(call.detail);
        detail = index != transferOf_.end() ? "#" + std::to_string(index->second) : "a pointer the host never made";
    } else if (f == "Scr_ExecThread" || f == "Scr_ExecEntThread") {
        for (const host::ThreadStart& t : host::script().threads()) {
            if (t.seq == call.seq) detail += " [" + valuesText(t.args) + "] as thread " + std::to_string(t.id);
        }
    }
    return f + "(" + detail + ")";
}

// Leaves no line when the plugin called nothing, so a quiet stretch adds nothing to the
// transcript.
void Session::takeHostCalls() {
    for (const host::ConsoleLine& line : host::console().take()) formatOf_[line.seq] = line.format;
    std::string text;
    for (const host::HostCall& call : host::trace().take()) text += (text.empty() ? "" : "; ") + hostCallText(call);
    if (!text.empty()) lines_.push_back("  " + text);
    for (const std::string& error : host::errors().take()) lines_.push_back("HOST NOTICED: " + error);
}

host::CallResult Session::call(const std::string& name, std::vector<host::Value> args) {
    takeHostCalls();
    // Built before the arguments are moved into the host below.
    const std::string head = name + "(" + valuesText(args) + ")";
    const auto function = plugin_.functions.find(name);
    // An unknown name becomes a line of its own and a default result, and the host is not asked to
    // run anything.
    if (function == plugin_.functions.end()) {
        lines_.push_back(head + ": not registered");
        return host::CallResult{};
    }
    // A callback may come back into call() from here. The inner call then writes the outer one's
    // host calls so far as an indented line, and its own line comes before the outer one's, which
    // is added only after the return.
    host::CallResult result = host::script().call(name, function->second, std::move(args));
    for (const host::ConsoleLine& line : host::console().take()) formatOf_[line.seq] = line.format;
    std::string text = head + ":";
    for (const host::HostCall& call : host::trace().take()) text += " " + hostCallText(call) + ";";
    text += " -> " + valueText(result.result());
    lines_.push_back(std::move(text));
    for (const std::string& error : host::errors().take()) lines_.push_back("HOST NOTICED: " + error);
    return result;
}

// The closing line is added after the second takeHostCalls, so what the plugin did in the frame
// stands between the braces.
void Session::frame() {
    takeHostCalls();
    lines_.push_back("OnFrame {");
    plugin_.plugin.onFrame();
    takeHostCalls();
    lines_.push_back("} OnFrame");
}

void Session::exitLevel() {
    takeHostCalls();
    lines_.push_back("OnExitLevel {");
    plugin_.plugin.onExitLevel();
    takeHostCalls();
    lines_.push_back("} OnExitLevel");
}

std::int32_t Session::newCallback(host::ThreadBody body) { return host::script().newFunction(std::move(body)); }

std::int32_t Session::parse(const std::string& body) {
    queue(host::TransferScript::respond(body));
    std::int32_t handle = 0;
    // The callback refers to the local handle, so it has to run before parse returns; the frame()
    // below is what hands the answer over.
    const std::int32_t callback = newCallback([&](const host::ThreadStart& start) {
        // Anything but exactly one integer argument leaves the handle at 0, as if the body had not
        // parsed.
        if (start.args.size() == 1 && start.args[0].is(host::Value::Kind::Int)) handle = start.args[0].number();
    });
    call("httpGetJson", {host::Value::text("http://twin.test/body"), host::Value::function(callback)});
    frame();
    // Only real handles are kept; 0 would make finish() release a document that does not exist.
    if (handle != 0) keep(handle);
    return handle;
}

void Session::readAll(std::int32_t handle, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        // All three readers are tried on a path whatever its value is, so reads of the wrong kind
        // are compared too: two paths give six calls.
        for (const char* reader : {"jsonGetInt", "jsonGetFloat", "jsonGetString"}) {
            call(reader, {host::Value::integer(handle), host::Value::text(path)});
        }
    }
}

void Session::note(const std::string& line) {
    // Puts earlier host calls above the note, where they happened.
    takeHostCalls();
    lines_.push_back("# " + line);
}

std::vector<std::string> Session::finish() {
    exitLevel();
    // The set holds a handle once and goes through them in ascending order, whatever order the
    // callbacks got them in.
    for (std::int32_t handle : handles_) call("jsonReleaseObject", {host::Value::integer(handle)});
    takeHostCalls();
    // Leaks are looked for only now, after the level's end and the releases have had their chance
    // to free things.
    for (short id : host::script().liveThreads()) lines_.push_back("thread " + std::to_string(id) + " never freed");
    if (host::scriptedHttp().openTransfers() != 0) {
        lines_.push_back(std::to_string(host::scriptedHttp().openTransfers()) + " transfer(s) still open");
    }
    // Hands the lines over without a copy and leaves the session without them, so this has to be
    // the last call on it.
    return std::move(lines_);
}

// The scenario runs twice, so state it captures and changes would carry over from the first plugin
// to the second and show as a false difference.
Transcripts runOnBoth(const Scenario& scenario) {
    PluginPair& pair = plugins();
    Transcripts t;
    {
        Session s(pair.shipping);
        scenario(s);
        t.shipping = s.finish();
    }
    {
        Session s(pair.plain);
        scenario(s);
        t.plain = s.finish();
    }
    return t;
}

std::string firstDifference(const Transcripts& t) {
    const std::size_t common = std::min(t.shipping.size(), t.plain.size());
    std::size_t i = 0;
    while (i < common && t.shipping[i] == t.plain[i]) ++i;
    // Both sizes must match too: when one transcript is merely the start of the other, i reaches
    // common and the shorter side is reported as "(ends)".
    if (i == common && t.shipping.size() == t.plain.size()) return {};
    auto cut = [](const std::string& line) { return line.size() > 600 ? line.substr(0, 600) + "..." : line; };
    std::string out = "the two part at line " + std::to_string(i + 1) + " of " + std::to_string(t.shipping.size()) +
                      " (shipping) and " + std::to_string(t.plain.size()) + " (plain)\n";
    // Up to three equal lines lead in: i = 5 shows indices 2 to 4, and i = 2 starts at 0, since i
    // - 3 would wrap around.
    for (std::size_t j = i > 3 ? i - 3 : 0; j < i; ++j) out += "  both:     " + cut(t.shipping[j]) + "\n";
    out += "  shipping: " + (i < t.shipping.size() ? cut(t.shipping[i]) : std::string("(ends)")) + "\n";
    out += "  plain:    " + (i < t.plain.size() ? cut(t.plain[i]) : std::string("(ends)")) + "\n";
    return out;
}

// The limit counts bytes of the input, not characters written; an escaped byte takes up to four,
// as a newline becomes \x0a.
std::string quoted(const std::string& bytes, std::size_t limit) {
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    out += '"';
    if (bytes.size() > limit) out += "... (" + std::to_string(bytes.size()) + " bytes)";
    return out;
}

}  // namespace twin
