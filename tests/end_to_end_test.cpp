// The plugin against a real web server: the built library in the emulated
// host with the libcurl client active, talking to tools/loopback_server.py on
// 127.0.0.1, which each test starts on a free port and stops. Every wait is
// bounded; none of the checks is about speed.
#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "curl_http.h"
#include "loopback.h"
#include "plugin_fixture.h"

#ifndef VELMORA_TLS_DIR
#error "VELMORA_TLS_DIR must name tests/tls"
#endif

namespace {

using namespace std::chrono_literals;
using host::CurlHttp;
using host::CurlHttpOptions;
using host::CurlTransferReport;
using State = CurlTransferReport::State;
using Clock = std::chrono::steady_clock;

// A self-signed certificate for 127.0.0.1, made for these tests only.
const std::string kTlsCert = VELMORA_TLS_DIR "/loopback-cert.pem";
const std::string kTlsKey = VELMORA_TLS_DIR "/loopback-key.pem";
const std::string kRefusedLine = "[ERROR] couldnt create request\n";

// The count takes in ".", ".." and the descriptor opendir itself holds. Those extras are in both
// readings that a test compares, so the difference is what counts, not the number. Gives 0 if
// /proc/self/fd cannot be opened.
std::size_t openDescriptors() {
    std::size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string describe(const CurlTransferReport& r) {
    return r.method + " " + r.url + ": " + host::stateName(r.state) + ", status " + std::to_string(r.status) +
           ", head " + std::to_string(r.headLength) + ", body " + std::to_string(r.contentLength) + ", " +
           std::to_string(r.sends) + " send(s)" + (r.freed ? ", freed" : "") +
           (r.error.empty() ? "" : ", error: " + r.error);
}

// Runs a test against one loopback server with a CurlHttp installed as the host's active client. A
// test calls a script function, which starts a transfer, then runs frames to move it on; the
// callback's arguments show what the script got and the client's reports show what happened on the
// wire. TearDown then checks that no transfer and no descriptor outlived the level.
class EndToEndTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        if (HasFatalFailure()) return;
        if (e2e::findPython().empty()) GTEST_SKIP() << "no python3 on PATH: the loopback server needs it";
        std::string why;
        ASSERT_TRUE(server.start({}, why)) << why;
        { CurlHttp warmUp; }  // libcurl's one-time start-up keeps what it opens; that is no leak
        // Read after the server has started and before the test's own client exists, so the
        // server's descriptors are in the baseline and whatever the client leaves open shows up as
        // a surplus in TearDown.
        descriptorsBefore_ = openDescriptors();
        useClient({});
    }

    void TearDown() override {
        PluginTest::TearDown();  // ends the level: the plugin frees what is still open
        // No client means SetUp was skipped or failed before the baseline was read, so there is
        // nothing to compare. Otherwise the order matters: the host must let go of the client
        // before it is destroyed, and the client and the TLS server must be gone before
        // descriptors are counted, since neither was there at the baseline.
        if (client_) {
            EXPECT_EQ(client_->openTransfers(), 0u) << "transfers the plugin never freed";
            host::setActiveHttpClient(nullptr);
            client_.reset();
            tlsServer.stop();
            EXPECT_EQ(openDescriptors(), descriptorsBefore_) << "descriptors the transfers left open";
        }
        tlsServer.stop();
        server.stop();
    }

    // Replaces the client; the plugin's transfers go to the new one.
    void useClient(CurlHttpOptions options) {
        // The assignment below destroys the old client, so the host must drop its pointer first.
        // Transfers and reports belong to the client: call this before starting the test's
        // requests, not between them.
        host::setActiveHttpClient(nullptr);
        // A timeout left at the default becomes 20 seconds, so a stuck transfer can end as failed
        // before framesUntil's 30 second limit. A test that sets another value, such as 700, keeps
        // it.
        if (options.timeoutMs == CurlHttpOptions{}.timeoutMs) options.timeoutMs = 20000;
        client_ = std::make_unique<CurlHttp>(std::move(options));
        host::setActiveHttpClient(client_.get());
    }

    void startTlsServer() {
        std::string why;
        ASSERT_TRUE(tlsServer.start({"--tls-cert", kTlsCert, "--tls-key", kTlsKey}, why)) << why;
    }

    CurlHttp& client() { return *client_; }
    // Needs a request made on the current client first: back() on an empty list is undefined, and
    // useClient starts a new list.
    const CurlTransferReport& lastReport() { return client_->reports().back(); }

    // Frames, `pause` apart, until `done` holds after one, or `limit` passes.
    bool framesUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s,
                     std::chrono::milliseconds pause = 2ms) {
        // The loop body runs before the clock is looked at, so even a zero limit gives one frame
        // and one check. The limit is tested between frames and does not cut a long one short.
        const auto deadline = Clock::now() + limit;
        do {
            ++frames;  // callbacks see the number of the frame they run in
            frame();
            if (done()) return true;
            std::this_thread::sleep_for(pause);
        } while (Clock::now() < deadline);
        return false;
    }

    // Until the plugin has dropped every request, which frees its transfer.
    bool untilAllFreed(std::chrono::milliseconds limit = 30s) {
        return framesUntil([this] { return client_->openTransfers() == 0; }, limit);
    }

    Value read(const char* accessor, int handle, const std::string& path) {
        return call(accessor, {Value::integer(handle), Value::text(path)}).result();
    }

    // The one handle `cb` received, after the request is gone.
    int onlyHandle(std::int32_t cb) {
        const std::vector<Value> args = callbackArgs(cb);
        if (args.size() != 1 || !args[0].is(Value::Kind::Int)) {
            // Returns 0 after recording the failure, since a helper cannot stop its caller; the
            // tests follow with ASSERT_GT(handle, 0). That check also catches a real 0, which the
            // script gets when the body did not parse.
            ADD_FAILURE() << "expected one callback with a handle, got " << args.size() << " start(s); "
                          << describe(lastReport());
            return 0;
        }
        return args[0].number();
    }

    // The echoed request's header lines as (name, value) pairs.
    std::vector<std::pair<std::string, std::string>> echoedHeaders(int handle) {
        std::vector<std::pair<std::string, std::string>> out;
        const Value count = read("jsonGetInt", handle, "headers.size");
        for (int i = 0; count.is(Value::Kind::Int) && i < count.number(); ++i) {
            const std::string at = "headers." + std::to_string(i) + ".";
            out.emplace_back(read("jsonGetString", handle, at + "0").bytes(),
                             read("jsonGetString", handle, at + "1").bytes());
        }
        return out;
    }

    // Checks that the report holds exactly one response head, with its closing blank line and a
    // length that matches. rfind with position 0 is a prefix test, for example for "HTTP/1.1 404
    // ".
    void expectCompleteHead(const CurlTransferReport& r, long status) {
        EXPECT_STREQ(host::stateName(r.state), "completed") << describe(r);
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.head.rfind("HTTP/1.1 " + std::to_string(status) + " ", 0), 0u) << r.head;
        ASSERT_GE(r.head.size(), 4u);
        EXPECT_EQ(r.head.substr(r.head.size() - 4), "\r\n\r\n") << r.head;
        // The first blank line must be the one that ends the head. A redirect's head kept in front
        // of the final one would put a blank line earlier.
        EXPECT_EQ(r.head.find("\r\n\r\n"), r.head.size() - 4) << "more than one head:\n" << r.head;
        EXPECT_EQ(static_cast<std::size_t>(r.headLength), r.head.size());
    }

    e2e::LoopbackServer server;
    e2e::LoopbackServer tlsServer;
    // Goes up in framesUntil, or by hand before a direct frame() whose number a test needs; the
    // frame(3) and frame(5) run after a transfer has ended are not counted.
    int frames = 0;

private:
    std::unique_ptr<CurlHttp> client_;
    std::size_t descriptorsBefore_ = 0;
};

// ---- responses with a body reach the callback ----

struct Expect {
    const char* accessor;
    const char* path;
    Value value;
};

struct JsonCase {
    const char* label;
    const char* route;
    // Must hold at least one entry, since the test reads the first path again after the release.
    std::vector<Expect> expects;
    const char* headHas;    // in the final response's head, when set
    const char* headLacks;  // never in it, when set
};

void PrintTo(const JsonCase& c, std::ostream* out) { *out << c.label; }

class JsonGetTest : public EndToEndTest, public ::testing::WithParamInterface<JsonCase> {};

TEST_P(JsonGetTest, CallbackReceivesTheServedDocument) {
    const JsonCase& c = GetParam();
    const std::int32_t cb = newCallback();
    call("httpGetJson", {Value::text(server.url(c.route)), Value::function(cb)});
    ASSERT_TRUE(untilAllFreed()) << describe(lastReport());

    const int handle = onlyHandle(cb);
    ASSERT_GT(handle, 0) << describeConsole(console);
    for (const Expect& e : c.expects) EXPECT_EQ(read(e.accessor, handle, e.path), e.value) << e.path;
    call("jsonReleaseObject", {Value::integer(handle)});
    EXPECT_EQ(read("jsonGetInt", handle, c.expects.front().path), Value::undefined()) << "released";

    const CurlTransferReport& r = lastReport();
    expectCompleteHead(r, 200);
    if (c.headHas != nullptr) {
        EXPECT_NE(r.head.find(c.headHas), std::string::npos) << r.head;
    }
    if (c.headLacks != nullptr) {
        EXPECT_EQ(r.head.find(c.headLacks), std::string::npos) << r.head;
    }
    EXPECT_TRUE(console.lines().empty()) << describeConsole(console);
}

// The routes differ in how the body travels: with a declared length, chunked, compressed, behind
// redirects and in delayed parts. The headLacks entries guard against extra lines: a chunked
// trailer comes after the body and so is no part of the head, and Location would belong to one of
// the three redirects, not to the final answer.
INSTANTIATE_TEST_SUITE_P(
    Routes, JsonGetTest,
    ::testing::Values(
        JsonCase{"plain",
                 "/json",
                 {{"jsonGetString", "name", Value::text("loopback")},
                  {"jsonGetInt", "n", Value::integer(5)},
                  {"jsonGetFloat", "f", Value::real(2.5f)},
                  {"jsonGetInt", "list.size", Value::integer(3)},
                  {"jsonGetInt", "list.2", Value::integer(3)}},
                 "Content-Length: ",
                 nullptr},
        JsonCase{"chunked_with_trailer",
                 "/chunked?parts=6",
                 {{"jsonGetInt", "words.size", Value::integer(24)},
                  {"jsonGetString", "words.0", Value::text("w0")},
                  {"jsonGetString", "words.23", Value::text("w23")}},
                 "Transfer-Encoding: chunked",
                 "X-Checksum:"},
        JsonCase{"gzip_decoded",
                 "/gzip",
                 {{"jsonGetString", "encoding", Value::text("gzip")}, {"jsonGetInt", "list.99", Value::integer(99)}},
                 "Content-Encoding: gzip",
                 nullptr},
        JsonCase{"after_three_redirects",
                 "/redirect?n=3&to=/json",
                 {{"jsonGetString", "name", Value::text("loopback")}},
                 nullptr,
                 "Location:"},
        JsonCase{"sent_in_parts",
                 "/slow?parts=6&delay=20",
                 {{"jsonGetInt", "parts", Value::integer(6)}},
                 nullptr,
                 nullptr}),
    [](const ::testing::TestParamInfo<JsonCase>& info) { return std::string(info.param.label); });

struct TextCase {
    const char* label;
    const char* route;
    long status;
    std::string body;
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.label; }

class TextGetTest : public EndToEndTest, public ::testing::WithParamInterface<TextCase> {};

// The status does not decide whether the script is called: a 404 with a body is a completed
// transfer too. For "no such page" the callback gets those 12 bytes and contentLength is 12, the
// head not counted.
TEST_P(TextGetTest, CallbackReceivesTheBodyWhateverTheStatus) {
    const TextCase& c = GetParam();
    const std::int32_t cb = newCallback();
    call("httpGet", {Value::text(server.url(c.route)), Value::function(cb)});
    ASSERT_TRUE(untilAllFreed()) << describe(lastReport());

    const std::vector<Value> args = callbackArgs(cb);
    ASSERT_EQ(args.size(), 1u) << describe(lastReport());
    ASSERT_TRUE(args[0].is(Value::Kind::Text)) << args[0];
    EXPECT_EQ(args[0].bytes(), c.body);
    expectCompleteHead(lastReport(), c.status);
    EXPECT_EQ(lastReport().contentLength, static_cast<int>(c.body.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Routes, TextGetTest,
    ::testing::Values(TextCase{"text", "/text", 200, "Hello from the loopback server\n"},
                      TextCase{"not_found_with_body", "/status/404?body=no+such+page", 404, "no such page"},
                      TextCase{"server_error_with_body", "/status/500?body=it+broke", 500, "it broke"},
                      TextCase{"ended_by_close", "/eof", 200, "body ended by closing the connection\n"},
                      TextCase{"hundred_kilobytes", "/big?bytes=100000", 200, e2e::pattern(100000)}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.label); });

// A self-signed certificate is its own issuer, so naming it as the CA file makes the client accept
// the server. The options are taken when the client is made, hence useClient before the call.
// Without caFile the same server is the untrusted_certificate case.
TEST_F(EndToEndTest, HttpsWithTrustedCertificateDeliversTheDocument) {
    ASSERT_NO_FATAL_FAILURE(startTlsServer());
    CurlHttpOptions options;
    options.caFile = kTlsCert;
    useClient(options);
    const std::int32_t cb = newCallback();
    call("httpGetJson", {Value::text(tlsServer.url("/json", "https")), Value::function(cb)});
    ASSERT_TRUE(untilAllFreed()) << describe(lastReport());
    const int handle = onlyHandle(cb);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(read("jsonGetString", handle, "name"), Value::text("loopback"));
    expectCompleteHead(lastReport(), 200);
}

// ---- what a POST sends ----

struct PostCase {
    const char* label;
    std::string body;
};

void PrintTo(const PostCase& c, std::ostream* out) { *out << c.label; }

class PostTest : public EndToEndTest, public ::testing::WithParamInterface<PostCase> {};

// The route answers with a JSON account of the request it got, so the check is on what arrived,
// not on what the plugin meant to send. The body comes back in hex, two digits a byte, which lets
// bytes that are no valid JSON text be compared exactly.
TEST_P(PostTest, ServerReceivesTheBodyBytesAndThePluginsHeaderLine) {
    const std::string& body = GetParam().body;
    const std::int32_t cb = newCallback();
    call("httpPostJson", {Value::text(server.url("/echo/request")), Value::text(body), Value::function(cb)});
    ASSERT_TRUE(untilAllFreed()) << describe(lastReport());
    const int handle = onlyHandle(cb);
    ASSERT_GT(handle, 0) << describeConsole(console);

    EXPECT_EQ(read("jsonGetString", handle, "method"), Value::text("POST"));
    EXPECT_EQ(read("jsonGetString", handle, "bodyHex"), Value::text(e2e::hex(body)));
    EXPECT_EQ(read("jsonGetInt", handle, "bodyLength"), Value::integer(static_cast<int>(body.size())));
    int headerLines = 0;
    for (const auto& [name, value] : echoedHeaders(handle)) {
        // Compared in exact case, since this spelling without a hyphen is what the plugin sends.
        // The standard names below are compared in lower case because header names ignore case.
        if (name == "ContentType") {
            ++headerLines;
            EXPECT_EQ(value, "application/json");
        }
        // libcurl adds a form content type to a POST by itself, and an Expect line to larger ones,
        // unless told not to; neither may reach the server.
        EXPECT_NE(lower(name), "content-type") << "a content type the plugin did not send: " << value;
        EXPECT_NE(lower(name), "expect") << value;
        if (lower(name) == "content-length") {
            EXPECT_EQ(value, std::to_string(body.size()));
        }
    }
    EXPECT_EQ(headerLines, 1) << "the plugin's \"ContentType: application/json\" line, once";
    call("jsonReleaseObject", {Value::integer(handle)});
}

// In "\xc3\x85sa" the escape ends at s because that is no hex digit; a letter from a to f there
// would be read into it. The empty body still gives a callback because the server's answer, not
// the request, has to be non-empty.
INSTANTIATE_TEST_SUITE_P(
    Bodies, PostTest,
    ::testing::Values(PostCase{"json_with_utf8", "{\"player\": \"\xc3\x85sa\", \"score\": 42, \"tags\": [\"a\", \"b\"]}"},
                      PostCase{"not_json_sent_unchanged", "not json {{ \\u00 \t\r\n at all"},
                      PostCase{"empty", ""},
                      PostCase{"larger_than_curl_sends_at_once", std::string(200000, 'p')}),
    [](const ::testing::TestParamInfo<PostCase>& info) { return std::string(info.param.label); });

TEST_F(EndToEndTest, PostedDocumentComesBackThroughTheParser) {
    const std::int32_t cb = newCallback();
    call("httpPostJson",
         {Value::text(server.url("/echo")), Value::text(R"({"player": "Ana", "score": 42})"), Value::function(cb)});
    ASSERT_TRUE(untilAllFreed()) << describe(lastReport());
    const int handle = onlyHandle(cb);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(read("jsonGetString", handle, "player"), Value::text("Ana"));
    EXPECT_EQ(read("jsonGetInt", handle, "score"), Value::integer(42));
}

TEST_F(EndToEndTest, GetSendsNoBodyAndNoHeaderLine) {
    const std::int32_t cb = newCallback();
    call("httpGetJson", {Value::text(server.url("/echo/request")), Value::function(cb)});
    ASSERT_TRUE(untilAllFreed()) << describe(lastReport());
    const int handle = onlyHandle(cb);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(read("jsonGetString", handle, "method"), Value::text("GET"));
    EXPECT_EQ(read("jsonGetInt", handle, "bodyLength"), Value::integer(0));
    for (const auto& header : echoedHeaders(handle)) {
        EXPECT_NE(header.first, "ContentType");
        EXPECT_NE(lower(header.first), "content-type");
        EXPECT_NE(lower(header.first), "content-length");
    }
}

// ---- transfers that end without a callback ----

struct NoCallbackCase {
    const char* label;
    const char* url;  // "{http}" and "{https}": the servers; "{refused}": a port nobody listens on
    State state;
    // Zero leaves the client's timeout as useClient sets it; a nonzero value also makes the test
    // expect timedOut.
    long timeoutMs = 0;
    std::size_t maxResponseBytes = 0;
};

void PrintTo(const NoCallbackCase& c, std::ostream* out) { *out << c.label; }

class NoCallbackTest : public EndToEndTest,
                       public ::testing::WithParamInterface<std::tuple<NoCallbackCase, std::string>> {};

// Fills in the placeholders, makes one request and expects silence towards the script. A refused
// request has no transfer, so its sign is the console line; a transfer that failed or completed
// without a body prints nothing and has to be freed.
TEST_P(NoCallbackTest, NothingCallsBackAndTheTransferIsFreed) {
    const NoCallbackCase& c = std::get<0>(GetParam());
    const std::string& function = std::get<1>(GetParam());
    e2e::RefusingPort refusing;
    std::string url = c.url;
    auto replace = [&url](const std::string& key, const std::string& by) {
        const std::size_t at = url.find(key);
        if (at != std::string::npos) url.replace(at, key.size(), by);
    };
    if (url.find("{https}") != std::string::npos) {
        ASSERT_NO_FATAL_FAILURE(startTlsServer());
        replace("{https}", tlsServer.url("", "https"));
    }
    replace("{http}", server.url(""));
    replace("{port}", std::to_string(server.port()));
    replace("{refused}", "http://127.0.0.1:" + std::to_string(refusing.port()));
    CurlHttpOptions options;
    if (c.timeoutMs != 0) options.timeoutMs = c.timeoutMs;
    if (c.maxResponseBytes != 0) options.maxResponseBytes = c.maxResponseBytes;
    useClient(options);

    const std::int32_t cb = newCallback();
    call(function, {Value::text(url), Value::function(cb)});
    ASSERT_TRUE(untilAllFreed()) << describe(lastReport());
    // untilAllFreed stops at the frame that frees the transfer; three more would show a callback
    // that came late.
    frame(3);

    EXPECT_TRUE(startsOf(cb).empty());
    ASSERT_EQ(client().reports().size(), 1u);
    const CurlTransferReport& r = lastReport();
    EXPECT_STREQ(host::stateName(r.state), host::stateName(c.state)) << describe(r);
    if (c.state == State::Refused) {
        EXPECT_EQ(console.texts(), std::vector<std::string>{kRefusedLine});
    } else {
        EXPECT_TRUE(r.freed);
        EXPECT_EQ(r.contentLength, 0) << describe(r);
        EXPECT_TRUE(console.lines().empty()) << describeConsole(console);
    }
    EXPECT_EQ(r.timedOut, c.timeoutMs != 0) << describe(r);
}

// Thirteen endings times two functions give 26 tests. Four are refused before a transfer exists,
// seven fail on the way and two complete with an empty body. larger_than_allowed serves 3000000
// bytes against a limit of 1 << 20, which is 1048576; never_answers uses 700 ms so that the wait
// stays short.
INSTANTIATE_TEST_SUITE_P(
    Ends, NoCallbackTest,
    ::testing::Combine(
        ::testing::Values(NoCallbackCase{"unsupported_scheme", "ftp://127.0.0.1:{port}/json", State::Refused},
                          NoCallbackCase{"not_a_url", "no url here", State::Refused},
                          NoCallbackCase{"empty_url", "", State::Refused},
                          NoCallbackCase{"port_out_of_range", "http://127.0.0.1:99999/json", State::Refused},
                          NoCallbackCase{"connection_refused", "{refused}/json", State::Failed},
                          NoCallbackCase{"garbage_reply", "{http}/garbage", State::Failed},
                          NoCallbackCase{"closed_before_the_body", "{http}/cut?length=500&send=0", State::Failed},
                          NoCallbackCase{"never_answers", "{http}/hang", State::Failed, 700},
                          NoCallbackCase{"redirect_loop", "{http}/redirect/loop", State::Failed},
                          NoCallbackCase{"larger_than_allowed", "{http}/big?bytes=3000000", State::Failed, 0, 1u << 20},
                          NoCallbackCase{"untrusted_certificate", "{https}/json", State::Failed},
                          NoCallbackCase{"no_content_204", "{http}/status/204", State::Completed},
                          NoCallbackCase{"empty_200", "{http}/echo", State::Completed}),
        ::testing::Values(std::string("httpGet"), std::string("httpGetJson"))),
    [](const ::testing::TestParamInfo<std::tuple<NoCallbackCase, std::string>>& info) {
        return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param);
    });

// ---- failures part way and long transfers ----

TEST_F(EndToEndTest, ConnectionClosedMidBodyHandsOverTheBytesThatArrived) {
    const std::int32_t cb = newCallback();
    call("httpGet", {Value::text(server.url("/cut?length=1000&send=400")), Value::function(cb)});
    ASSERT_TRUE(untilAllFreed()) << describe(lastReport());
    // The plugin goes by whether body bytes arrived, not by how the transfer ended: with 400 of
    // 1000 bytes in, the script gets those 400 although the host reports a failure. With none in,
    // as in closed_before_the_body, it gets no call.
    EXPECT_EQ(callbackArgs(cb), std::vector<Value>{Value::text(e2e::pattern(400))});
    EXPECT_STREQ(host::stateName(lastReport().state), "failed") << describe(lastReport());
    EXPECT_EQ(lastReport().contentLength, 400);
}

TEST_F(EndToEndTest, ConnectionClosedMidJsonBodyGivesHandleZero) {
    const std::int32_t cb = newCallback();
    call("httpGetJson", {Value::text(server.url("/cut?kind=json&length=1000&send=400")), Value::function(cb)});
    ASSERT_TRUE(untilAllFreed()) << describe(lastReport());
    // The 400 bytes are an unfinished document, so the parse fails. The script is still called,
    // with 0 for the handle, and the parser's message goes to the console after a fixed start.
    EXPECT_EQ(callbackArgs(cb), std::vector<Value>{Value::integer(0)});
    ASSERT_EQ(console.lines().size(), 1u) << describeConsole(console);
    EXPECT_EQ(console.lines()[0].text.rfind("Error parsing Json: ", 0), 0u) << console.lines()[0].text;
}

TEST_F(EndToEndTest, SlowResponseStaysOpenOverManyFramesAndCallsBackOnce) {
    const std::int32_t cb = newCallback();
    call("httpGetJson", {Value::text(server.url("/slow?parts=10&delay=50")), Value::function(cb)});
    ASSERT_TRUE(untilAllFreed()) << describe(lastReport());
    const int handle = onlyHandle(cb);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(read("jsonGetInt", handle, "parts"), Value::integer(10));
    // The server needs half a second after the request arrives: the first
    // step cannot have finished it.
    EXPECT_GE(lastReport().sends, 2) << describe(lastReport());
    // The two agree because framesUntil runs the frames here and starting the request sends
    // nothing. A frame() run without raising frames would break the equality.
    EXPECT_EQ(lastReport().sends, frames) << "one step per frame";
    RecordProperty("frames", frames);
}

TEST_F(EndToEndTest, TwentyMegabyteBodyArrivesWhole) {
    constexpr std::size_t kBytes = 20u << 20;
    const std::int32_t cb = newCallback();
    const auto start = Clock::now();
    call("httpGet", {Value::text(server.url("/big?bytes=" + std::to_string(kBytes))), Value::function(cb)});
    ASSERT_TRUE(untilAllFreed(120s)) << describe(lastReport());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    const std::vector<Value> args = callbackArgs(cb);
    ASSERT_EQ(args.size(), 1u) << describe(lastReport());
    ASSERT_EQ(args[0].bytes().size(), kBytes);
    EXPECT_TRUE(args[0].bytes() == e2e::pattern(kBytes)) << "the body differs from what was served";
    EXPECT_EQ(lastReport().contentLength, static_cast<int>(kBytes));
    RecordProperty("frames", frames);
    RecordProperty("milliseconds", static_cast<int>(seconds * 1000));
    std::printf("20 MiB body: %d frames, %.2f s\n", frames, seconds);
}

TEST_F(EndToEndTest, LevelEndWithATransferInFlightCancelsIt) {
    const std::int32_t cb = newCallback();
    call("httpGet", {Value::text(server.url("/hang")), Value::function(cb)});
    // Waits for the server to say it is holding the request, so that the level ends with a live
    // connection and not before the request has gone out. The 10 ms pause leaves room for the
    // question put to the server after each frame.
    ASSERT_TRUE(framesUntil([this] { return server.stat("hanging") == 1; }, 20s, 10ms)) << describe(lastReport());
    ASSERT_EQ(client().openTransfers(), 1u);

    exitLevel();
    EXPECT_EQ(client().openTransfers(), 0u);
    EXPECT_TRUE(lastReport().freed);
    EXPECT_STREQ(host::stateName(lastReport().state), "open") << "freed before it ended";
    // The connection itself is closed, not left to the server's patience.
    const auto deadline = Clock::now() + 20s;
    while (server.stat("abandoned") != 1 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server.stat("abandoned"), 1);
    frame(5);
    EXPECT_TRUE(startsOf(cb).empty());
    EXPECT_TRUE(console.lines().empty()) << describeConsole(console);
}

TEST_F(EndToEndTest, ManyTransfersEndingInOneFrameCallBackInCreationOrder) {
    constexpr int kTransfers = 32;
    std::vector<std::pair<int, int>> calls;  // (frame, id) as the callbacks saw them
    // Runs inside frame(), so frames is the number of the current frame. Reading and releasing the
    // document here also shows that a script may call into the plugin while it is handing out
    // results.
    const std::int32_t cb = newCallback([&](const ThreadStart& start) {
        const int handle = start.args.at(0).number();
        calls.emplace_back(frames, read("jsonGetInt", handle, "id").number());
        call("jsonReleaseObject", {Value::integer(handle)});
    });
    for (int id = 0; id < kTransfers; ++id) {
        call("httpGetJson", {Value::text(server.url("/gate?id=" + std::to_string(id))), Value::function(cb)});
    }
    // All of them reach the server and are held there at once...
    ASSERT_TRUE(framesUntil([&] { return server.stat("gate_waiting") == kTransfers; }, 30s, 5ms))
        << server.stat("gate_waiting") << " of " << kTransfers << " held";
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(client().openTransfers(), static_cast<std::size_t>(kTransfers));
    // ...then every response is sent before the next frame,
    ASSERT_TRUE(server.get("/gate/open"));
    // No frame runs while waiting: the responses pile up unread at the client's sockets, and the
    // next frame finds them finished together.
    const auto deadline = Clock::now() + 30s;
    while (server.stat("gate_sent") != kTransfers && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(server.stat("gate_sent"), kTransfers);
    // ...so one frame ends them all, and their callbacks run in creation order.
    ++frames;
    // The counter is raised by hand first, because this frame() is not run by framesUntil and the
    // callbacks record the number.
    frame();
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(kTransfers)) << describe(lastReport());
    for (int id = 0; id < kTransfers; ++id) {
        // Both parts matter: for id 5 the sixth call must carry id 5 and this frame's number. One
        // callback in another frame or out of turn fails.
        EXPECT_EQ(calls[id], std::make_pair(frames, id));
    }
    EXPECT_EQ(client().openTransfers(), 0u);
}

}  // namespace
