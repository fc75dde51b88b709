// Test fixtures that load a fresh instance of the built plugin into the
// emulated host. Every entry point and script call made through them is
// followed by a check of what the host noticed (double free, unknown or
// freed transfer, thread id freed twice, stray pushed values...): each such
// error fails the test where it happened. TearDown ends the level and fails
// the test on transfers still open or thread ids never freed.
//
//   TEST_F(PluginTest, Example) {
//       http.queue(TransferScript::respond(R"({"n":5})"));
//       const auto cb = newCallback();
//       call("httpGetJson", {Value::text("http://a.test/"), Value::function(cb)});
//       frame();
//       const int handle = callbackArgs(cb).at(0).number();
//       EXPECT_EQ(call("jsonGetInt", {Value::integer(handle), Value::text("n")}).result(), Value::integer(5));
//   }
//
// or simply `const int handle = parse(R"({"n":5})");`.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host.h"

using host::CallResult;
using host::Getter;
using host::ThreadStart;
using host::TransferScript;
using host::Value;

// Loaded, not yet started: OnInit is the test's to call (through init()).
class PluginHostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    host::Plugin& plugin() { return *plugin_; }

    // Entry points.
    int init();
    void frame(int count = 1);
    void exitLevel();
    void infoRequest(pluginInfo_t* info);

    // Calls a registered script function by its script name.
    CallResult call(const std::string& name, std::vector<Value> args);

    // The handle a JSON callback receives for `body`, obtained as a script
    // does: httpGetJson, a transfer ending with that body, one frame. 0 when
    // the body does not parse. The body must not be empty: an empty response
    // never reaches the parser.
    int parse(const std::string& body);

    // A fresh function handle for a script callback; `body` runs on each start.
    std::int32_t newCallback(host::ThreadBody body = {});
    std::vector<ThreadStart> startsOf(std::int32_t callback) const { return script.threadsOf(callback); }
    // First argument of each start of `callback`.
    std::vector<Value> callbackArgs(std::int32_t callback) const;

    // For a test that expects the host to notice something: returns the
    // errors recorded since the last check instead of failing on them.
    std::vector<std::string> takeHostErrors() { return host::errors().take(); }
    // Fails the test on every host-detected error so far, saying during what.
    void checkHost(const std::string& during = "the test");

    host::ScriptMachine& script = host::script();
    host::ScriptedHttp& http = host::scriptedHttp();
    host::Console& console = host::console();
    host::Trace& trace = host::trace();

private:
    std::unique_ptr<host::Plugin> plugin_;
    bool initialized_ = false;
    int frameDepth_ = 0;
    std::set<short> reportedThreads_;
};

// Loaded and started; the start-up console line is already cleared.
class PluginTest : public PluginHostTest {
protected:
    void SetUp() override;
};

// Readable dumps for failure messages.
std::string describeTransfers(const host::ScriptedHttp& http);
std::string describeConsole(const host::Console& console);

// Names a case after its parameter, a script function's name.
inline std::string functionCaseName(const ::testing::TestParamInfo<const char*>& info) { return info.param; }
