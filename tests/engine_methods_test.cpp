// Methods other than "GET" and "POST" cannot come from a script, so this
// drives the engine's own objects (the ones the plugin is linked from)
// directly against the emulated host.
#include <gtest/gtest.h>

#include <string>

#include "host.h"
#include "http/async_http.h"

namespace {

struct Method {
    const char* label;
    // A std::string and not a char pointer, so that a case can carry an embedded NUL.
    std::string method;
    bool transfer;
    friend void PrintTo(const Method& v, std::ostream* out) { *out << v.label; }
};

class MethodTest : public ::testing::TestWithParam<Method> {
protected:
    void SetUp() override { host::reset(); }
    void TearDown() override {
        // The engine's request list outlives a test object, and an accepted method leaves a
        // pending transfer in it. Dropping the requests frees that transfer, so the count below
        // must be zero.
        AsyncHttp::dropAll();
        EXPECT_EQ(host::scriptedHttp().openTransfers(), 0u);
        for (const std::string& e : host::errors().take()) ADD_FAILURE() << "host: " << e;
    }
};

TEST_P(MethodTest, OnlyTheExactLiteralsGetATransfer) {
    const Method& m = GetParam();
    host::scriptedHttp().queue(host::TransferScript::pending());
    int completions = 0;
    AsyncHttp::start("http://method.test/", m.method, [&](const char*, int32_t) { ++completions; }, "{}");

    EXPECT_TRUE(host::console().lines().empty());
    if (m.transfer) {
        ASSERT_EQ(host::trace().count("Plugin_HTTP_MakeHttpRequest"), 1u);
        EXPECT_EQ(host::scriptedHttp().last().method, m.method);
        return;
    }
    // A rejected method makes start call nothing in the host and print nothing; the failure shows
    // up at the next updateRequests, which prints the line and drops the request without a
    // completion.
    EXPECT_EQ(host::trace().size(), 0u) << host::trace().describe();

    AsyncHttp::updateRequests();
    ASSERT_EQ(host::console().lines().size(), 1u);
    EXPECT_EQ(host::console().lines()[0].text, "[ERROR] couldnt create request\n");
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(AsyncHttp::openRequests().empty());
    EXPECT_EQ(host::trace().count("Plugin_HTTP_SendReceiveData"), 0u);
    EXPECT_EQ(host::trace().count("Plugin_HTTP_FreeObj"), 0u);
}

// Matching is by exact bytes and length. The explicit 4 keeps the NUL of "GET\0"; a comparison
// that stopped at the NUL would take it for GET.
INSTANTIATE_TEST_SUITE_P(
    Methods, MethodTest,
    ::testing::Values(Method{"GET", "GET", true}, Method{"POST", "POST", true}, Method{"lowerGet", "get", false},
                      Method{"mixedPost", "Post", false}, Method{"put", "PUT", false},
                      Method{"trailingBlank", "GET ", false}, Method{"leadingBlank", " GET", false},
                      Method{"prefix", "POS", false}, Method{"trailingNul", std::string("GET\0", 4), false},
                      Method{"empty", "", false}),
    [](const ::testing::TestParamInfo<Method>& info) { return std::string(info.param.label); });

}  // namespace
