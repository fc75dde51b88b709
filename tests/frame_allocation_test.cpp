// A frame in which no transfer ends must not allocate in the plugin: every
// server frame runs it, so an allocation there is a cost paid hundreds of
// times a second for nothing. The executable's allocator
// (failing_allocator.cpp) counts the allocations made by code of the loaded
// plugin, operator new included.
#include <string>

#include "failing_allocator.h"
#include "plugin_fixture.h"

namespace {

class FrameAllocationTest : public PluginTest {
protected:
    void SetUp() override {
        failing_allocator::watchLoadOf("velmora_plugin_");
        PluginTest::SetUp();
    }

    // Allocations of the plugin during `frames` frames.
    unsigned allocationsIn(int frames) {
        failing_allocator::countOnly();
        frame(frames);
        return failing_allocator::disarm();
    }

    void startPending(int count) {
        const auto cb = newCallback();
        for (int i = 0; i < count; ++i) {
            http.queue(TransferScript::pending());
            call("httpGetJson", {Value::text("http://frame.test/" + std::to_string(i)), Value::function(cb)});
        }
    }
};

TEST_F(FrameAllocationTest, NoneInFramesWhereNothingEnds) {
    startPending(200);
    frame(2);  // the first passes may size what later ones reuse
    EXPECT_EQ(allocationsIn(20), 0u);

    // More requests than any pass so far: the pass may grow once, then not again.
    startPending(300);
    frame();
    EXPECT_EQ(allocationsIn(20), 0u);
    EXPECT_EQ(http.openTransfers(), 500u);
}

// The counter sees the plugin's allocations: a frame that parses a body makes some.
TEST_F(FrameAllocationTest, AFrameThatParsesABodyIsSeen) {
    startPending(10);
    frame(2);
    const auto cb = newCallback();
    http.queue(TransferScript::respond(R"({"id":1,"name":"a text long enough to leave the value"})"));
    call("httpGetJson", {Value::text("http://frame.test/ends"), Value::function(cb)});
    EXPECT_GT(allocationsIn(1), 0u);
    ASSERT_EQ(callbackArgs(cb).size(), 1u);
    EXPECT_GT(callbackArgs(cb)[0].number(), 0);
}

}  // namespace
