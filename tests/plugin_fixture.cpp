/*
 * Drives one newly loaded plugin instance per test and turns the errors the host recorded into
 * test failures. The wrappers for entry points and script calls forward to the plugin or the
 * script machine, then drain the host's error list, so a failure names the step that caused it. A
 * frame also looks for leaked thread ids and stray values. TearDown repeats the leak checks after
 * ending the level, but only if init() ran.
 */
#include "plugin_fixture.h"

#include <optional>
#include <utility>

#ifndef VELMORA_PLUGIN_PATH
#error "VELMORA_PLUGIN_PATH must name the built plugin"
#endif

void PluginHostTest::SetUp() {
    host::reset();
    try {
        plugin_ = std::make_unique<host::Plugin>(host::Plugin::loadFreshInstance(VELMORA_PLUGIN_PATH));
    } catch (const host::LoadError& e) {
        // FAIL returns from SetUp with plugin_ still null; TearDown and PluginTest::SetUp both
        // allow for that.
        FAIL() << e.what();
    }
}

void PluginHostTest::TearDown() {
    if (plugin_ && initialized_) {
        plugin_->onExitLevel();
        checkHost("OnExitLevel at TearDown");
        if (http.openTransfers() != 0) {
            ADD_FAILURE() << http.openTransfers() << " transfer(s) still open after OnExitLevel:\n"
                          << describeTransfers(http);
        }
        for (short id : script.liveThreads()) {
            // Ids that frame() has already reported are skipped, so one leak gives one failure.
            if (reportedThreads_.count(id) == 0) ADD_FAILURE() << "thread id " << id << " was never freed";
        }
    }
    checkHost();
    plugin_.reset();
}

void PluginHostTest::checkHost(const std::string& during) {
    // take() empties the list, so an error is reported once, by the first check after it.
    for (const std::string& e : host::errors().take()) ADD_FAILURE() << "host, during " << during << ": " << e;
}

int PluginHostTest::init() {
    const int result = plugin_->onInit();
    // Set whatever OnInit returned, so TearDown ends the level even after a failed start.
    initialized_ = true;
    checkHost("OnInit");
    return result;
}

void PluginHostTest::infoRequest(pluginInfo_t* info) {
    plugin_->onInfoRequest(info);
    checkHost("OnInfoRequest");
}

void PluginHostTest::frame(int count) {
    for (int i = 0; i < count; ++i) {
        ++frameDepth_;
        plugin_->onFrame();
        --frameDepth_;
        checkHost("OnFrame");
        // A callback may call frame() again. The inner call then returns with frameDepth_ at 1,
        // while the callback's thread is still in use, so the leak checks wait for the outermost
        // frame.
        if (frameDepth_ != 0 || script.callDepth() != 0) continue;
        // A callback's thread id goes straight back to the host, and every
        // value pushed outside a script call belongs to a thread start.
        for (short id : script.liveThreads()) {
            if (reportedThreads_.insert(id).second) {
                ADD_FAILURE() << "thread id " << id << " still not freed when OnFrame returned";
            }
        }
        for (const Value& v : script.takeStrayValues()) {
            ADD_FAILURE() << "OnFrame pushed " << v << " and started no thread on it";
        }
    }
}

void PluginHostTest::exitLevel() {
    plugin_->onExitLevel();
    checkHost("OnExitLevel");
}

CallResult PluginHostTest::call(const std::string& name, std::vector<Value> args) {
    CallResult result = script.call(name, std::move(args));
    checkHost("script call \"" + name + '"');
    return result;
}

std::int32_t PluginHostTest::newCallback(host::ThreadBody body) { return script.newFunction(std::move(body)); }

std::vector<Value> PluginHostTest::callbackArgs(std::int32_t callback) const {
    std::vector<Value> out;
    for (const ThreadStart& t : script.threadsOf(callback)) {
        // A start without arguments still adds an entry, so index i stays the i-th start.
        out.push_back(t.args.empty() ? Value::undefined() : t.args.front());
    }
    return out;
}

int PluginHostTest::parse(const std::string& body) {
    if (body.empty()) {
        ADD_FAILURE() << "parse(\"\"): an empty response never reaches the JSON parser";
        return 0;
    }
    // Queued before the call, because the transfer is made inside httpGetJson.
    http.queue(TransferScript::respond(body));
    const std::int32_t cb = newCallback();
    call("httpGetJson", {Value::text("http://parse.test/"), Value::function(cb)});
    frame();
    const std::vector<ThreadStart> starts = script.threadsOf(cb);
    // Tells a broken callback from a body that does not parse, which is a valid start with the int
    // 0.
    if (starts.size() != 1 || starts[0].args.size() != 1 || !starts[0].args[0].is(Value::Kind::Int)) {
        ADD_FAILURE() << "parse: expected one callback start with one int argument, got " << starts.size()
                      << " start(s)";
        return 0;
    }
    return starts[0].args[0].number();
}

void PluginTest::SetUp() {
    PluginHostTest::SetUp();
    // A fatal failure only leaves the base SetUp; without this return init() would use a null
    // plugin_.
    if (HasFatalFailure()) return;
    ASSERT_EQ(init(), 0);
    console.take();
}

std::string describeTransfers(const host::ScriptedHttp& http) {
    std::string out;
    for (const host::Transfer& t : http.transfers()) {
        // A refused transfer has no record, so it is shown as neither freed nor OPEN.
        out += "  #" + std::to_string(t.index) + ' ' + t.method + " \"" + t.url + "\"" +
               (t.record == nullptr ? " refused" : "") + ", " + std::to_string(t.sends()) + " send(s)" +
               (t.ended ? ", ended" : "") + (t.freed ? ", freed" : (t.record != nullptr ? ", OPEN" : "")) + '\n';
    }
    return out.empty() ? "  (no transfers)\n" : out;
}

std::string describeConsole(const host::Console& console) {
    std::string out;
    for (const host::ConsoleLine& l : console.lines()) out += "  " + host::describe(Value::text(l.text)) + '\n';
    return out.empty() ? "  (no console lines)\n" : out;
}
