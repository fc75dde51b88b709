// The host's plugin loader on stand-in libraries: errors name what is
// missing, a fresh instance shares no state with another load, and its copy
// lasts as long as a sanitizer may need it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "address_sanitizer.h"
#include "host.h"

namespace {

int count(const host::Plugin& p) {
    void* symbol = p.symbol("stubCounter");
    if (symbol == nullptr) return -1;
    int (*f)();
    std::memcpy(&f, &symbol, sizeof f);
    return f();
}

std::string loadError(const std::string& path) {
    try {
        host::Plugin::load(path);
    } catch (const host::LoadError& e) {
        return e.what();
    }
    return "(loaded)";
}

TEST(PluginLoader, ErrorsNameWhatIsMissing) {
    EXPECT_NE(loadError("/nonexistent/libnothing.so").find("/nonexistent/libnothing.so"), std::string::npos);
    const std::string lacking = loadError(VELMORA_STUB_LACKING_EXIT_LEVEL);
    EXPECT_NE(lacking.find("OnExitLevel"), std::string::npos) << lacking;
}

TEST(PluginLoader, FreshInstancesShareNoState) {
    const host::Plugin first = host::Plugin::load(VELMORA_STUB);
    const host::Plugin again = host::Plugin::load(VELMORA_STUB);
    EXPECT_EQ(count(first), 1);
    EXPECT_EQ(count(again), 2) << "two loads of one path are one instance";

    const host::Plugin fresh = host::Plugin::loadFreshInstance(VELMORA_STUB);
    const host::Plugin other = host::Plugin::loadFreshInstance(VELMORA_STUB);
    EXPECT_EQ(count(fresh), 1);
    EXPECT_EQ(count(other), 1);
    EXPECT_EQ(count(first), 3);
}

// A sanitizer names the plugin's functions and lines in its reports by
// reading the file the plugin was loaded from. An ordinary build removes a
// fresh instance's copy at once; none leaves it behind after the unload.
TEST(PluginLoader, AFreshInstancesFileLastsWhileASanitizerMayReadIt) {
    std::string file;
    {
        const host::Plugin fresh = host::Plugin::loadFreshInstance(VELMORA_STUB);
        Dl_info info;
        ASSERT_NE(dladdr(fresh.symbol("stubCounter"), &info), 0);
        file = info.dli_fname;
        EXPECT_EQ(access(file.c_str(), R_OK) == 0, VELMORA_ADDRESS_SANITIZER == 1) << file;
    }
    EXPECT_NE(access(file.c_str(), F_OK), 0) << file << " outlived the instance loaded from it";
}

}  // namespace
