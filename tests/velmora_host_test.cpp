// velmora-host as a person runs it: its output, messages and exit codes,
// against the loopback server, with the built plugin and with plugins a
// server must turn away.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "dynamic_symbols.h"
#include "loopback.h"

#ifndef VELMORA_HOST_TOOL
#error "VELMORA_HOST_TOOL must name the velmora-host executable"
#endif

namespace {

using namespace std::chrono_literals;

struct HostCase {
    const char* label;
    std::vector<std::string> args;  // {http}, {refused}, {no-frame}, {old-interface}, {bare}, {not-elf} are filled in
    int exitCode;
    std::string out;        // exactly this on standard output, unless outHas is set
    const char* outHas;     // in standard output
    const char* errHas;     // in standard error
    const char* errLacks;   // never in standard error
};

void PrintTo(const HostCase& c, std::ostream* out) { *out << c.label; }

class VelmoraHostTest : public ::testing::TestWithParam<HostCase> {
protected:
    void TearDown() override { server.stop(); }
    e2e::LoopbackServer server;
};

std::string fill(std::string arg, const std::string& key, const std::string& by) {
    for (std::size_t at; (at = arg.find(key)) != std::string::npos;) arg.replace(at, key.size(), by);
    return arg;
}

TEST_P(VelmoraHostTest, ExitCodeAndOutput) {
    const HostCase& c = GetParam();
    bool needsServer = false;
    for (const std::string& a : c.args) needsServer = needsServer || a.find("{http}") != std::string::npos;
    if (needsServer) {
        if (e2e::findPython().empty()) GTEST_SKIP() << "no python3 on PATH: the loopback server needs it";
        std::string why;
        ASSERT_TRUE(server.start({}, why)) << why;
    }
    e2e::RefusingPort refusing;
    std::vector<std::string> argv = {VELMORA_HOST_TOOL};
    for (std::string a : c.args) {
        a = fill(a, "{http}", server.url(""));
        a = fill(a, "{refused}", "http://127.0.0.1:" + std::to_string(refusing.port()));
        a = fill(a, "{no-frame}", VELMORA_NO_FRAME_PLUGIN);
        a = fill(a, "{old-interface}", VELMORA_OLD_INTERFACE_PLUGIN);
        a = fill(a, "{bare}", VELMORA_BARE_PLUGIN);
        a = fill(a, "{not-elf}", VELMORA_LOOPBACK_SERVER);
        argv.push_back(a);
    }

    const e2e::RunResult r = e2e::run(argv, 60s);
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timedOut) << "velmora-host did not end by itself\n" << r.err;
    EXPECT_EQ(r.exitCode, c.exitCode) << "stderr:\n" << r.err << "stdout:\n" << r.out;
    if (c.outHas != nullptr) {
        EXPECT_NE(r.out.find(c.outHas), std::string::npos) << r.out;
    } else {
        EXPECT_EQ(r.out, c.out) << "stderr:\n" << r.err;
    }
    if (c.errHas != nullptr) {
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    }
    if (c.errLacks != nullptr) {
        EXPECT_EQ(r.err.find(c.errLacks), std::string::npos) << r.err;
    }
}

const char* const kTryHelp = "try 'velmora-host --help'";

INSTANTIATE_TEST_SUITE_P(
    Help, VelmoraHostTest,
    ::testing::Values(
        HostCase{"main", {"--help"}, 0, "", "Usage: velmora-host [OPTIONS] COMMAND ARGS", nullptr, nullptr},
        HostCase{"exit_codes", {"help"}, 0, "", "  5  no callback within the timeout", nullptr, nullptr},
        HostCase{"get", {"get", "--help"}, 0, "", "Usage: velmora-host [OPTIONS] get URL", nullptr, nullptr},
        HostCase{"get_json", {"help", "get-json"}, 0, "", "get-json URL [PATH...]", nullptr, nullptr},
        HostCase{"post_json", {"post-json", "-h"}, 0, "", "post-json URL BODY [PATH...]", nullptr, nullptr}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(
    Usage, VelmoraHostTest,
    ::testing::Values(HostCase{"no_command", {}, 2, "", nullptr, "no command given", nullptr},
                      HostCase{"unknown_command", {"fetch", "x"}, 2, "", nullptr, "no command fetch", nullptr},
                      HostCase{"help_on_unknown_command", {"help", "fetch"}, 2, "", nullptr, kTryHelp, nullptr},
                      HostCase{"missing_url", {"get"}, 2, "", nullptr, "get: missing URL", nullptr},
                      HostCase{"missing_body", {"post-json", "http://127.0.0.1:9/"}, 2, "", nullptr,
                               "post-json: missing BODY", nullptr},
                      HostCase{"two_urls", {"get", "http://127.0.0.1:9/a", "b"}, 2, "", nullptr,
                               "get: too many arguments", nullptr},
                      HostCase{"rate_zero", {"--rate", "0", "get", "http://127.0.0.1:9/"}, 2, "", nullptr,
                               "--rate must be", nullptr},
                      HostCase{"timeout_not_a_number", {"--timeout=soon", "get", "http://127.0.0.1:9/"}, 2, "",
                               nullptr, "--timeout needs a number", nullptr},
                      HostCase{"unknown_option", {"--frobnicate", "get", "x"}, 2, "", nullptr,
                               "unknown option --frobnicate", nullptr}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(
    Plugins, VelmoraHostTest,
    ::testing::Values(
        HostCase{"missing_file", {"--plugin", "/nonexistent/libnone.so", "get", "http://127.0.0.1:9/"}, 3, "", nullptr,
                 "cannot load the plugin: plugin /nonexistent/libnone.so", nullptr},
        HostCase{"not_a_library", {"--plugin", "{not-elf}", "get", "http://127.0.0.1:9/"}, 3, "", nullptr,
                 "cannot load the plugin: cannot load plugin", nullptr},
        HostCase{"entry_point_missing", {"--plugin", "{no-frame}", "get", "http://127.0.0.1:9/"}, 3, "", nullptr,
                 "has no entry point OnFrame", nullptr},
        HostCase{"other_interface", {"--plugin", "{old-interface}", "get", "http://127.0.0.1:9/"}, 3, "", nullptr,
                 "built for host interface 3.0; this host offers 4.0", nullptr},
        HostCase{"registers_nothing", {"--plugin", "{bare}", "get", "http://127.0.0.1:9/"}, 3, "", nullptr,
                 "the plugin registered no script function httpGet", nullptr}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(
    Transfers, VelmoraHostTest,
    ::testing::Values(
        HostCase{"get_text", {"get", "{http}/text"}, 0, "Hello from the loopback server\n", nullptr,
                 "[plugin] HTTP plugin init 1\n", nullptr},
        HostCase{"quiet", {"-q", "get", "{http}/text"}, 0, "Hello from the loopback server\n", nullptr, nullptr,
                 "[plugin]"},
        HostCase{"body_of_a_404", {"get", "{http}/status/404?body=gone"}, 0, "gone", nullptr, nullptr, nullptr},
        HostCase{"get_json_paths",
                 {"get-json", "{http}/json", "name", "n", "f", "list.size", "list.9", "nested", "missing"},
                 0,
                 "handle 1\nname = \"loopback\"\nn = 5\nf = 2.5\nlist.size = 3\nlist.9 = undefined\n"
                 "nested = undefined\nmissing = undefined\n",
                 nullptr,
                 "[plugin] Error getting json for path=list.9, position=9 exception=Array index out of range. "
                 "Allowed range: 0 to 3\n",
                 nullptr},
        HostCase{"post_json_echo",
                 {"post-json", "{http}/echo", R"({"player": "A\"na", "score": 42, "ratio": 2.0, "tags": [1]})",
                  "player", "score", "ratio", "tags.size"},
                 0,
                 "handle 1\nplayer = \"A\\\"na\"\nscore = 42\nratio = 2.0\ntags.size = 1\n",
                 nullptr,
                 nullptr,
                 nullptr},
        HostCase{"options_after_the_command", {"get", "{http}/text", "-v", "--rate=50"}, 0,
                 "Hello from the loopback server\n", nullptr, "running 50 frames per second", nullptr},
        HostCase{"not_json", {"get-json", "{http}/text", "name"}, 6, "handle 0\nname = undefined\n", nullptr,
                 "[plugin] Error parsing Json: ", nullptr},
        HostCase{"cut_mid_body", {"get", "{http}/cut?length=1000&send=300"}, 1, e2e::pattern(300), nullptr,
                 "the body is incomplete", nullptr},
        HostCase{"empty_body", {"get", "{http}/status/204"}, 4, "", nullptr,
                 "no callback: the server answered 204 with an empty body", nullptr},
        HostCase{"connection_refused", {"get-json", "{refused}/json"}, 4, "", nullptr,
                 "no callback: the transfer failed after", nullptr},
        HostCase{"refused_by_the_host", {"get", "ftp://127.0.0.1/x"}, 4, "", nullptr,
                 "[plugin] [ERROR] couldnt create request\nvelmora-host: no callback: the host refused the transfer",
                 nullptr},
        HostCase{"garbage_reply", {"get", "{http}/garbage"}, 4, "", nullptr, "no callback", nullptr},
        HostCase{"never_answers", {"--timeout", "1", "get", "{http}/hang"}, 5, "", nullptr,
                 "no callback within 1 s", nullptr}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.label); });

// The plugin makes no transfer of its own: no network library, no socket call.
TEST(PluginArtifact, HasNoNetworkCode) {
    const DynamicSymbols symbols = readDynamicSymbols(VELMORA_PLUGIN_PATH);
    ASSERT_EQ(symbols.problem, "");
    const std::set<std::string> socketCalls = {"socket", "connect", "getaddrinfo", "gethostbyname", "send",
                                               "sendto", "recv",    "recvfrom",    "poll",          "select"};
    EXPECT_EQ(symbols.imports.count("Plugin_HTTP_MakeHttpRequest"), 1u) << "no host function among the imports";
    for (const std::string& name : symbols.imports) {
        EXPECT_EQ(socketCalls.count(name), 0u) << name;
        EXPECT_NE(name.rfind("curl_", 0), 0u) << name;
    }
    EXPECT_FALSE(symbols.needed.empty()) << "no needed library";
    for (const std::string& lib : symbols.needed) {
        for (const char* library : {"curl", "ssl", "crypto", "nghttp", "resolv"}) {
            EXPECT_EQ(lib.find(library), std::string::npos) << lib;
        }
    }
}

}  // namespace
