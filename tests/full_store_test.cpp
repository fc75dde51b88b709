// A store with every handle taken. Only the small-limits build can fill it:
// there the largest handle is small (json/limits.h), and no other test
// keeps that many documents alive. The executable's allocator
// (failing_allocator.cpp) counts the plugin's live blocks, so that a refused
// body is seen to leave none behind.
#include <cstddef>
#include <string>
#include <vector>

#include "failing_allocator.h"
#include "json/limits.h"
#include "plugin_fixture.h"

namespace {

constexpr int kLargest = json::limits::kLargestHandle;
const char kParseFailed[] = "Error parsing Json: %s\n";
const char kNoHandleFree[] = "Error parsing Json: no document handle is free\n";
const std::string kRefusedBody = R"({"refused":"a text long enough to be stored apart from its value"})";

std::string body(int id) { return R"({"id":)" + std::to_string(id) + "}"; }

class FullStoreTest : public PluginTest {
protected:
    void SetUp() override {
        failing_allocator::watchLoadOf("velmora_plugin_");
        PluginTest::SetUp();
    }

    Value idOf(int handle) { return call("jsonGetInt", {Value::integer(handle), Value::text("id")}).result(); }
    void release(int handle) { call("jsonReleaseObject", {Value::integer(handle)}); }

    // A body the full store must refuse: handle 0 and the one line.
    void expectRefused() {
        EXPECT_EQ(parse(kRefusedBody), 0);
        const std::vector<host::ConsoleLine> lines = console.take();
        ASSERT_EQ(lines.size(), 1u) << describeConsole(console);
        EXPECT_EQ(lines[0].format, kParseFailed);
        EXPECT_EQ(lines[0].text, kNoHandleFree);
    }

    void fill() {
        for (int handle = 1; handle <= kLargest; ++handle) ASSERT_EQ(parse(body(handle)), handle);
        EXPECT_TRUE(console.lines().empty()) << describeConsole(console);
        http.reset();  // the host keeps every transfer's bytes
    }
};

TEST_F(FullStoreTest, RefusesTheNextDocumentUntilOneIsReleased) {
    ASSERT_NO_FATAL_FAILURE(fill());
    expectRefused();

    const size_t blocks = failing_allocator::liveBlocks();
    for (int i = 0; i < 50; ++i) expectRefused();
    EXPECT_EQ(failing_allocator::liveBlocks(), blocks) << "refused bodies left blocks of the plugin behind";
    EXPECT_EQ(idOf(kLargest), Value::integer(kLargest)) << "a refused body changed a stored document";

    const int freed = kLargest / 2;
    release(freed);
    EXPECT_EQ(idOf(freed), Value::undefined());
    EXPECT_EQ(parse(body(-freed)), freed) << "the next document takes the handle released";
    EXPECT_EQ(idOf(freed), Value::integer(-freed));
    expectRefused();
    EXPECT_TRUE(console.lines().empty()) << describeConsole(console);
}

// Filling, refusing and emptying the store a second time leaves the plugin
// holding no more blocks than the first time did.
TEST_F(FullStoreTest, FillingAndEmptyingItAgainLeavesNothingBehind) {
    size_t afterCycle[2] = {0, 0};
    for (size_t& blocks : afterCycle) {
        ASSERT_NO_FATAL_FAILURE(fill());
        expectRefused();
        for (int handle = 1; handle <= kLargest; ++handle) release(handle);
        EXPECT_EQ(parse(body(1)), 1) << "the emptied store starts again from handle 1";
        release(1);
        http.reset();
        blocks = failing_allocator::liveBlocks();
    }
    EXPECT_EQ(afterCycle[1], afterCycle[0]);
}

}  // namespace
