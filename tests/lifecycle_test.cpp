// Entry points: identification, start-up and registration, level ends.
#include <cstddef>
#include <cstring>

#include "plugin_fixture.h"

namespace {

// The PluginHostTest cases start with the plugin loaded but not initialised and call init()
// themselves where they need it. Here nothing is called, so any trace entry would come from
// loading alone.
TEST_F(PluginHostTest, LoadingRunsNoPluginCode) {
    EXPECT_EQ(trace.size(), 0u) << trace.describe();
}

TEST_F(PluginHostTest, InfoRequestWritesOnlyTheFourVersionNumbers) {
    // Guard bytes on both sides catch a write past the record.
    constexpr std::size_t kGuard = 64;
    // The guard size is a multiple of 8, so the record placed after it keeps the buffer's
    // alignment.
    alignas(8) unsigned char memory[kGuard + sizeof(pluginInfo_t) + kGuard];
    // The pattern changes from byte to byte (0xa5, then 0xa2), so a stray fill with one repeated
    // value cannot go unnoticed.
    for (std::size_t i = 0; i < sizeof memory; ++i) memory[i] = static_cast<unsigned char>(0xa5 ^ (i * 7));
    unsigned char before[sizeof memory];
    std::memcpy(before, memory, sizeof memory);

    auto* info = reinterpret_cast<pluginInfo_t*>(memory + kGuard);
    infoRequest(info);  // before OnInit: identification needs no start-up

    EXPECT_EQ(info->handlerVersion.major, 4);
    EXPECT_EQ(info->handlerVersion.minor, 0);
    EXPECT_EQ(info->pluginVersion.major, 1);
    EXPECT_EQ(info->pluginVersion.minor, 1);
    // Everything in front of the text member counts as version data and may change. From text
    // onwards, the record must stay as it was, like the guards.
    constexpr std::size_t kVersions = offsetof(pluginInfo_t, text);
    for (std::size_t i = 0; i < sizeof memory; ++i) {
        if (i >= kGuard && i < kGuard + kVersions) continue;
        // The casts to a signed type let the offset go negative: index 60 is reported as -4, four
        // bytes before the record.
        ASSERT_EQ(memory[i], before[i]) << "byte " << static_cast<long>(i) - static_cast<long>(kGuard)
                                        << " relative to the record changed";
    }
}

TEST_F(PluginHostTest, InitPrintsTheStartUpLineThenRegistersTheNineFunctionsInOrder) {
    EXPECT_EQ(init(), 0);

    ASSERT_EQ(console.lines().size(), 1u) << describeConsole(console);
    EXPECT_EQ(console.lines()[0].text, "HTTP plugin init 1\n");

    const std::vector<std::string> expected = {"httpGet",       "httpGetJson",   "httpPostJson",
                                               "jsonGetInt",    "jsonGetFloat",  "jsonSetInt",
                                               "jsonGetString", "jsonSetString", "jsonReleaseObject"};
    EXPECT_EQ(script.registeredNames(), expected);
    // The name comparison above does not stop the test when it fails, so this keeps front() from
    // being called on an empty list.
    ASSERT_FALSE(script.registrations().empty());
    // Console lines and registrations carry comparable sequence numbers, which is how the order
    // between the two is checked.
    EXPECT_LT(console.lines()[0].seq, script.registrations().front().seq) << trace.describe();
}

TEST_F(PluginHostTest, EachScriptNameIsBoundToItsExportedFunction) {
    init();
    // Two exported names differ from their script names: httpget and releaseJsonObject.
    const std::pair<const char*, const char*> names[] = {
        {"httpGet", "httpget"},
        {"httpGetJson", "httpGetJson"},
        {"httpPostJson", "httpPostJson"},
        {"jsonGetInt", "jsonGetInt"},
        {"jsonGetFloat", "jsonGetFloat"},
        {"jsonSetInt", "jsonSetInt"},
        {"jsonGetString", "jsonGetString"},
        {"jsonSetString", "jsonSetString"},
        {"jsonReleaseObject", "releaseJsonObject"},
    };
    for (const auto& [scriptName, symbol] : names) {
        void* exported = plugin().symbol(symbol);
        ASSERT_NE(exported, nullptr) << symbol;
        // Comparing addresses catches two functions registered under each other's names, which a
        // check of the names alone would miss.
        EXPECT_EQ(reinterpret_cast<void*>(script.registered(scriptName)), exported) << scriptName;
    }
}

TEST_F(PluginTest, ExitLevelWithNothingOpenMakesNoHostCall) {
    // Only calls traced after this mark count, so whatever the fixture did beforehand does not
    // matter.
    const std::size_t mark = trace.size();
    exitLevel();
    exitLevel();
    frame();
    EXPECT_EQ(trace.size(), mark) << trace.describe(mark);
}

TEST_F(PluginTest, DocumentsSurviveALevelChange) {
    const int handle = parse(R"({"n": 17, "s": "kept"})");
    ASSERT_GT(handle, 0);
    // No release is made here, so the handle has to stay valid through the level end and the frame
    // after it, for both number and string members.
    exitLevel();
    frame();
    EXPECT_EQ(call("jsonGetInt", {Value::integer(handle), Value::text("n")}).result(), Value::integer(17));
    EXPECT_EQ(call("jsonGetString", {Value::integer(handle), Value::text("s")}).result(), Value::text("kept"));
}

}  // namespace
