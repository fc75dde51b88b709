// httpGet, httpGetJson and httpPostJson: what they read, what they send,
// and how their callbacks start.
#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "plugin_fixture.h"

namespace {

constexpr std::int32_t kCallback = 0;  // placeholder, replaced by a real handle
constexpr std::int32_t kEntity = -559038737;  // 0xdeadbeef: must come back bit for bit

// One argument fetch as the host records it: which getter was called and at which index. It has an
// order so that two lists of reads can be sorted and compared whatever sequence the plugin read
// them in.
struct Read {
    Getter getter;
    unsigned index;
    bool operator<(const Read& o) const { return std::tie(getter, index) < std::tie(o.getter, o.index); }
    bool operator==(const Read& o) const { return getter == o.getter && index == o.index; }
};

// Lets a failed comparison of two read lists print getter names and indexes instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Read& r) {
    return out << host::getterName(r.getter) << '(' << r.index << ')';
}

// One call and what must follow from it: the reads it makes, and the thread start its callback
// gets. The rows below fill the fields by position, so a new field in the middle shifts the values
// after it.
struct Positions {
    const char* label;
    const char* function;
    // The real handle exists only once the test runs, so the table holds a marker that the test
    // swaps out.
    std::vector<Value> args;  // Value::function(kCallback) marks the callback
    std::vector<Read> reads;
    bool onEntity;
    // Compared even when onEntity is false, in which case the rows expect 0.
    std::int32_t entity;
    // True when the callback receives a document handle, false when it receives the body's text.
    bool json;
    friend void PrintTo(const Positions& v, std::ostream* out) { *out << v.label; }
};

class PositionsTest : public PluginTest, public ::testing::WithParamInterface<Positions> {};

TEST_P(PositionsTest, ArgumentsAreReadByPositionAndTheCallbackStartsAccordingly) {
    const Positions& p = GetParam();
    const std::int32_t cb = newCallback();
    std::vector<Value> args = p.args;
    for (Value& v : args) {
        // Replaces the marker with the handle created for this run; the other arguments go through
        // as the table gives them.
        if (v == Value::function(kCallback)) v = Value::function(cb);
    }
    // The reply is queued before the call, so it is ready when the request is created.
    http.queue(TransferScript::respond(R"({"ok": true})"));

    const CallResult r = call(p.function, args);
    EXPECT_TRUE(r.nothingPushed()) << "left " << r.result();

    std::vector<Read> reads;
    for (const host::ArgRead& a : r.reads) reads.push_back(Read{a.getter, a.index});
    // Both lists are sorted but keep duplicates, so the order of reads is free while a repeated,
    // missing or extra read still fails.
    std::sort(reads.begin(), reads.end());
    std::vector<Read> expected = p.reads;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(reads, expected);

    ASSERT_EQ(http.transfers().size(), 1u);
    EXPECT_EQ(http.transfer(0).url, "http://positions.test/");
    // Sequence numbers put the last argument read before the creation of the transfer.
    EXPECT_LT(r.lastReadSeq(), http.transfer(0).seq) << "an argument was read after the request was created";

    frame();
    const std::vector<ThreadStart> starts = startsOf(cb);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].onEntity, p.onEntity);
    EXPECT_EQ(starts[0].entity, p.entity);
    ASSERT_EQ(starts[0].args.size(), 1u);
    if (p.json) {
        // The reply is the first document stored in this test, so its handle is 1.
        EXPECT_EQ(starts[0].args[0], Value::integer(1));
    } else {
        EXPECT_EQ(starts[0].args[0], Value::text(R"({"ok": true})"));
    }
}

// The same address is asserted literally in the test above; change both together.
const Value kUrlArg = Value::text("http://positions.test/");
const Value kBodyArg = Value::text(R"({"q": 1})");
const Value kCb = Value::function(kCallback);
const Read kUrlRead{Getter::String, 0};
// Recorded with index 0, and the index takes part in the comparison.
const Read kNum{Getter::NumParam, 0};

// httpGet reads neither the parameter count nor an entity, even when one is passed. The JSON
// functions read the count, then an entity just after the callback: index 2 for httpGetJson, 3 for
// httpPostJson. Entity 0 is still read but gives a start without an entity, while the negative
// kEntity is accepted, so the choice cannot be a test for values above zero.
INSTANTIATE_TEST_SUITE_P(
    Functions, PositionsTest,
    ::testing::Values(
        Positions{"httpGet", "httpGet", {kUrlArg, kCb}, {kUrlRead, {Getter::Func, 1}}, false, 0, false},
        Positions{"httpGetIgnoresAnEntity",
                  "httpGet",
                  {kUrlArg, kCb, Value::entity(kEntity)},
                  {kUrlRead, {Getter::Func, 1}},
                  false,
                  0,
                  false},
        Positions{"httpGetJson", "httpGetJson", {kUrlArg, kCb}, {kUrlRead, {Getter::Func, 1}, kNum}, false, 0, true},
        Positions{"httpGetJsonOnEntity",
                  "httpGetJson",
                  {kUrlArg, kCb, Value::entity(kEntity)},
                  {kUrlRead, {Getter::Func, 1}, kNum, {Getter::Entity, 2}},
                  true,
                  kEntity,
                  true},
        Positions{"httpGetJsonEntityZero",
                  "httpGetJson",
                  {kUrlArg, kCb, Value::entity(0)},
                  {kUrlRead, {Getter::Func, 1}, kNum, {Getter::Entity, 2}},
                  false,
                  0,
                  true},
        Positions{"httpPostJson",
                  "httpPostJson",
                  {kUrlArg, kBodyArg, kCb},
                  {kUrlRead, {Getter::String, 1}, {Getter::Func, 2}, kNum},
                  false,
                  0,
                  true},
        Positions{"httpPostJsonOnEntity",
                  "httpPostJson",
                  {kUrlArg, kBodyArg, kCb, Value::entity(77)},
                  {kUrlRead, {Getter::String, 1}, {Getter::Func, 2}, kNum, {Getter::Entity, 3}},
                  true,
                  77,
                  true}),
    [](const ::testing::TestParamInfo<Positions>& info) { return std::string(info.param.label); });

// The texts are std::string because a body may contain NUL bytes, which a plain C string could not
// carry.
struct TextBody {
    const char* label;
    std::string body;
    std::string expected;
    friend void PrintTo(const TextBody& v, std::ostream* out) { *out << v.label; }
};

class TextBodyTest : public PluginTest, public ::testing::WithParamInterface<TextBody> {};

// The callback's text ends at the first NUL: the five bytes of "ab\0cd" arrive as "ab", and a body
// that starts with NUL arrives as an empty text. Other bytes pass unchanged, including 0xff, which
// is not valid UTF-8, and the line ending.
TEST_P(TextBodyTest, HttpGetCallbackGetsTheBodyUpToItsFirstNul) {
    const std::int32_t cb = newCallback();
    http.queue(TransferScript::respond(GetParam().body));
    call("httpGet", {Value::text("http://text.test/"), Value::function(cb)});
    frame();
    EXPECT_EQ(callbackArgs(cb), std::vector<Value>{Value::text(GetParam().expected)});
}

// Bodies with a NUL are built with an explicit length, since the constructor without one would
// stop at the NUL and drop the rest.
INSTANTIATE_TEST_SUITE_P(Bodies, TextBodyTest,
                         ::testing::Values(TextBody{"fiveBytes", "hello", "hello"},
                                           TextBody{"bytesUnchanged", "h\xc3\xa9\x7f\xff\r\n!", "h\xc3\xa9\x7f\xff\r\n!"},
                                           TextBody{"nulInTheMiddle", std::string("ab\0cd", 5), "ab"},
                                           TextBody{"nulFirst", std::string("\0abc", 4), ""}),
                         [](const ::testing::TestParamInfo<TextBody>& info) { return std::string(info.param.label); });

// Arguments of `function` with `url`, the POST body "{}" where it takes one, and `cb`.
std::vector<Value> argsFor(const std::string& function, Value url, std::int32_t cb, Value body = Value::text("{}")) {
    // The POST body sits between the URL and the callback, which moves the callback from index 1
    // to 2. For the other functions the body argument is ignored.
    if (function == "httpPostJson") return {std::move(url), std::move(body), Value::function(cb)};
    return {std::move(url), Value::function(cb)};
}

class EachFunctionTest : public PluginTest, public ::testing::WithParamInterface<const char*> {};

// The transfer stays pending because the check concerns what the request was given, not a reply. A
// null text must reach it as a non-null empty string, and a POST body with length 0.
TEST_P(EachFunctionTest, NullTextsFromTheHostCountAsEmpty) {
    const std::string function = GetParam();
    http.queue(TransferScript::pending());
    call(function, argsFor(function, Value::nullText(), newCallback(), Value::nullText()));
    ASSERT_EQ(http.transfers().size(), 1u);
    const host::Transfer& t = http.transfer(0);
    EXPECT_FALSE(t.urlNull);
    EXPECT_EQ(t.url, "");
    if (function == "httpPostJson") {
        EXPECT_FALSE(t.bodyNull);
        EXPECT_EQ(t.body, "");
        EXPECT_EQ(t.bodyLength, 0);
    }
}

// The two replies catch parsing in different ways: the valid one would take handle 1, and the
// broken one would print a console line. Both transfers must still be sent once and freed.
TEST_P(EachFunctionTest, CallbackHandleZeroRunsTheTransferButStartsAndParsesNothing) {
    const std::string function = GetParam();
    http.queue(TransferScript::respond(R"({"would": "be stored"})"));
    http.queue(TransferScript::respond("{not json"));
    call(function, argsFor(function, Value::text("http://zero.test/1"), 0));
    call(function, argsFor(function, Value::text("http://zero.test/2"), 0));
    frame();
    EXPECT_TRUE(script.threads().empty());
    EXPECT_TRUE(console.lines().empty()) << "a body was parsed:\n" << describeConsole(console);
    for (const host::Transfer& t : http.transfers()) {
        EXPECT_EQ(t.sends(), 1) << t.url;
        EXPECT_TRUE(t.freed) << t.url;
    }
    // Handle 1 is still unused, so the first reply was not stored.
    EXPECT_EQ(parse("[1]"), 1) << "a document was stored for a request without callback";
}

INSTANTIATE_TEST_SUITE_P(Functions, EachFunctionTest, ::testing::Values("httpGet", "httpGetJson", "httpPostJson"),
                         functionCaseName);

// Covers the functions whose callback takes a document handle; httpGet passes text on and has no
// parse to fail.
class JsonFunctionTest : public PluginTest, public ::testing::WithParamInterface<const char*> {};

// A failed parse still starts the callback, with handle 0, so a script can tell failure from a
// document.
TEST_P(JsonFunctionTest, BodyThatDoesNotParseReachesTheCallbackAsZero) {
    const std::string function = GetParam();
    const std::int32_t cb = newCallback();
    http.queue(TransferScript::respond(R"({"a": })"));
    call(function, argsFor(function, Value::text("http://bad.test/"), cb));
    frame();
    EXPECT_EQ(callbackArgs(cb), std::vector<Value>{Value::integer(0)});
    ASSERT_EQ(console.lines().size(), 1u) << describeConsole(console);
    const host::ConsoleLine& line = console.lines()[0];
    // The reader's message travels as an argument of a fixed format, so a percent sign in it is
    // not taken as a conversion.
    EXPECT_EQ(line.format, "Error parsing Json: %s\n");
    const std::string prefix = "Error parsing Json: ";
    // More than the prefix and the closing newline means at least one character of message between
    // them.
    ASSERT_GT(line.text.size(), prefix.size() + 1) << "no reader message";
    EXPECT_EQ(line.text.substr(0, prefix.size()), prefix);
    EXPECT_EQ(line.text.back(), '\n');
    // The error is printed before the callback starts.
    EXPECT_LT(line.seq, startsOf(cb).at(0).seq);
    EXPECT_EQ(parse("{}"), 1) << "the failed parse used up a handle";
}

INSTANTIATE_TEST_SUITE_P(Functions, JsonFunctionTest, ::testing::Values("httpGetJson", "httpPostJson"), functionCaseName);

class SamePassTest : public PluginTest, public ::testing::WithParamInterface<bool> {};

// Both replies are handled in one frame. If the first callback releases handle 1, the second body
// gets 1 again; if it keeps it, the second gets 2. Parsing both bodies before starting either
// callback would give 2 in both cases.
TEST_P(SamePassTest, CallbacksStartInCallOrderAndEachBodyIsParsedJustBeforeItsCallback) {
    const bool firstReleases = GetParam();
    std::vector<std::string> order;
    // The callback calls plugin functions while the frame is still being processed, so the plugin
    // must allow documents to be read and released at that point. The lambdas capture locals by
    // reference, which live until the test ends.
    const std::int32_t first = newCallback([&](const ThreadStart& t) {
        order.push_back("first");
        const Value handle = t.args.at(0);
        EXPECT_EQ(call("jsonGetInt", {handle, Value::text("id")}).result(), Value::integer(1));
        if (firstReleases) call("jsonReleaseObject", {handle});
    });
    const std::int32_t second = newCallback([&](const ThreadStart& t) {
        order.push_back("second");
        EXPECT_EQ(call("jsonGetInt", {t.args.at(0), Value::text("id")}).result(), Value::integer(2));
    });
    http.queue(TransferScript::respond(R"({"id": 1})"));
    http.queue(TransferScript::respond(R"({"id": 2})"));
    call("httpGetJson", {Value::text("http://one.test/"), Value::function(first)});
    call("httpGetJson", {Value::text("http://two.test/"), Value::function(second)});

    frame();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(callbackArgs(first), std::vector<Value>{Value::integer(1)});
    // The handle shows when the second body was parsed: 1 is possible only after the first
    // callback's release.
    EXPECT_EQ(callbackArgs(second), std::vector<Value>{Value::integer(firstReleases ? 1 : 2)});
}

INSTANTIATE_TEST_SUITE_P(Release, SamePassTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "firstReleases" : "firstKeeps");
                         });

}  // namespace
