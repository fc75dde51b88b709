// The emulated host driven by fuzzed series of script calls, transfer
// results, frames and level ends. One command per line:
//
//   G|J|P[FLAGS] BODY   httpGet / httpGetJson / httpPostJson; the transfer
//                       answers BODY (escapes of unescape())
//   F[N]                N frames (1 to 9, default 1)
//   X                   level end
//   D N                 jsonReleaseObject(N)
//   W PATH=TEXT / Q PATH  jsonSetString / jsonGetString on the newest kept document
//
// Transfer flags: r refused, p never ends, a digit: that many frames of 0
// first, '-' ends with -1, c / n / h content length 0 / -5 / half the body.
// Script flags: e an entity argument, z callback handle 0. Callback flags:
// k keep the document (else it is released at once), q read it first,
// a run the next line from inside the callback, x end the level there,
// f run a frame there.
//
// Checked all along: whatever the host notices (double frees, sends after a
// free or an end, stray values, thread ids not freed), each callback's
// arguments, and that a request started in a callback is not advanced in the
// same pass. At the end: every callback started exactly when its transfer
// ended with content, every transfer freed once, and the store holding
// exactly the documents the callbacks kept.
#include <algorithm>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_host.h"
#include "json/json_reader.h"
#include "json/json_store.h"

namespace {

using host::TransferScript;
using host::Value;

struct Request {
    char kind = 'G';
    std::string flags;
    std::string delivered;  // the bytes the completion must receive
    int32_t contentLength = 0;
    int32_t function = 0;
    int32_t entity = 0;
    size_t transfer = 0;  // index among the host's transfers
    int starts = 0;
    std::string_view nested;  // the line the callback runs, for 'a'
    bool createdInPass = false;
    bool has(char flag) const { return flags.find(flag) != std::string::npos; }
};

struct Run {
    std::deque<std::string_view> lines;
    std::vector<std::unique_ptr<Request>> requests;
    std::set<int32_t> kept;
    int32_t largestHandle = 0;
    int frameDepth = 0;
    bool nestedFrame = false;            // in the current outermost frame
    std::vector<Request*> startedInPass;  // by callbacks of the current outermost frame

    void command(std::string_view line);
    void startRequest(char kind, std::string_view flags, std::string body);
    void callback(Request& r, const host::ThreadStart& start);
    void frame();
    void exitLevel() {
        OnExitLevel();
        REQUIRE_HOST_CLEAN();
    }
    int32_t smallestFree() const {
        int32_t h = 1;
        while (kept.count(h)) ++h;
        return h;
    }
    int32_t newestKept() const { return kept.empty() ? 0 : *kept.rbegin(); }
    void finish();
};

host::CallResult scriptCall(const std::string& name, std::vector<Value> args) {
    host::CallResult result = host::script().call(name, std::move(args));
    REQUIRE_HOST_CLEAN();
    FUZZ_CHECK(result.found, name + " is not registered");
    return result;
}

void Run::startRequest(char kind, std::string_view flags, std::string body) {
    auto owned = std::make_unique<Request>();
    Request& r = *owned;
    requests.push_back(std::move(owned));
    r.kind = kind;
    r.flags = std::string(flags);
    r.createdInPass = frameDepth > 0;

    TransferScript transfer = TransferScript::respond(body);
    transfer.refuse = r.has('r');
    transfer.results.clear();
    if (!r.has('p')) {
        for (char c : flags) {
            if (c >= '0' && c <= '9') transfer.results.insert(transfer.results.end(), size_t(c - '0'), 0);
        }
        transfer.results.push_back(r.has('-') ? -1 : 1);
    }
    r.contentLength = static_cast<int32_t>(body.size());
    if (r.has('c')) r.contentLength = 0;
    if (r.has('n')) r.contentLength = -5;
    if (r.has('h')) r.contentLength = static_cast<int32_t>(body.size() / 2);
    transfer.withContentLength(r.contentLength);
    if (r.contentLength > 0) r.delivered = body.substr(0, size_t(r.contentLength));
    host::scriptedHttp().queue(std::move(transfer));

    Request* self = &r;
    r.function = r.has('z') ? 0 : host::script().newFunction([this, self](const host::ThreadStart& start) {
        callback(*self, start);
    });
    if (r.has('e')) r.entity = 0x7000 + static_cast<int32_t>(requests.size());
    if (r.has('a') && !lines.empty()) {
        r.nested = lines.front();
        lines.pop_front();
    }

    const Value url = Value::text("http://fuzz.test/" + std::to_string(requests.size()));
    std::vector<Value> args;
    const char* name = kind == 'G' ? "httpGet" : kind == 'J' ? "httpGetJson" : "httpPostJson";
    args.push_back(url);
    if (kind == 'P') args.push_back(Value::text("{\"posted\":1}"));
    args.push_back(Value::function(r.function));
    if (r.has('e') && kind != 'G') args.push_back(Value::entity(r.entity));
    if (r.has('e') && kind == 'G') r.entity = 0;  // httpGet never reads one
    const size_t before = host::scriptedHttp().transfers().size();
    const host::CallResult result = scriptCall(name, args);
    FUZZ_CHECK(result.nothingPushed(), std::string(name) + " left a value");
    FUZZ_CHECK(host::scriptedHttp().transfers().size() == before + 1, std::string(name) + " made no transfer");
    r.transfer = before;
    if (r.createdInPass) startedInPass.push_back(&r);
}

void Run::callback(Request& r, const host::ThreadStart& start) {
    FUZZ_CHECK(frameDepth > 0, "a callback started outside OnFrame");
    FUZZ_CHECK(++r.starts == 1, "a callback started twice");
    FUZZ_CHECK(start.args.size() == 1, "a callback started on other than one value");
    FUZZ_CHECK(start.onEntity == (r.entity != 0) && start.entity == r.entity, "callback started on the wrong entity");
    const Value& arg = start.args[0];
    if (r.kind == 'G') {
        FUZZ_CHECK(arg == Value::text(std::string(r.delivered.c_str())), "httpGet callback got other text");
    } else {
        FUZZ_CHECK(arg.is(Value::Kind::Int), "JSON callback got no int");
        json::Document expected;
        std::string error;
        const bool parses = json::readDocument(r.delivered.data(), r.delivered.size(), expected, error);
        const int32_t handle = arg.number();
        if (!parses) {
            FUZZ_CHECK(handle == 0, "a body that does not parse got a document");
        } else {
            FUZZ_CHECK(handle == smallestFree(), "a new document did not take the smallest free handle");
            const json::Document* stored = json::jsonStore().find(handle);
            FUZZ_CHECK(stored != nullptr, "the handle a callback got names no document");
            FUZZ_CHECK(fingerprint(const_cast<json::Document*>(stored)->root()) == fingerprint(expected.root()),
                       "the stored document is not the body's");
            kept.insert(handle);
            largestHandle = std::max(largestHandle, handle);
            if (r.has('q')) {
                scriptCall("jsonGetString", {Value::integer(handle), Value::text("a")});
                scriptCall("jsonGetInt", {Value::integer(handle), Value::text("0")});
            }
            if (!r.has('k')) {
                scriptCall("jsonReleaseObject", {Value::integer(handle)});
                kept.erase(handle);
            }
        }
    }
    if (!r.nested.empty()) command(r.nested);
    if (r.has('x')) exitLevel();
    if (r.has('f') && frameDepth < 4) frame();
}

void Run::frame() {
    const bool outermost = frameDepth == 0;
    if (outermost) {
        nestedFrame = false;
        startedInPass.clear();
    } else {
        nestedFrame = true;
    }
    ++frameDepth;
    OnFrame();
    --frameDepth;
    REQUIRE_HOST_CLEAN();
    if (!outermost) return;
    FUZZ_CHECK(host::script().liveThreads().empty(), "a thread id still not freed after OnFrame");
    FUZZ_CHECK(host::script().takeStrayValues().empty(), "OnFrame left a value no thread took");
    if (!nestedFrame) {
        for (const Request* r : startedInPass) {
            FUZZ_CHECK(host::scriptedHttp().transfer(r->transfer).sends() == 0,
                       "a request started in a callback was advanced in the same pass");
        }
    }
}

void Run::command(std::string_view line) {
    if (line.empty()) return;
    const char op = line[0];
    line.remove_prefix(1);
    const size_t space = line.find(' ');
    const std::string_view head = line.substr(0, space);
    const std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    switch (op) {
        case 'G':
        case 'J':
        case 'P': startRequest(op, head, unescape(rest)); break;
        case 'F': {
            const int count = !head.empty() && head[0] >= '1' && head[0] <= '9' ? head[0] - '0' : 1;
            for (int i = 0; i < count; ++i) frame();
            break;
        }
        case 'X': exitLevel(); break;
        case 'D': {
            const int32_t handle = static_cast<int32_t>(std::strtol(std::string(rest).c_str(), nullptr, 10));
            const host::CallResult result = scriptCall("jsonReleaseObject", {Value::integer(handle)});
            FUZZ_CHECK(result.nothingPushed(), "jsonReleaseObject left a value");
            kept.erase(handle);
            break;
        }
        case 'W':
        case 'Q': {
            const int32_t handle = newestKept();
            const std::string text = unescape(rest);
            const size_t eq = text.rfind('=');
            if (op == 'W') {
                scriptCall("jsonSetString", {Value::integer(handle), Value::text(text.substr(0, eq)),
                                             Value::text(eq == std::string::npos ? "" : text.substr(eq + 1))});
            } else {
                scriptCall("jsonGetString", {Value::integer(handle), Value::text(text)});
            }
            break;
        }
        default: break;
    }
}

void Run::finish() {
    exitLevel();
    const host::ScriptedHttp& http = host::scriptedHttp();
    FUZZ_CHECK(http.openTransfers() == 0, "a transfer still open after the level ended");
    for (const auto& r : requests) {
        const host::Transfer& t = http.transfer(r->transfer);
        if (r->has('r')) FUZZ_CHECK(t.record == nullptr && t.sends() == 0, "a refused transfer was used");
        const bool due = t.ended && r->contentLength >= 1 && r->function != 0;
        FUZZ_CHECK(r->starts == (due ? 1 : 0), due ? "a callback never started" : "a callback started for nothing");
    }
    for (int32_t h = 1; h <= largestHandle; ++h) {
        FUZZ_CHECK((json::jsonStore().find(h) != nullptr) == (kept.count(h) != 0),
                   "the store does not hold exactly the kept documents");
    }
    for (int32_t h : kept) scriptCall("jsonReleaseObject", {Value::integer(h)});
    FUZZ_CHECK(json::newJsonId() == 1, "documents left in the store");
    REQUIRE_HOST_CLEAN();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    startHost();
    Run run;
    for (std::string_view line : splitLines(std::string_view(reinterpret_cast<const char*>(data), size))) {
        run.lines.push_back(line);
    }
    while (!run.lines.empty()) {
        const std::string_view line = run.lines.front();
        run.lines.pop_front();
        run.command(line);
    }
    run.finish();
    return 0;
}
