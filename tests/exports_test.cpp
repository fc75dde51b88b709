// The built library's dynamic symbol table, read straight from the file: what
// a server sees before it calls anything.
#include <elf.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "dynamic_symbols.h"
#include "host.h"

namespace {

class ExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        symbols = readDynamicSymbols(VELMORA_PLUGIN_PATH);
        ASSERT_EQ(symbols.problem, "") << VELMORA_PLUGIN_PATH;
    }

    DynamicSymbols symbols;
};

TEST_F(ExportsTest, IsAnI386SharedObject) {
    EXPECT_EQ(symbols.elfType, ET_DYN);
    EXPECT_EQ(symbols.elfMachine, EM_386);
}

TEST_F(ExportsTest, ExportsExactlyTheNamesOfTheExportMap) {
    const std::set<std::string> listed = exportMapNames(VELMORA_EXPORT_MAP);
    EXPECT_EQ(listed.size(), 13u) << "the four entry points and the nine script functions";
    EXPECT_EQ(symbols.exports, listed);
}

TEST_F(ExportsTest, NeedsOnlyCLibraries) {
    std::vector<const char*> allowed = {"libc.so.", "libm.so.", "libdl.so.", "libpthread.so.", "ld-linux.so."};
#ifdef VELMORA_SANITIZE
    // Besides them a sanitized build needs the sanitizer runtimes, and it
    // shares the process's C++ runtime on purpose (source/CMakeLists.txt).
    allowed.insert(allowed.end(), {"libasan.so.", "libubsan.so.", "libstdc++.so.", "libgcc_s.so."});
#endif
    EXPECT_FALSE(symbols.needed.empty()) << "no DT_NEEDED at all: is this the dynamic section?";
    for (const std::string& lib : symbols.needed) {
        bool ok = false;
        for (const char* prefix : allowed) ok = ok || lib.rfind(prefix, 0) == 0;
        EXPECT_TRUE(ok) << "needs " << lib;
    }
}

TEST_F(ExportsTest, HostFunctionsAreLeftForTheLoaderToBind) {
    std::set<std::string> hostNames;
    for (const char* const* n = host::hostFunctionNames(); *n != nullptr; ++n) hostNames.insert(*n);
    for (const std::string& name : symbols.exports) {
        EXPECT_TRUE(name.rfind("Plugin_", 0) != 0 && name.rfind("Scr_", 0) != 0) << "defines host function " << name;
    }
    for (const std::string& name : symbols.imports) {
        if (name.rfind("Plugin_", 0) != 0 && name.rfind("Scr_", 0) != 0) continue;
        EXPECT_EQ(hostNames.count(name), 1u) << name << " is no function of the host interface";
    }
    // Every host function has a use in the plugin, and each must come from the server.
    for (const std::string& name : hostNames) EXPECT_EQ(symbols.imports.count(name), 1u) << name << " not imported";
}

}  // namespace
