// The per-frame request engine, driven the way scripts drive it.
#include <map>
#include <string>
#include <vector>

#include "plugin_fixture.h"

namespace {

// Compared whole, newline included, with both the text and the format of the console line.
const char kCouldntCreate[] = "[ERROR] couldnt create request\n";

// Starts an httpGet whose callback is `cb`; the transfer follows `transfer`.
class EngineTest : public PluginTest {
protected:
    // The transfer's script is queued first because the transfer is made during the call, which
    // also makes it http.last() afterwards. Tests keep the returned reference while they start
    // more requests, so the host's transfers must stay at the same address.
    const host::Transfer& get(const std::string& url, std::int32_t cb, TransferScript transfer) {
        http.queue(std::move(transfer));
        call("httpGet", {Value::text(url), Value::function(cb)});
        return http.last();
    }
};

// One script call and the exact arguments the host's HTTP client should receive for it.
struct Shape {
    const char* label;
    const char* function;
    std::vector<Value> args;  // the callback goes last where the function takes it
    std::string method;
    // Tells no body from an empty one: a GET passes null, while a post of "" passes a non-null
    // empty text. Both have length 0.
    bool bodyNull;
    std::string body;
    int bodyLength;
    bool headersNull;
    std::string headers;
    friend void PrintTo(const Shape& v, std::ostream* out) { *out << v.label; }
};

class RequestShapeTest : public PluginTest, public ::testing::WithParamInterface<Shape> {};

// No frame runs here: the transfer must exist as soon as the script call returns, and must not
// have been advanced. It stays pending, so its callback never starts and the made-up function
// handle 7 is enough. TearDown ends the level, which has to free it.
TEST_P(RequestShapeTest, HandedToTheHostClientAsIs) {
    const Shape& s = GetParam();
    http.queue(TransferScript::pending());
    call(s.function, s.args);
    ASSERT_EQ(http.transfers().size(), 1u);
    const host::Transfer& t = http.transfer(0);
    EXPECT_FALSE(t.urlNull);
    EXPECT_EQ(t.url, "http://example.test/path?q=1");
    EXPECT_EQ(t.method, s.method);
    EXPECT_EQ(t.bodyNull, s.bodyNull);
    EXPECT_EQ(t.body, s.body);
    EXPECT_EQ(t.bodyLength, s.bodyLength);
    EXPECT_EQ(t.headersNull, s.headersNull);
    EXPECT_EQ(t.headers, s.headers);
    EXPECT_EQ(t.sends(), 0) << "advanced before the next frame";
}

// Must stay equal to the URL literal in the test above.
const char kUrl[] = "http://example.test/path?q=1";
// Compared byte for byte, with the closing CRLF. The post cases expect it whatever the body holds,
// even when that is empty or not JSON.
const char kJsonHeader[] = "ContentType: application/json\r\n";

// The lengths count the bytes handed over, not those the script passed: "ab", NUL, "cd" is five
// bytes in the script value but arrives as "ab" with length 2. The JSON text is 13 bytes with its
// spaces, so reformatting it on the way would show.
INSTANTIATE_TEST_SUITE_P(
    Requests, RequestShapeTest,
    ::testing::Values(
        Shape{"httpGet", "httpGet", {Value::text(kUrl), Value::function(7)}, "GET", true, "", 0, true, ""},
        Shape{"httpGetJson", "httpGetJson", {Value::text(kUrl), Value::function(7)}, "GET", true, "", 0, true, ""},
        Shape{"post",
              "httpPostJson",
              {Value::text(kUrl), Value::text(R"({"a": [1, 2]})"), Value::function(7)},
              "POST",
              false,
              R"({"a": [1, 2]})",
              13,
              false,
              kJsonHeader},
        Shape{"postEmptyBody",
              "httpPostJson",
              {Value::text(kUrl), Value::text(""), Value::function(7)},
              "POST",
              false,
              "",
              0,
              false,
              kJsonHeader},
        Shape{"postBodyCutAtNul",
              "httpPostJson",
              {Value::text(kUrl), Value::text(std::string("ab\0cd", 5)), Value::function(7)},
              "POST",
              false,
              "ab",
              2,
              false,
              kJsonHeader},
        Shape{"postBodyNotJson",
              "httpPostJson",
              {Value::text(kUrl), Value::text("not json, sent as is"), Value::function(7)},
              "POST",
              false,
              "not json, sent as is",
              20,
              false,
              kJsonHeader}),
    [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.label); });

// The trace grows with each host call, so an unchanged size over three frames proves that an empty
// request list costs nothing.
TEST_F(EngineTest, FrameWithoutRequestsMakesNoHostCall) {
    const std::size_t mark = trace.size();
    frame(3);
    EXPECT_EQ(trace.size(), mark) << trace.describe(mark);
}

class RefusedTest : public PluginTest, public ::testing::WithParamInterface<const char*> {};

// A refused transfer has no record, yet its request must stay listed until the next pass, which
// prints the line and drops it. With no record there is nothing to send on or to free, so both
// counts stay 0.
TEST_P(RefusedTest, ReportedOnceOnTheNextFrameAndNeverAdvanced) {
    const std::string function = GetParam();
    const std::int32_t cb = newCallback();
    http.queue(TransferScript::refused());
    if (function == "httpPostJson") {
        call(function, {Value::text("http://refused.test/"), Value::text("{}"), Value::function(cb)});
    } else {
        call(function, {Value::text("http://refused.test/"), Value::function(cb)});
    }
    ASSERT_EQ(http.transfers().size(), 1u);
    EXPECT_EQ(http.transfer(0).record, nullptr);
    EXPECT_TRUE(console.lines().empty()) << "printed at creation:\n" << describeConsole(console);

    frame();
    ASSERT_EQ(console.lines().size(), 1u) << describeConsole(console);
    EXPECT_EQ(console.lines()[0].text, kCouldntCreate);
    // Equal format and text mean the message is printed without any substitution.
    EXPECT_EQ(console.lines()[0].format, kCouldntCreate);
    EXPECT_TRUE(startsOf(cb).empty());

    // A second frame shows that the request is gone: if it were still listed, its line would be
    // printed again.
    const std::size_t mark = trace.size();
    frame();
    EXPECT_EQ(trace.size(), mark) << "the request outlived its pass:\n" << trace.describe(mark);
    EXPECT_EQ(trace.count("Plugin_HTTP_SendReceiveData"), 0u);
    EXPECT_EQ(trace.count("Plugin_HTTP_FreeObj"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Functions, RefusedTest, ::testing::Values("httpGet", "httpGetJson", "httpPostJson"),
                         functionCaseName);

// A final send result paired with a content length of zero or less, which together mean an end
// without content.
struct EmptyEnd {
    int result;
    int contentLength;
    friend void PrintTo(const EmptyEnd& v, std::ostream* out) {
        *out << "result " << v.result << ", content length " << v.contentLength;
    }
};

class EmptyEndTest : public EngineTest, public ::testing::WithParamInterface<EmptyEnd> {};

// An end without content is no error to the script: no callback start and no console line, but the
// transfer must still be freed in the same pass, after a single send.
TEST_P(EmptyEndTest, DroppedSilentlyAndFreed) {
    const std::int32_t cb = newCallback();
    // A body is present so only the content length can tell the engine there is none.
    const host::Transfer& t = get("http://empty.test/", cb,
                                  TransferScript::respond("unseen body")
                                      .withResults({GetParam().result})
                                      .withContentLength(GetParam().contentLength));
    frame();
    EXPECT_TRUE(startsOf(cb).empty());
    EXPECT_TRUE(console.lines().empty()) << describeConsole(console);
    EXPECT_EQ(t.sends(), 1);
    EXPECT_TRUE(t.freed) << describeTransfers(http);

    const std::size_t mark = trace.size();
    frame();
    EXPECT_EQ(trace.size(), mark) << trace.describe(mark);
}

INSTANTIATE_TEST_SUITE_P(Ends, EmptyEndTest, ::testing::Values(EmptyEnd{1, 0}, EmptyEnd{-1, 0}, EmptyEnd{1, -1}),
                         [](const ::testing::TestParamInfo<EmptyEnd>& info) {
                             // Gives names such as "one_lengthNegative" for {1, -1}. Test names
                             // have to be unique and may hold only letters, digits and
                             // underscores, so the minus sign is spelled out.
                             return std::string(info.param.result < 0 ? "minus1" : "one") + "_length" +
                                    (info.param.contentLength < 0 ? "Negative" : "Zero");
                         });

// What the host has received when the transfer ends, and the part of it that the callback should
// get. The content length is set apart from the body's real size, so a case can make the two
// differ.
struct Content {
    const char* label;
    int result;
    std::string head;
    std::string body;
    int contentLength;
    std::string expected;
    friend void PrintTo(const Content& v, std::ostream* out) { *out << v.label; }
};

class ContentTest : public EngineTest, public ::testing::WithParamInterface<Content> {};

// The text starts after the head and its end is set by the content length alone. With
// "0123456789abEXTRA" and length 12, the callback gets "0123456789ab" and the five bytes after it
// are left out.
TEST_P(ContentTest, CompletionGetsContentLengthBytesAfterTheHead) {
    const Content& c = GetParam();
    const std::int32_t cb = newCallback();
    const host::Transfer& t = get("http://content.test/", cb,
                                  TransferScript::respond(c.body)
                                      .withResults({c.result})
                                      .withHead(c.head)
                                      .withContentLength(c.contentLength));
    frame();
    EXPECT_EQ(callbackArgs(cb), std::vector<Value>{Value::text(c.expected)});
    EXPECT_TRUE(t.freed);
}

// Results 1 and -1 both deliver content when there is some. The empty head and the one of more
// than 400 bytes show that the start of the content is found per response and is not a fixed
// offset. One byte is the smallest content that still starts the callback.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ContentTest,
    ::testing::Values(Content{"minusOneWithContent", -1, "HTTP/1.1 200 OK\r\n\r\n", "0123456789abEXTRA", 12,
                              "0123456789ab"},
                      Content{"oneWithContent", 1, "HTTP/1.1 200 OK\r\n\r\n", "0123456789abEXTRA", 12,
                              "0123456789ab"},
                      Content{"noHead", 1, "", "whole", 5, "whole"},
                      Content{"longHead", 1, "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(400, 'h') + "\r\n\r\n",
                              "tail", 4, "tail"},
                      Content{"oneByte", 1, "H\r\n\r\n", "xyz", 1, "x"}),
    [](const ::testing::TestParamInfo<Content>& info) { return std::string(info.param.label); });

// The content is in place from the start, but the results are 0, 0, 1. Only a nonzero result may
// complete the request, so content that is already there must not start the callback early.
TEST_F(EngineTest, ZeroResultKeepsTheRequestOpenEvenWithContent) {
    const std::int32_t cb = newCallback();
    const host::Transfer& t = get("http://slow.test/", cb,
                                  TransferScript::respond("late").withResults({0, 0, 1}).filledBeforeEnd());
    // One send per frame, so the send count equals the number of frames run.
    for (int i = 1; i <= 2; ++i) {
        frame();
        EXPECT_EQ(t.sends(), i);
        EXPECT_TRUE(startsOf(cb).empty()) << "completed after " << i << " frame(s) with result 0";
        EXPECT_FALSE(t.freed);
    }
    frame();
    EXPECT_EQ(t.sends(), 3);
    EXPECT_EQ(callbackArgs(cb), std::vector<Value>{Value::text("late")});
    EXPECT_TRUE(t.freed);
}

// A returns 0 first and stays open, while B and C end in the first pass. The callbacks therefore
// start as B, C, then A one frame later: creation order holds within a pass, not across passes.
TEST_F(EngineTest, CompletionsRunInCreationOrderWithinThePass) {
    const std::int32_t cb = newCallback();
    const host::Transfer& a = get("http://a.test/", cb, TransferScript::respond("A").withResults({0, 1}));
    const host::Transfer& b = get("http://b.test/", cb, TransferScript::respond("B").withResults({1}));
    const host::Transfer& c = get("http://c.test/", cb, TransferScript::respond("C").withResults({-1}));

    frame();
    EXPECT_EQ(callbackArgs(cb), (std::vector<Value>{Value::text("B"), Value::text("C")}));
    ASSERT_EQ(startsOf(cb).size(), 2u);
    // B's callback starts inside the pass, before C is advanced.
    EXPECT_LT(startsOf(cb)[0].seq, c.sendSeqs.at(0)) << trace.describe();
    // Sends and callback starts share one sequence, so their numbers can be compared directly. A
    // is advanced first even though it does not end.
    EXPECT_LT(a.sendSeqs.at(0), b.sendSeqs.at(0));
    EXPECT_FALSE(a.freed);
    EXPECT_TRUE(b.freed);
    EXPECT_TRUE(c.freed);

    frame();
    EXPECT_EQ(callbackArgs(cb), (std::vector<Value>{Value::text("B"), Value::text("C"), Value::text("A")}));
    EXPECT_TRUE(a.freed);
}

// A pass works only on the requests that were listed when it began. The inner transfer is made at
// once, inside the callback, but gets its first send on the next frame.
TEST_F(EngineTest, RequestStartedFromACallbackIsFirstAdvancedOnTheNextFrame) {
    const std::int32_t inner = newCallback();
    const std::int32_t outer = newCallback([&](const ThreadStart&) {
        // Ready at once: advancing it in this pass would complete it now.
        get("http://inner.test/", inner, TransferScript::respond("inner"));
    });
    get("http://outer.test/", outer, TransferScript::respond("outer"));

    frame();
    EXPECT_EQ(callbackArgs(outer), std::vector<Value>{Value::text("outer")});
    ASSERT_EQ(http.transfers().size(), 2u) << "the inner request's transfer is made during the callback";
    const host::Transfer& t = http.transfer(1);
    EXPECT_EQ(t.sends(), 0);
    EXPECT_FALSE(t.freed);
    EXPECT_TRUE(startsOf(inner).empty());

    frame();
    EXPECT_EQ(t.sends(), 1);
    EXPECT_EQ(callbackArgs(inner), std::vector<Value>{Value::text("inner")});
    EXPECT_TRUE(t.freed);
}

// Covers the three states a listed request can be in: advanced but still open, ended in the host
// but not yet seen by a pass, and refused. None of them may start its callback or print once the
// level has ended.
TEST_F(EngineTest, ExitLevelDropsOpenRequestsWithoutCompletingThem) {
    const std::int32_t cb = newCallback();
    const host::Transfer& open = get("http://open.test/", cb, TransferScript::pending());
    frame();
    // Ended in the host already, but not yet seen by a pass.
    const host::Transfer& ready = get("http://ready.test/", cb, TransferScript::respond("ready"));
    get("http://refused.test/", cb, TransferScript::refused());

    const std::size_t mark = trace.size();
    exitLevel();
    EXPECT_TRUE(open.freed);
    EXPECT_TRUE(ready.freed);
    // Three requests are dropped but only two are freed, as the refused one has no record.
    EXPECT_EQ(trace.count("Plugin_HTTP_FreeObj"), 2u);
    EXPECT_EQ(trace.since(mark).size(), 2u) << "only the two frees:\n" << trace.describe(mark);

    frame();
    EXPECT_TRUE(startsOf(cb).empty());
    EXPECT_TRUE(console.lines().empty()) << "a dropped refused request still reported:\n" << describeConsole(console);
    EXPECT_EQ(trace.since(mark).size(), 2u) << trace.describe(mark);

    // The engine must still accept requests after a level end. TearDown then ends the level a
    // second time, so OnExitLevel has to be repeatable.
    const host::Transfer& after = get("http://after.test/", cb, TransferScript::respond("after"));
    frame();
    EXPECT_EQ(callbackArgs(cb), std::vector<Value>{Value::text("after")});
    EXPECT_TRUE(after.freed);
}

// Ending the level empties the list, but the running pass still holds A, B and C. B therefore
// still completes and C still gets its send, and the three are freed only when the pass ends. D is
// started after the list was emptied, so it belongs to the new list and must survive that pass.
TEST_F(EngineTest, ExitLevelFromACallbackLetsThePassFinishItsSnapshot) {
    const std::int32_t cb = newCallback();
    const std::int32_t later = newCallback();
    // Declared ahead of the callback that captures them by reference, and set before frame() can
    // run it.
    const host::Transfer* a = nullptr;
    const host::Transfer* b = nullptr;
    const host::Transfer* c = nullptr;
    const std::int32_t dropper = newCallback([&](const ThreadStart&) {
        exitLevel();
        // The pass still holds every request of its snapshot.
        EXPECT_FALSE(a->freed) << "freed while its completion runs";
        EXPECT_FALSE(b->freed);
        EXPECT_FALSE(c->freed);
        get("http://d.test/", later, TransferScript::respond("D"));
    });
    a = &get("http://a.test/", dropper, TransferScript::respond("A"));
    b = &get("http://b.test/", cb, TransferScript::respond("B"));
    c = &get("http://c.test/", cb, TransferScript::pending());

    frame();
    EXPECT_EQ(callbackArgs(dropper), std::vector<Value>{Value::text("A")});
    EXPECT_EQ(callbackArgs(cb), std::vector<Value>{Value::text("B")});
    EXPECT_EQ(c->sends(), 1);
    EXPECT_TRUE(a->freed);
    EXPECT_TRUE(b->freed);
    EXPECT_TRUE(c->freed) << "emptied from the list during the pass";
    ASSERT_EQ(http.transfers().size(), 4u);
    const host::Transfer& d = http.transfer(3);
    EXPECT_EQ(d.sends(), 0);
    EXPECT_FALSE(d.freed);

    frame();
    EXPECT_EQ(callbackArgs(later), std::vector<Value>{Value::text("D")});
    EXPECT_TRUE(d.freed);
    // Still 1: the pass must not put C back in the list just because C had not ended.
    EXPECT_EQ(c->sends(), 1);
}

// What the callback of the first request does while the pass that completed
// it is still running.
enum class Inside { NestedFrame, NestedFrameThenExitLevel, StartThenNestedFrame };

// Both frames are compared as whole timelines, so the order of sends, starts and frees is fixed,
// not only their number. Letters follow creation order, which makes the request started from A's
// callback D.
struct NestedCase {
    const char* label;
    Inside inside;
    TransferScript b;  // the requests after the first one, in list order
    TransferScript c;
    std::string firstFrame;   // host calls and callback starts, in order
    std::string secondFrame;
    friend void PrintTo(const NestedCase& v, std::ostream* out) { *out << v.label; }
};

// Requests A, B, C (and D, started from A's callback) each with a callback
// of their own; A ends on the first frame and its callback runs a pass
// inside the pass that completed it.
class NestedPassTest : public EngineTest, public ::testing::WithParamInterface<NestedCase> {
protected:
    // Every transfer's creation, advances and release, and every callback
    // start, after sequence number `after`, in the order they happened.
    std::string timeline(unsigned after) const {
        // Keyed by sequence number, so events gathered transfer by transfer come out in the order
        // they happened.
        std::map<unsigned, std::string> events;
        for (std::size_t i = 0; i < http.transfers().size(); ++i) {
            const host::Transfer& t = http.transfer(i);
            // Index 0 becomes A, 1 becomes B, and so on.
            const std::string name(1, char('A' + i));
            // Strictly greater, because the mark is the last number used before the frame. The
            // creation of A, B and C thus stays out of the first timeline, while that of D appears
            // in it.
            if (t.seq > after) events[t.seq] = "make " + name;
            for (unsigned seq : t.sendSeqs) {
                if (seq > after) events[seq] = "send " + name;
            }
            if (t.freed && t.freeSeq > after) events[t.freeSeq] = "free " + name;
            // Holds only while each transfer is made through startRequest, which keeps callbacks_
            // and the transfers in step.
            for (const ThreadStart& start : startsOf(callbacks_.at(i))) {
                if (start.seq > after) events[start.seq] = "start " + name;
            }
        }
        std::string out;
        for (const auto& e : events) out += (out.empty() ? "" : ", ") + e.second;
        return out;
    }

    void startRequest(TransferScript transfer, host::ThreadBody body = {}) {
        callbacks_.push_back(newCallback(std::move(body)));
        get("http://" + std::string(1, char('a' + callbacks_.size() - 1)) + ".test/", callbacks_.back(),
            std::move(transfer));
    }

private:
    // Entry i is the callback of transfer i.
    std::vector<std::int32_t> callbacks_;
};

// A's callback calls frame() while the outer pass is still in its loop, so B and C can be advanced
// twice in one outer frame. A request that ended in the nested pass must not be sent or completed
// again by the outer one.
TEST_P(NestedPassTest, OuterPassHoldsItsSnapshotUntilItEnds) {
    const NestedCase& c = GetParam();
    startRequest(TransferScript::respond("A"), [&](const ThreadStart&) {
        // Started before the nested frame, so D is listed when the nested pass begins and is
        // advanced by it.
        if (c.inside == Inside::StartThenNestedFrame) startRequest(TransferScript::pending());
        frame();
        // Runs after the nested pass but before the outer one moves on to B.
        if (c.inside == Inside::NestedFrameThenExitLevel) exitLevel();
    });
    startRequest(c.b);
    startRequest(c.c);

    unsigned mark = trace.lastSeq();
    frame();
    EXPECT_EQ(timeline(mark), c.firstFrame);
    // A fresh mark limits the second timeline to what the first frame left open.
    mark = trace.lastSeq();
    frame();
    EXPECT_EQ(timeline(mark), c.secondFrame);
}

// In the last case the nested pass takes B, C and D: B stays open, C ends and D gets its first
// send. The outer pass then sends B again, skips C as ended, and never sees D, which is not in its
// snapshot. A and C are freed when it ends, leaving B and D for the second frame. With the level
// ended in the callback, C still gets the outer send but is then freed, so the second frame is
// empty.
INSTANTIATE_TEST_SUITE_P(
    Inside, NestedPassTest,
    ::testing::Values(
        // The nested pass takes A, ended, out of the list: the outer pass
        // releases it after its own rebuild has released B.
        NestedCase{"nothingEndsInTheNestedPass", Inside::NestedFrame,
                   TransferScript::respond("B").withResults({0, 1}), TransferScript::pending(),
                   "send A, start A, send B, send C, send B, start B, send C, free B, free A", "send C"},
        NestedCase{"nestedPassEndsALaterRequest", Inside::NestedFrame, TransferScript::respond("B"),
                   TransferScript::pending(), "send A, start A, send B, start B, send C, send C, free A, free B",
                   "send C"},
        NestedCase{"exitLevelAfterTheNestedPass", Inside::NestedFrameThenExitLevel, TransferScript::respond("B"),
                   TransferScript::pending(),
                   "send A, start A, send B, start B, send C, send C, free A, free B, free C", ""},
        NestedCase{"nestedPassAdvancesARequestStartedBeforeIt", Inside::StartThenNestedFrame,
                   TransferScript::pending(), TransferScript::respond("C"),
                   "send A, start A, make D, send B, send C, start C, send D, send B, free A, free C",
                   "send B, send D"}),
    [](const ::testing::TestParamInfo<NestedCase>& info) { return std::string(info.param.label); });

}  // namespace
