// Memory running out at any allocation the plugin makes. Each case runs one
// step (a parse, writes, a frame with completions, releases, start-up, the
// library's load and unload) in a fresh instance with the Nth allocation of the plugin made to fail, for
// every N from 1 until the step completes without reaching the failure.
// Every run must end with the documented result and console line, let no
// exception reach the host, leave the plugin working for the next call, and
// hold no more blocks than a run in which nothing failed. The failure is a
// std::bad_alloc, once or from then on, or another exception, standard or
// not, which every boundary must stop as well, with a line of its own that
// names it rather than one about memory.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "address_sanitizer.h"
#include "failing_allocator.h"
#include "host.h"
#include "json/limits.h"
#include "plugin_fixture.h"

#if VELMORA_ADDRESS_SANITIZER
// Each case loads a fresh instance per run; past some dozens of them the C
// library's loader adds blocks to its table of modules' thread-local storage
// that only it points at, which the leak checker cannot see.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_add_to_slotinfo\n"; }
#endif

namespace {

using failing_allocator::Fault;

constexpr unsigned kNever = ~0u;
constexpr unsigned kMostAllocations = 5000;

// One fresh instance of the plugin in a reset host, every call into it
// guarded so that an exception reaching the host is reported, not fatal.
class Session {
public:
    // Fails the nth allocation the plugin makes while it is loaded, if any.
    explicit Session(unsigned failAtLoad = kNever, Fault fault = Fault::BadAlloc) {
        host::reset();
        // The emulated host loads a fresh copy under this name.
        failing_allocator::watchLoadOf("velmora_plugin_");
        failing_allocator::arm(failAtLoad, fault);
        try {
            plugin_ = std::make_unique<host::Plugin>(host::Plugin::loadFreshInstance(VELMORA_PLUGIN_PATH));
        } catch (const host::LoadError& e) {
            problems.push_back(std::string("the plugin did not load: ") + e.what());
        }
        loadAllocations = failing_allocator::disarm();
        loadFailed = failing_allocator::injected();
    }

    bool loaded() const { return plugin_ != nullptr; }
    // Unloads the library, failing its nth allocation meanwhile, if any;
    // returns how many it made.
    unsigned unload(unsigned nth, Fault fault) {
        failing_allocator::arm(nth, fault);
        plugin_.reset();
        return failing_allocator::disarm();
    }

    int init() {
        int result = -1;
        guard("OnInit", [&] { result = plugin_->onInit(); });
        return result;
    }
    void frame() {
        guard("OnFrame", [&] { plugin_->onFrame(); });
    }
    void exitLevel() {
        guard("OnExitLevel", [&] { plugin_->onExitLevel(); });
    }
    Value call(const std::string& name, std::vector<Value> args) {
        CallResult result;
        guard("script function \"" + name + '"', [&] { result = host::script().call(name, std::move(args)); });
        if (result.pushed.size() > 1) problems.push_back(name + " left more than one value");
        return result.result();
    }

    Value getInt(int handle, const std::string& path) {
        return call("jsonGetInt", {Value::integer(handle), Value::text(path)});
    }
    Value getFloat(int handle, const std::string& path) {
        return call("jsonGetFloat", {Value::integer(handle), Value::text(path)});
    }
    Value getString(int handle, const std::string& path) {
        return call("jsonGetString", {Value::integer(handle), Value::text(path)});
    }
    Value setInt(int handle, const std::string& path, int32_t v) {
        return call("jsonSetInt", {Value::integer(handle), Value::text(path), Value::integer(v)});
    }
    Value setString(int handle, const std::string& path, const std::string& text) {
        return call("jsonSetString", {Value::integer(handle), Value::text(path), Value::text(text)});
    }
    void release(int handle) { call("jsonReleaseObject", {Value::integer(handle)}); }

    // Starts a request and records its callback.
    int32_t start(const std::string& function, const std::string& url, host::ThreadBody body = {},
                  const std::string& postBody = "") {
        const int32_t cb = host::script().newFunction(std::move(body));
        if (function == "httpPostJson") {
            call(function, {Value::text(url), Value::text(postBody), Value::function(cb)});
        } else {
            call(function, {Value::text(url), Value::function(cb)});
        }
        return cb;
    }
    // The handle a body parses to, through httpGetJson and one frame; 0 if none.
    int parse(const std::string& body) {
        host::scriptedHttp().queue(TransferScript::respond(body));
        const int32_t cb = start("httpGetJson", "http://parse.test/document");
        frame();
        const std::vector<Value> args = argsOf(cb);
        return args.size() == 1 && args[0].is(Value::Kind::Int) ? args[0].number() : 0;
    }

    // First argument of each start of the callback.
    static std::vector<Value> argsOf(int32_t cb) {
        std::vector<Value> out;
        for (const ThreadStart& t : host::script().threadsOf(cb)) {
            out.push_back(t.args.empty() ? Value::undefined() : t.args.front());
        }
        return out;
    }

    // Everything the host noticed since the last call, with exceptions that
    // reached it and threads left running.
    std::vector<std::string> takeProblems() {
        std::vector<std::string> out = std::move(problems);
        problems.clear();
        for (std::string& e : host::errors().take()) out.push_back("host: " + e);
        if (host::script().callDepth() == 0 && !host::script().liveThreads().empty()) {
            out.push_back("a callback thread was never freed");
        }
        return out;
    }

    std::vector<std::string> problems;
    unsigned loadAllocations = 0;
    bool loadFailed = false;

private:
    template <typename Body>
    void guard(const std::string& what, Body body) {
        try {
            body();
        } catch (const std::exception& e) {
            problems.push_back("an exception reached the host from " + what + ": " + e.what());
        } catch (...) {
            problems.push_back("an exception reached the host from " + what);
        }
    }

    std::unique_ptr<host::Plugin> plugin_;
};

const char* const kUnexpected = "[ERROR] unexpected exception in %s: %s\n";

// Formats and texts of every console line taken in the current test.
std::set<std::string> seenLines;
// Lines for an exception other than std::bad_alloc taken in the current run.
unsigned unexpectedLines = 0;

// The console lines printed since the last take, with their formats.
std::vector<host::ConsoleLine> takeLines() {
    std::vector<host::ConsoleLine> lines = host::console().take();
    for (const host::ConsoleLine& l : lines) {
        seenLines.insert(l.format);
        seenLines.insert(l.text);
        if (l.format == kUnexpected) ++unexpectedLines;
    }
    return lines;
}

// The text of the exception the current fault has operator new throw, when
// it is no std::bad_alloc; null for the faults that are.
const char* otherExceptionText = nullptr;

// The line a boundary prints for the current fault's other exception.
std::string unexpectedLine(const std::string& where) {
    return "[ERROR] unexpected exception in " + where + ": " + (otherExceptionText ? otherExceptionText : "") + '\n';
}

// Whether l is that line, printed by one of the boundaries named.
bool isUnexpectedIn(const host::ConsoleLine& l, std::initializer_list<const char*> boundaries) {
    if (!otherExceptionText || l.format != kUnexpected) return false;
    for (const char* where : boundaries) {
        if (l.text == unexpectedLine(where)) return true;
    }
    return false;
}

std::string describe(const std::vector<host::ConsoleLine>& lines) {
    std::string out;
    for (const host::ConsoleLine& l : lines) out += "  " + host::describe(Value::text(l.text)) + '\n';
    return out.empty() ? "  (no console lines)\n" : out;
}

bool mentionsMemory(const std::string& text) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower.find("memory") != std::string::npos;
}

// ---- Bodies and the values they hold ----

// Objects wide enough to carry a header and be looked up through an index
// (past limits::kScannedMembers), so that running out of memory reaches the
// index's builds whatever the threshold; none narrower than 20 keys, whose
// lookups grow trees in the small build's crowded buckets.
constexpr int kWide = std::max(20, int(json::limits::kScannedMembers) + 4);
// An object that writes grow from nothing past that size and through
// several doublings of its room.
constexpr int kGrown = std::max(40, 2 * int(json::limits::kScannedMembers) + 8);

std::string key(const char* prefix, int i) { return prefix + std::to_string(i); }

std::string wideObject(int keys, const std::string& prefix) {
    std::string out = "{";
    for (int i = 0; i < keys; ++i) {
        if (i) out += ',';
        out += '"' + prefix + std::to_string(i) + "\":" + std::to_string(i);
    }
    return out + '}';
}

const std::string kEscapedText =
    R"(a string long enough to live apart, with escapes \" \\ \/ \b \f \n \r \t \u00e9 \ud83d\ude00)";
const std::string kDecodedText =
    "a string long enough to live apart, with escapes \" \\ / \b \f \n \r \t \xc3\xa9 \xf0\x9f\x98\x80";

const std::string kRichBody =
    std::string(R"({"id":12345678901,"ratio":-1.25e-3,"big":18446744073709551615,"flags":[true,false,null],)") +
    R"("text":")" + kEscapedText + R"(","nested":{"a":{"b":{"c":[1,[2,[3,{"d":"deep"}]]]}}},"wide":)" +
    wideObject(kWide + 4, "k") + R"(,"rows":[{"name":"the first row, with a longer name","v":1.5},{"name":"two","v":[]}]})";

// Reads that only a correct tree of kRichBody gives.
void expectRichDocument(Session& s, int handle) {
    EXPECT_EQ(s.getInt(handle, "wide." + key("k", kWide + 3)), Value::integer(kWide + 3));
    EXPECT_EQ(s.getInt(handle, "wide.k0"), Value::integer(0));
    EXPECT_EQ(s.getString(handle, "nested.a.b.c.1.1.1.d"), Value::text("deep"));
    EXPECT_EQ(s.getString(handle, "text"), Value::text(kDecodedText));
    EXPECT_EQ(s.getString(handle, "rows.0.name"), Value::text("the first row, with a longer name"));
    EXPECT_EQ(s.getInt(handle, "rows.size"), Value::integer(2));
    EXPECT_EQ(s.getInt(handle, "id"), Value::integer(static_cast<int32_t>(12345678901LL & 0xffffffff)));
}

// A body large enough to be read into mapped regions, with a run long
// enough to move to a long run and grow several times by remapping, and an
// escaped string long enough to get a region of its own, reserved and then
// shrunk: sizes derived from the limits, so that every build reaches them.
namespace limits = json::limits;
constexpr size_t kRunValues = limits::kLongRunValues * 4;
const std::string kRegionText(limits::kOwnRegionBytes * 2, 'r');

std::string largeBody() {
    std::string body = R"({"run":[)";
    for (size_t i = 0; i < kRunValues; ++i) body += i ? ",7" : "7";
    body += R"(],"text":"\n)" + kRegionText + R"(","rows":[)";
    for (int i = 0; i < 4 || body.size() < limits::kMappedBodyBytes; ++i) {
        body += (i ? ",{\"n\":" : "{\"n\":") + std::to_string(i) + R"(,"name":"a row name long enough"})";
    }
    return body + "]}";
}
const std::string kLargeBody = largeBody();

void expectLargeDocument(Session& s, int handle) {
    EXPECT_EQ(s.getInt(handle, "run.size"), Value::integer(int32_t(kRunValues)));
    EXPECT_EQ(s.getInt(handle, "run." + std::to_string(kRunValues - 1)), Value::integer(7));
    EXPECT_EQ(s.getString(handle, "text"), Value::text("\n" + kRegionText));
    EXPECT_EQ(s.getString(handle, "rows.0.name"), Value::text("a row name long enough"));
    EXPECT_EQ(s.getInt(handle, "rows.3.n"), Value::integer(3));
}

// ---- What each case expects of requests that end ----

const char* const kAdvancingFailed = "[ERROR] out of memory advancing requests\n";
const char* const kCouldntCreate = "[ERROR] couldnt create request\n";
const char* const kParseFailed = "Error parsing Json: %s\n";
const char* const kNoMemoryForBody = "[ERROR] no memory for a response body of %d bytes\n";
const char* const kDroppingFailed = "[ERROR] out of memory dropping requests\n";
const char* const kReleaseFailed = "[ERROR] out of memory releasing json document %d\n";

// A request whose transfer ends with a body: a text callback gets the body
// or, short of memory, is not started; a JSON callback gets a handle that
// reads right or, short of memory, 0 and the parse line (or, for another
// exception, the line of the parse that stopped it).
struct Ending {
    int32_t cb;
    bool json;
    std::string text;                      // text callbacks: what they receive
    std::function<void(Session&, int)> reads;  // JSON callbacks: checks of the document
};

// After the armed step and the frames that follow: each callback started at
// most once and as documented, and every console line accounted for.
void expectEndings(Session& s, const std::vector<Ending>& endings, bool injected,
                   const std::vector<host::ConsoleLine>& lines) {
    int parseLines = 0;
    int bodyLines = 0;
    for (const host::ConsoleLine& l : lines) {
        if (l.format == kParseFailed) {
            ++parseLines;
            EXPECT_TRUE(mentionsMemory(l.text)) << "a parse of a valid body failed for another reason: " << l.text;
        } else if (isUnexpectedIn(l, {"parseJsonString"})) {
            ++parseLines;
        } else if (l.format == kNoMemoryForBody) {
            ++bodyLines;
        } else if (l.format != kAdvancingFailed && !isUnexpectedIn(l, {"OnFrame"})) {
            ADD_FAILURE() << "unexpected console line " << host::describe(Value::text(l.text));
        }
    }
    int zeroHandles = 0;
    int unstartedTexts = 0;
    for (const Ending& e : endings) {
        const std::vector<Value> args = Session::argsOf(e.cb);
        if (!e.json) {
            ASSERT_LE(args.size(), 1u) << "text callback started twice";
            if (args.empty()) {
                ++unstartedTexts;
            } else {
                EXPECT_EQ(args[0], Value::text(e.text));
            }
            continue;
        }
        ASSERT_EQ(args.size(), 1u) << "a JSON callback must start exactly once";
        ASSERT_TRUE(args[0].is(Value::Kind::Int));
        if (args[0].number() == 0) {
            ++zeroHandles;
        } else if (e.reads) {
            e.reads(s, args[0].number());
        }
    }
    EXPECT_EQ(zeroHandles, parseLines) << "each handle 0 comes with one parse line";
    EXPECT_EQ(unstartedTexts, bodyLines) << "each text callback not started comes with one line";
    if (!injected) {
        EXPECT_TRUE(lines.empty()) << describe(lines);
    }
}

// ---- The cases ----

struct Case {
    std::string name;
    bool initFirst;  // OnInit before the setup, unarmed
    std::function<void(Session&)> setup;
    std::function<void(Session&)> step;                     // armed
    std::function<void(Session&, bool injected)> finish;    // unarmed: the next calls, and every check
    bool allocates;  // the step allocates at all, so the counter must see it
    // The calls after the step bring the documents to the state they reach
    // when nothing fails, so they hold no more blocks before the clean-up
    // either: storage orphaned inside a document shows there.
    bool sameStateAfterFinish = false;
    // Console lines (formats or texts) that some failing allocation must
    // print: the out-of-memory paths the case is there to reach. Those of
    // reaches come from a failing malloc too, so every fault reaches them;
    // those of reachesOnBadAlloc only from a failing operator new, so only
    // the faults that throw std::bad_alloc do.
    std::vector<std::string> reaches = {};
    std::vector<std::string> reachesOnBadAlloc = {};
    // Boundaries whose line for another exception some failing operator new
    // must print, with the faults that throw one.
    std::vector<std::string> unexpectedIn = {};
};

// State a case keeps between its setup, step and finish.
struct Scratch {
    std::vector<Ending> endings;
    std::vector<int32_t> callbacks;
    std::vector<int> handles;
    std::vector<Value> results;
};
Scratch scratch;

// Frames until no transfer that has a body waits, at most a few.
void settle(Session& s) {
    for (int i = 0; i < 3; ++i) s.frame();
}

Case parseCase() {
    return {"ParseOfARichBody", true,
            [](Session& s) {
                host::scriptedHttp().queue(TransferScript::respond(kRichBody));
                scratch.endings = {{s.start("httpGetJson", "http://rich.test/document"), true, "", expectRichDocument}};
            },
            [](Session& s) { s.frame(); },
            [](Session& s, bool injected) {
                settle(s);  // a pass that ran short of memory leaves its requests for the next
                expectEndings(s, scratch.endings, injected, takeLines());
                expectRichDocument(s, s.parse(kRichBody));
            },
            true, false, {kParseFailed}, {kAdvancingFailed}, {"parseJsonString", "OnFrame"}};
}

Case largeParseCase() {
    return {"ParseOfABodyReadIntoRegions", true,
            [](Session& s) {
                host::scriptedHttp().queue(TransferScript::respond(kLargeBody));
                scratch.endings = {{s.start("httpGetJson", "http://large.test/document"), true, "", expectLargeDocument}};
            },
            [](Session& s) { s.frame(); },
            [](Session& s, bool injected) {
                settle(s);
                expectEndings(s, scratch.endings, injected, takeLines());
                expectLargeDocument(s, s.parse(kLargeBody));
            },
            true, false, {kParseFailed}, {kAdvancingFailed}, {"parseJsonString", "OnFrame"}};
}

Case frameCase() {
    return {"FrameWithTextAndJsonCompletions", true,
            [](Session& s) {
                auto& http = host::scriptedHttp();
                const std::string text = "a text body long enough to be copied, up to its NUL";
                http.queue(TransferScript::respond(text + std::string(1, '\0') + "and what follows"));
                const int32_t textCb = s.start("httpGet", "http://text.test/a/long/enough/url");
                http.queue(TransferScript::respond(kRichBody));
                const int32_t getCb = s.start("httpGetJson", "http://json.test/a/long/enough/url");
                http.queue(TransferScript::respond(R"({"posted":true,"id":"an id long enough to be stored"})"));
                const int32_t postCb =
                    s.start("httpPostJson", "http://post.test/a/long/enough/url", {}, R"({"a body":"to post"})");
                http.queue(TransferScript::pending());
                s.start("httpGetJson", "http://pending.test/");
                scratch.endings = {{textCb, false, text, {}},
                                   {getCb, true, "", expectRichDocument},
                                   {postCb, true, "", [](Session& session, int h) {
                                        EXPECT_EQ(session.getString(h, "id"),
                                                  Value::text("an id long enough to be stored"));
                                    }}};
            },
            [](Session& s) { s.frame(); },
            [](Session& s, bool injected) {
                settle(s);
                expectEndings(s, scratch.endings, injected, takeLines());
                host::scriptedHttp().queue(TransferScript::respond("again"));
                const int32_t cb = s.start("httpGet", "http://again.test/");
                s.frame();
                EXPECT_EQ(Session::argsOf(cb), std::vector<Value>{Value::text("again")});
            },
            true, false, {kNoMemoryForBody, kParseFailed}, {kAdvancingFailed}, {"parseJsonString", "OnFrame"}};
}

Case startCase() {
    return {"StartingRequests", true,
            [](Session&) {
                for (int i = 0; i < 3; ++i) host::scriptedHttp().queue(TransferScript::respond(R"({"n":1})"));
            },
            [](Session& s) {
                scratch.callbacks = {s.start("httpGet", "http://text.test/a/long/enough/url"),
                                     s.start("httpGetJson", "http://json.test/a/long/enough/url"),
                                     s.start("httpPostJson", "http://post.test/a/long/enough/url", {},
                                             R"({"a body long enough":"to be copied"})")};
            },
            [](Session& s, bool injected) {
                const std::vector<host::ConsoleLine> lines = takeLines();
                const auto& transfers = host::scriptedHttp().transfers();
                size_t made = transfers.size();
                for (const host::ConsoleLine& l : lines) {
                    EXPECT_TRUE(l.format == kCouldntCreate || isUnexpectedIn(l, {"httpGet", "httpGetJson", "httpPostJson"}))
                        << l.text;
                }
                EXPECT_EQ(made + lines.size(), 3u) << "each request gets its transfer or the line:\n"
                                                   << describe(lines) << describeTransfers(host::scriptedHttp());
                if (!injected) {
                    EXPECT_EQ(made, 3u);
                }
                for (const host::Transfer& t : transfers) {
                    if (t.method == "POST") {
                        EXPECT_EQ(t.body, R"({"a body long enough":"to be copied"})");
                    }
                }
                settle(s);
                for (int32_t cb : scratch.callbacks) EXPECT_LE(Session::argsOf(cb).size(), 1u);
                EXPECT_EQ(host::scriptedHttp().openTransfers(), 0u);
                takeLines();
                for (int i = 0; i < 3; ++i) host::scriptedHttp().queue(TransferScript::respond(R"({"n":1})"));
                const int32_t textCb = s.start("httpGet", "http://text.test/again");
                const int32_t jsonCb = s.start("httpGetJson", "http://json.test/again");
                const int32_t postCb = s.start("httpPostJson", "http://post.test/again", {}, "{}");
                s.frame();
                EXPECT_EQ(Session::argsOf(textCb), std::vector<Value>{Value::text(R"({"n":1})")});
                for (int32_t cb : {jsonCb, postCb}) {
                    const std::vector<Value> args = Session::argsOf(cb);
                    ASSERT_EQ(args.size(), 1u);
                    EXPECT_EQ(s.getInt(args[0].number(), "n"), Value::integer(1));
                }
            },
            true, false, {}, {kCouldntCreate}, {"httpGet", "httpGetJson", "httpPostJson"}};
}

Case callbackStartsCase() {
    return {"CallbackThatStartsARequest", true,
            [](Session& s) {
                host::scriptedHttp().queue(TransferScript::respond(R"({"first":1})"));
                host::scriptedHttp().queue(TransferScript::respond(R"({"second":2})"));
                const int32_t inner = host::script().newFunction();
                scratch.callbacks = {inner};
                const int32_t outer = s.start("httpGetJson", "http://outer.test/", [&s, inner](const ThreadStart&) {
                    s.call("httpGetJson", {Value::text("http://inner.test/a/long/enough/url"), Value::function(inner)});
                });
                scratch.endings = {{outer, true, "", [](Session& session, int h) {
                                        EXPECT_EQ(session.getInt(h, "first"), Value::integer(1));
                                    }}};
            },
            [](Session& s) { s.frame(); },
            [](Session& s, bool injected) {
                settle(s);
                std::vector<host::ConsoleLine> lines = takeLines();
                const int32_t inner = scratch.callbacks[0];
                const bool innerMade = host::scriptedHttp().transfers().size() == 2;
                std::vector<host::ConsoleLine> rest;
                int refused = 0;
                for (const host::ConsoleLine& l : lines) {
                    if (l.format == kCouldntCreate || isUnexpectedIn(l, {"httpGetJson"})) {
                        ++refused;
                    } else {
                        rest.push_back(l);
                    }
                }
                EXPECT_EQ(refused, innerMade ? 0 : 1);
                std::vector<Ending> endings = scratch.endings;
                if (innerMade) {
                    endings.push_back({inner, true, "", [](Session& session, int h) {
                                           EXPECT_EQ(session.getInt(h, "second"), Value::integer(2));
                                       }});
                } else {
                    EXPECT_TRUE(injected);
                    EXPECT_TRUE(Session::argsOf(inner).empty());
                }
                expectEndings(s, endings, injected, rest);
            },
            true, false, {}, {kCouldntCreate}, {"httpGetJson"}};
}

// A callback that runs a frame of its own: a pass inside a pass, which keeps
// the requests the outer one still holds.
Case frameInCallbackCase() {
    return {"FrameInsideACallback", true,
            [](Session& s) {
                host::scriptedHttp().queue(TransferScript::respond("the text whose callback runs a frame"));
                const int32_t outer =
                    s.start("httpGet", "http://outer.test/", [&s](const ThreadStart&) { s.frame(); });
                host::scriptedHttp().queue(TransferScript::respond(kRichBody));
                const int32_t inner = s.start("httpGetJson", "http://inner.test/");
                scratch.endings = {{outer, false, "the text whose callback runs a frame", {}},
                                   {inner, true, "", expectRichDocument}};
            },
            [](Session& s) { s.frame(); },
            [](Session& s, bool injected) {
                settle(s);
                expectEndings(s, scratch.endings, injected, takeLines());
            },
            true, false, {kNoMemoryForBody, kParseFailed}, {kAdvancingFailed}, {"parseJsonString", "OnFrame"}};
}

Case levelEndInCallbackCase() {
    return {"LevelEndsInACallback", true,
            [](Session& s) {
                host::scriptedHttp().queue(TransferScript::respond("the text that ends the level"));
                const int32_t ender =
                    s.start("httpGet", "http://ender.test/", [&s](const ThreadStart&) { s.exitLevel(); });
                host::scriptedHttp().queue(TransferScript::pending());
                s.start("httpGetJson", "http://pending.test/");
                scratch.callbacks = {ender};
            },
            [](Session& s) { s.frame(); },
            [](Session& s, bool injected) {
                const std::vector<host::ConsoleLine> lines = takeLines();
                const auto& pending = host::scriptedHttp().transfer(1);
                const std::vector<Value> args = Session::argsOf(scratch.callbacks[0]);
                bool dropped = true;
                for (const host::ConsoleLine& l : lines) {
                    if (l.format == kDroppingFailed || l.format == kNoMemoryForBody || l.format == kAdvancingFailed ||
                        isUnexpectedIn(l, {"OnExitLevel", "OnFrame"})) {
                        dropped = false;
                    } else {
                        ADD_FAILURE() << "unexpected console line " << host::describe(Value::text(l.text));
                    }
                }
                if (!injected) {
                    EXPECT_TRUE(lines.empty()) << describe(lines);
                }
                EXPECT_LE(lines.size(), 1u);
                if (dropped) {
                    EXPECT_EQ(args, std::vector<Value>{Value::text("the text that ends the level")});
                    EXPECT_TRUE(pending.freed) << "the level ended, and the pending request with it";
                } else {
                    EXPECT_FALSE(pending.freed) << "a level end that failed drops nothing";
                }
                s.exitLevel();
                EXPECT_EQ(host::scriptedHttp().openTransfers(), 0u);
                EXPECT_TRUE(takeLines().empty());
            },
            true, false, {}, {kDroppingFailed}, {"OnExitLevel"}};
}

Case levelEndCase() {
    return {"LevelEnd", true,
            [](Session& s) {
                for (int i = 0; i < 3; ++i) {
                    host::scriptedHttp().queue(TransferScript::pending());
                    s.start("httpGetJson", "http://pending.test/" + std::to_string(i));
                }
                s.frame();
            },
            [](Session& s) { s.exitLevel(); },
            [](Session& s, bool injected) {
                const std::vector<host::ConsoleLine> lines = takeLines();
                if (lines.empty()) {
                    EXPECT_EQ(host::scriptedHttp().openTransfers(), 0u);
                } else {
                    EXPECT_TRUE(injected);
                    ASSERT_EQ(lines.size(), 1u);
                    EXPECT_TRUE(lines[0].format == kDroppingFailed || isUnexpectedIn(lines[0], {"OnExitLevel"}))
                        << lines[0].text;
                }
                s.exitLevel();
                EXPECT_EQ(host::scriptedHttp().openTransfers(), 0u);
            },
            false};
}

// Writes that create paths, replace stored values, and grow objects past the
// size at which lookups are indexed (kWide, kGrown) and through several
// doublings.
const std::string kWriteBase = R"({"small":{"a":1},"doomed":{"x":"a string long enough to be stored apart"},"wide":)" +
                               wideObject(kWide, "w") + R"(,"list":[1,2,3],"text":"short","nest":{"inner":{"x":1}}})";
// Keys stored apart, so that adding one can fail after its object's members moved.
const char* const kLongKey = "a key long enough to be stored apart ";
const std::string kLongText = "a text written by a script, long enough to be stored apart";

void writeAll(Session& s, int h, std::vector<Value>& results) {
    results.push_back(s.setInt(h, "made.of.new.keys", 7));
    results.push_back(s.setString(h, "text", kLongText));
    results.push_back(s.setString(h, "text", kLongText + " again"));
    results.push_back(s.setInt(h, "wide." + key("w", kWide), kWide));
    for (int i = 0; i < kGrown; ++i) results.push_back(s.setInt(h, "grown." + key("g", i), i));
    results.push_back(s.setString(h, "grown." + key("g", kGrown - 1), kLongText));
    results.push_back(s.setInt(h, "list.1", 5));
    results.push_back(s.setString(h, "doomed", kLongText));
    results.push_back(s.setInt(h, "small", 9));
    // Each read walks through the object that the write after it grows.
    for (int i = 0; i < kGrown; ++i) {
        s.getInt(h, "nest.inner.x");
        results.push_back(s.setInt(h, "nest." + key(kLongKey, i), i));
    }
}

void expectAllWritten(Session& s, int h) {
    EXPECT_EQ(s.getInt(h, "made.of.new.keys"), Value::integer(7));
    EXPECT_EQ(s.getString(h, "text"), Value::text(kLongText + " again"));
    EXPECT_EQ(s.getInt(h, "wide." + key("w", kWide)), Value::integer(kWide));
    for (int i = 0; i < kWide; ++i) EXPECT_EQ(s.getInt(h, "wide." + key("w", i)), Value::integer(i));
    for (int i = 0; i + 1 < kGrown; ++i) EXPECT_EQ(s.getInt(h, "grown." + key("g", i)), Value::integer(i));
    EXPECT_EQ(s.getString(h, "grown." + key("g", kGrown - 1)), Value::text(kLongText));
    EXPECT_EQ(s.getInt(h, "list.1"), Value::integer(5));
    EXPECT_EQ(s.getInt(h, "list.size"), Value::integer(3));
    EXPECT_EQ(s.getString(h, "doomed"), Value::text(kLongText));
    EXPECT_EQ(s.getInt(h, "small"), Value::integer(9));
    for (int i = 0; i < kGrown; ++i) {
        EXPECT_EQ(s.getInt(h, "nest.inner.x"), Value::integer(1));
        EXPECT_EQ(s.getInt(h, "nest." + key(kLongKey, i)), Value::integer(i));
    }
}

Case writeCase() {
    return {"WritesThatAddKeys", true,
            [](Session& s) {
                scratch.handles = {s.parse(kWriteBase)};
                scratch.results.clear();
            },
            [](Session& s) {
                const int h = scratch.handles[0];
                writeAll(s, h, scratch.results);
                // Reads of the large objects, which may build their index now.
                scratch.results.push_back(s.getInt(h, "wide.w7"));
                scratch.results.push_back(s.getInt(h, "grown." + key("g", kGrown - 10)));
            },
            [](Session& s, bool injected) {
                const int h = scratch.handles[0];
                ASSERT_GT(h, 0);
                const std::vector<host::ConsoleLine> lines = takeLines();
                // Short of memory the accessors print nothing; another
                // exception gets its line.
                EXPECT_LE(lines.size(), 1u) << describe(lines);
                for (const host::ConsoleLine& l : lines) {
                    EXPECT_TRUE(injected && isUnexpectedIn(l, {"jsonSetInt", "jsonSetString", "jsonGetInt"}))
                        << "the accessors print nothing short of memory:\n"
                        << describe(lines);
                }
                const std::vector<Value>& r = scratch.results;
                for (size_t i = 0; i + 2 < r.size(); ++i) EXPECT_EQ(r[i], Value::undefined()) << "write " << i;
                const Value w7 = r[r.size() - 2];
                const Value grown = r[r.size() - 1];
                if (!injected || w7 != Value::undefined()) {
                    EXPECT_EQ(w7, Value::integer(7));
                }
                if (!injected || grown != Value::undefined()) {
                    EXPECT_EQ(grown, Value::integer(kGrown - 10));
                }
                std::vector<Value> again;
                writeAll(s, h, again);
                expectAllWritten(s, h);
            },
            true, true, {}, {}, {"jsonSetInt", "jsonSetString"}};
}

Case releaseCase() {
    return {"ReleaseOfDocuments", true,
            [](Session& s) {
                scratch.handles.clear();
                for (int i = 1; i <= 3; ++i) {
                    scratch.handles.push_back(s.parse(R"({"n":)" + std::to_string(i) +
                                                      R"(,"s":"a string long enough to be stored apart"})"));
                }
                s.setString(scratch.handles[1], "s", kLongText);  // storage written after the parse
                s.setInt(scratch.handles[2], "added.key", 1);
            },
            [](Session& s) {
                for (int h : scratch.handles) s.release(h);
            },
            [](Session& s, bool injected) {
                const std::vector<host::ConsoleLine> lines = takeLines();
                std::vector<int> kept;
                for (int h : scratch.handles) {
                    if (s.getInt(h, "n") != Value::undefined()) kept.push_back(h);
                }
                ASSERT_EQ(lines.size(), kept.size()) << "each document kept comes with one line:\n" << describe(lines);
                for (size_t i = 0; i < kept.size(); ++i) {
                    EXPECT_TRUE(injected);
                    if (otherExceptionText) {
                        EXPECT_EQ(lines[i].text, unexpectedLine("jsonReleaseObject"));
                    } else {
                        EXPECT_EQ(lines[i].format, kReleaseFailed);
                        EXPECT_EQ(lines[i].text,
                                  "[ERROR] out of memory releasing json document " + std::to_string(kept[i]) + "\n");
                    }
                    EXPECT_EQ(s.getInt(kept[i], "n"), Value::integer(kept[i])) << "a document kept is unchanged";
                }
                for (int h : kept) s.release(h);
                for (int h : scratch.handles) EXPECT_EQ(s.getInt(h, "n"), Value::undefined());
                EXPECT_EQ(s.parse(R"({"n":1})"), 1) << "every handle is free again";
            },
            true, false, {}, {kReleaseFailed}, {"jsonReleaseObject"}};
}

const char* const kIndexExpected =
    "Error getting json for path=%s, position=%s exception=%s (I think I need an array index here for position)\n";
const char* const kIndexOutOfRange =
    "Error getting json for path=%s, position=%s exception=Array index out of range. Allowed range: 0 to %d\n";

// Reads whose path errors print lines made from the path, through each
// reader, and a lookup in an object large enough to be indexed: all but the
// last read give undefined.
void readAll(Session& s, int h, std::vector<Value>& results) {
    results.push_back(s.getInt(h, "list.not_an_index_but_a_long_segment"));
    results.push_back(s.getFloat(h, "list.another_long_segment_that_is_no_index"));
    results.push_back(s.getString(h, "list.a_third_long_segment_that_is_no_index"));
    results.push_back(s.getInt(h, "list.3"));
    results.push_back(s.getInt(h, "list.99999999999999999999"));
    results.push_back(s.getString(h, "wide.w3"));
    results.push_back(s.getInt(h, "wide.w7"));
}
constexpr size_t kReads = 7;
constexpr size_t kPathErrorLines = 5;

Case readCase() {
    return {"ReadsThatPrintPathErrors", true,
            [](Session& s) {
                scratch.handles = {s.parse(R"({"list":[1,2,3],"wide":)" + wideObject(kWide, "w") + "}")};
            },
            [](Session& s) { readAll(s, scratch.handles[0], scratch.results); },
            [](Session& s, bool injected) {
                const std::vector<host::ConsoleLine> lines = takeLines();
                for (const host::ConsoleLine& l : lines) {
                    EXPECT_TRUE(l.format == kIndexExpected || l.format == kIndexOutOfRange ||
                                isUnexpectedIn(l, {"jsonGetInt", "jsonGetFloat", "jsonGetString"}))
                        << l.text;
                    if (l.format == kIndexOutOfRange) {
                        EXPECT_EQ(l.text, "Error getting json for path=list.3, position=3 exception=Array index out of "
                                          "range. Allowed range: 0 to 3\n");
                    }
                }
                EXPECT_LE(lines.size(), kPathErrorLines) << describe(lines);
                if (!injected) {
                    EXPECT_EQ(lines.size(), kPathErrorLines) << describe(lines);
                }
                const std::vector<Value>& r = scratch.results;
                ASSERT_EQ(r.size(), kReads);
                for (size_t i = 0; i + 1 < kReads; ++i) EXPECT_EQ(r[i], Value::undefined()) << "read " << i;
                if (!injected || r.back() != Value::undefined()) {
                    EXPECT_EQ(r.back(), Value::integer(7));
                }
                std::vector<Value> again;
                readAll(s, scratch.handles[0], again);
                std::vector<Value> expected(kReads, Value::undefined());
                expected.back() = Value::integer(7);
                EXPECT_EQ(again, expected);
                EXPECT_EQ(takeLines().size(), kPathErrorLines);
            },
            true, false, {}, {}, {"jsonGetInt", "jsonGetFloat", "jsonGetString"}};
}

Case startUpCase() {
    return {"StartUp", false, [](Session&) {}, [](Session& s) { scratch.results = {Value::integer(s.init())}; },
            [](Session& s, bool injected) {
                EXPECT_EQ(scratch.results[0], Value::integer(0));
                std::vector<host::ConsoleLine> lines = takeLines();
                // Another exception says so before the start-up line.
                if (otherExceptionText && injected && failing_allocator::injectedThrow()) {
                    ASSERT_EQ(lines.size(), 2u) << describe(lines);
                    EXPECT_EQ(lines[0].text, unexpectedLine("OnInit"));
                    lines.erase(lines.begin());
                }
                ASSERT_EQ(lines.size(), 1u) << describe(lines);
                EXPECT_EQ(lines[0].format, "HTTP plugin init %d\n");
                EXPECT_EQ(lines[0].text, injected ? "HTTP plugin init 0\n" : "HTTP plugin init 1\n");
                EXPECT_EQ(host::script().registeredNames().size(), 9u);
                const int h = s.parse(R"({"n":1})");
                ASSERT_GT(h, 0);
                EXPECT_EQ(s.getInt(h, "n"), Value::integer(1));
            },
            true, false, {"HTTP plugin init 0\n"}, {}, {"OnInit"}};
}

const Case kCases[] = {
    parseCase(),    largeParseCase(), frameCase(), startCase(),   callbackStartsCase(), frameInCallbackCase(), levelEndInCallbackCase(),
    levelEndCase(), writeCase(), releaseCase(), readCase(),           startUpCase(),
};

struct FaultKind {
    const char* name;
    Fault fault;
    const char* otherExceptionText;  // what the plugin's line gives of an exception that is no std::bad_alloc
};
const FaultKind kFaults[] = {
    {"BadAllocOnce", Fault::BadAlloc, nullptr},
    {"BadAllocFromThenOn", Fault::BadAllocOn, nullptr},
#ifdef VELMORA_PLUGIN_SHARES_CXX_RUNTIME
    // Only then is the plugin's operator new the one this executable supplies.
    {"LengthErrorOnce", Fault::LengthError, failing_allocator::kLengthErrorText},
    {"NonStandardOnce", Fault::NonStandard, "not a std::exception"},
#endif
};

struct Param {
    const Case* test;
    const FaultKind* fault;
};
void PrintTo(const FaultKind& f, std::ostream* out) { *out << f.name; }
void PrintTo(const Param& p, std::ostream* out) { *out << p.test->name << " with " << p.fault->name; }

std::vector<Param> allParams() {
    std::vector<Param> out;
    for (const Case& c : kCases) {
        for (const FaultKind& f : kFaults) out.push_back({&c, &f});
    }
    return out;
}

// What one run left behind, for the comparison with a run where nothing failed.
struct RunRecord {
    unsigned allocations = 0;
    bool injected = false;
    size_t liveBlocks = 0;
    size_t liveBeforeCleanUp = 0;
    unsigned operatorNewCalls = 0;
    size_t mappedBytes = 0;  // once all is released and the level ended
};

class OutOfMemoryTest : public ::testing::TestWithParam<Param> {
protected:
    // One run in a fresh instance, failing the nth allocation of the step.
    // The live blocks are counted after the case ran once more with nothing
    // failing, so that whatever the plugin keeps for reuse exists in every
    // run, whichever allocation failed the first time.
    RunRecord run(unsigned nth) {
        const Case& c = *GetParam().test;
        RunRecord result;
        otherExceptionText = GetParam().fault->otherExceptionText;
        Session s;
        scratch = Scratch{};
        if (c.initFirst) s.init();
        c.setup(s);
        takeLines();
        expectNoProblems(s, "the setup");
        unexpectedLines = 0;
        failing_allocator::arm(nth, GetParam().fault->fault);
        c.step(s);
        result.allocations = failing_allocator::disarm();
        result.injected = failing_allocator::injected();
        const bool thrown = failing_allocator::injectedThrow();
        expectNoProblems(s, "the step");
        c.finish(s, result.injected);
        expectNoProblems(s, "the calls after it");
        result.liveBeforeCleanUp = failing_allocator::liveBlocks();
        cleanUp(s);
        // The one exception is caught once, by the innermost boundary, and
        // only an exception other than std::bad_alloc gets such a line.
        EXPECT_EQ(unexpectedLines, otherExceptionText && thrown ? 1u : 0u)
            << "lines for an exception other than std::bad_alloc";
        if (c.initFirst) {
            SCOPED_TRACE("the case once more, with nothing failing");
            scratch = Scratch{};
            c.setup(s);
            takeLines();
            c.step(s);
            c.finish(s, false);
            expectNoProblems(s, "the case once more");
            cleanUp(s);
        }
        result.liveBlocks = failing_allocator::liveBlocks();
        result.mappedBytes = failing_allocator::mappedBytes();
        result.operatorNewCalls = failing_allocator::operatorNewCalls();
        return result;
    }

    // What any script does at last: release its documents, end the level.
    static void cleanUp(Session& s) {
        for (int h = 1; h <= 16; ++h) s.release(h);
        s.exitLevel();
        takeLines();
        EXPECT_EQ(host::scriptedHttp().openTransfers(), 0u);
        expectNoProblems(s, "the clean-up");
        host::scriptedHttp().reset();  // responses queued for requests never made
    }

    static void expectNoProblems(Session& s, const char* during) {
        for (const std::string& p : s.takeProblems()) ADD_FAILURE() << "during " << during << ": " << p;
    }
};

TEST_P(OutOfMemoryTest, EveryAllocationOfTheStepFails) {
    const Case& c = *GetParam().test;
    RunRecord reference;
    {
        SCOPED_TRACE(c.name + ", with no allocation failing");
        reference = run(kNever);
    }
    ASSERT_FALSE(HasFailure()) << "the case fails with no allocation failing";
    ASSERT_FALSE(reference.injected);
    RecordProperty("plugin_allocations_in_the_step", static_cast<int>(reference.allocations));
    if (c.allocates) {
        ASSERT_GT(reference.allocations, 0u) << "the counter sees no allocation of the plugin";
    }
    if (GetParam().fault->otherExceptionText && c.allocates) {
        ASSERT_GT(reference.operatorNewCalls, 0u) << "the plugin's operator new does not reach the test's allocator";
    }
    seenLines.clear();
    unsigned nth = 1;
    for (; nth <= kMostAllocations; ++nth) {
        SCOPED_TRACE(c.name + ": " + GetParam().fault->name + " at allocation " + std::to_string(nth) + " of " +
                     std::to_string(reference.allocations));
        const RunRecord r = run(nth);
        if (!r.injected) break;
        EXPECT_EQ(r.liveBlocks, reference.liveBlocks) << "blocks of the plugin left behind once all is released";
        EXPECT_EQ(r.mappedBytes, reference.mappedBytes) << "regions of the plugin left mapped once all is released";
        if (c.sameStateAfterFinish) {
            EXPECT_LE(r.liveBeforeCleanUp, reference.liveBeforeCleanUp) << "blocks held by the documents";
        }
        if (HasFailure()) break;  // one failing N says it all; the next ones repeat it
    }
    EXPECT_LE(nth, kMostAllocations) << "the step never completed";
    if (HasFailure()) return;
    std::vector<std::string> reached = c.reaches;
    if (otherExceptionText) {
        for (const std::string& where : c.unexpectedIn) reached.push_back(unexpectedLine(where));
    } else {
        reached.insert(reached.end(), c.reachesOnBadAlloc.begin(), c.reachesOnBadAlloc.end());
    }
    for (const std::string& line : reached) {
        EXPECT_EQ(seenLines.count(line), 1u) << "no failing allocation printed " << host::describe(Value::text(line));
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, OutOfMemoryTest, ::testing::ValuesIn(allParams()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             return info.param.test->name + "_" + info.param.fault->name;
                         });

// Loading runs none of the plugin's own code, but the C++ runtime linked
// into it starts up then, and unloading ends it.
class LibraryTest : public ::testing::TestWithParam<FaultKind> {
protected:
    enum class Phase { Load, Unload };

    struct LibraryRun {
        unsigned allocations = 0;
        bool injected = false;
        size_t liveBlocks = 0;
    };

    // A whole life of one instance, with the nth allocation of one phase failing.
    LibraryRun run(Phase phase, unsigned nth) {
        const Fault fault = GetParam().fault;
        LibraryRun result;
        Session s(phase == Phase::Load ? nth : kNever, fault);
        if (!s.loaded()) {
            for (const std::string& p : s.takeProblems()) ADD_FAILURE() << p;
            return result;
        }
        if (phase == Phase::Load) {
            result.allocations = s.loadAllocations;
            result.injected = s.loadFailed;
        }
        s.init();
        std::vector<host::ConsoleLine> lines = takeLines();
        EXPECT_EQ(lines.size() == 1 ? lines[0].text : describe(lines), "HTTP plugin init 1\n");
        const int h = s.parse(kRichBody);
        EXPECT_GT(h, 0);
        expectRichDocument(s, h);
        s.release(h);
        s.exitLevel();
        EXPECT_TRUE(takeLines().empty());
        if (phase == Phase::Unload) {
            result.allocations = s.unload(nth, fault);
            result.injected = failing_allocator::injected();
        } else {
            s.unload(kNever, fault);
        }
        for (const std::string& p : s.takeProblems()) ADD_FAILURE() << p;
        result.liveBlocks = failing_allocator::liveBlocks();
        return result;
    }
};

TEST_P(LibraryTest, EveryAllocationOfLoadAndUnloadFails) {
    for (const Phase phase : {Phase::Load, Phase::Unload}) {
        const char* const name = phase == Phase::Load ? "the load" : "the unload";
        LibraryRun reference;
        {
            SCOPED_TRACE(std::string(name) + ", with no allocation failing");
            reference = run(phase, kNever);
        }
        ASSERT_FALSE(HasFailure());
        RecordProperty(std::string("plugin_allocations_in_") + (phase == Phase::Load ? "load" : "unload"),
                       static_cast<int>(reference.allocations));
        for (unsigned nth = 1; nth <= kMostAllocations; ++nth) {
            SCOPED_TRACE(std::string(GetParam().name) + " at allocation " + std::to_string(nth) + " of " + name);
            const LibraryRun r = run(phase, nth);
            if (!r.injected) break;
            // A runtime that could not set up its reserve runs without it: fewer blocks.
            EXPECT_LE(r.liveBlocks, reference.liveBlocks) << "blocks of the plugin left behind";
            if (HasFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, LibraryTest, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultKind>& info) { return std::string(info.param.name); });

}  // namespace
