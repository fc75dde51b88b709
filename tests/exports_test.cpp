// The built library's dynamic symbol table, read straight from the file: what
// a server sees before it calls anything.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "host.h"

namespace {

struct DynamicInfo {
    std::set<std::string> defined;    // exported: global or weak, default or protected visibility
    std::set<std::string> undefined;
    std::vector<std::string> needed;
};

std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <typename T>
T at(const std::vector<unsigned char>& file, std::size_t offset) {
    T value{};
    if (offset + sizeof(T) <= file.size()) std::memcpy(&value, file.data() + offset, sizeof(T));
    else ADD_FAILURE() << "read past the end of the file at " << offset;
    return value;
}

std::string stringAt(const std::vector<unsigned char>& file, const Elf32_Shdr& table, std::size_t offset) {
    const std::size_t start = table.sh_offset + offset;
    std::string out;
    for (std::size_t i = start; i < file.size() && i < table.sh_offset + table.sh_size && file[i] != 0; ++i) {
        out += static_cast<char>(file[i]);
    }
    return out;
}

class ExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        file = readFile(VELMORA_PLUGIN_PATH);
        ASSERT_GE(file.size(), sizeof(Elf32_Ehdr)) << VELMORA_PLUGIN_PATH;
        header = at<Elf32_Ehdr>(file, 0);
        ASSERT_EQ(std::memcmp(header.e_ident, ELFMAG, SELFMAG), 0) << "not an ELF file";
        ASSERT_EQ(header.e_ident[EI_CLASS], ELFCLASS32);
        ASSERT_EQ(header.e_ident[EI_DATA], ELFDATA2LSB);
        ASSERT_EQ(header.e_shentsize, sizeof(Elf32_Shdr));
        for (unsigned i = 0; i < header.e_shnum; ++i) {
            sections.push_back(at<Elf32_Shdr>(file, header.e_shoff + i * sizeof(Elf32_Shdr)));
        }
        ASSERT_FALSE(HasFailure());
    }

    DynamicInfo dynamic() {
        DynamicInfo info;
        for (const Elf32_Shdr& s : sections) {
            if (s.sh_type == SHT_DYNSYM) {
                EXPECT_LT(s.sh_link, sections.size());
                const Elf32_Shdr& names = sections.at(s.sh_link);
                for (std::size_t off = sizeof(Elf32_Sym); off + sizeof(Elf32_Sym) <= s.sh_size;
                     off += sizeof(Elf32_Sym)) {  // entry 0 is the null symbol
                    const auto sym = at<Elf32_Sym>(file, s.sh_offset + off);
                    const std::string name = stringAt(file, names, sym.st_name);
                    const unsigned bind = ELF32_ST_BIND(sym.st_info);
                    const unsigned visibility = ELF32_ST_VISIBILITY(sym.st_other);
                    if (sym.st_shndx == SHN_UNDEF) {
                        info.undefined.insert(name);
                    } else if ((bind == STB_GLOBAL || bind == STB_WEAK) &&
                               (visibility == STV_DEFAULT || visibility == STV_PROTECTED) &&
                               ELF32_ST_TYPE(sym.st_info) != STT_SECTION) {
                        info.defined.insert(name);
                    }
                }
            } else if (s.sh_type == SHT_DYNAMIC) {
                const Elf32_Shdr& names = sections.at(s.sh_link);
                for (std::size_t off = 0; off + sizeof(Elf32_Dyn) <= s.sh_size; off += sizeof(Elf32_Dyn)) {
                    const auto entry = at<Elf32_Dyn>(file, s.sh_offset + off);
                    if (entry.d_tag == DT_NULL) break;
                    if (entry.d_tag == DT_NEEDED) info.needed.push_back(stringAt(file, names, entry.d_un.d_val));
                }
            }
        }
        return info;
    }

    std::vector<unsigned char> file;
    Elf32_Ehdr header{};
    std::vector<Elf32_Shdr> sections;
};

TEST_F(ExportsTest, IsAnI386SharedObject) {
    EXPECT_EQ(header.e_type, ET_DYN);
    EXPECT_EQ(header.e_machine, EM_386);
}

TEST_F(ExportsTest, ExportsExactlyTheEntryPointsAndScriptFunctions) {
    const std::set<std::string> expected = {
        "OnInfoRequest", "OnInit",        "OnFrame",     "OnExitLevel",   "httpget",
        "httpGetJson",   "httpPostJson",  "jsonGetInt",  "jsonGetFloat",  "jsonSetInt",
        "jsonGetString", "jsonSetString", "releaseJsonObject"};
    EXPECT_EQ(dynamic().defined, expected);
}

TEST_F(ExportsTest, NeedsOnlyCLibraries) {
#ifdef VELMORA_SANITIZE
    GTEST_SKIP() << "a sanitizer build links the sanitizer runtimes as shared libraries";
#endif
    const char* const allowed[] = {"libc.so.", "libm.so.", "libdl.so.", "libpthread.so.", "ld-linux.so."};
    const DynamicInfo info = dynamic();
    EXPECT_FALSE(info.needed.empty()) << "no DT_NEEDED at all: is this the dynamic section?";
    for (const std::string& lib : info.needed) {
        bool ok = false;
        for (const char* prefix : allowed) ok = ok || lib.rfind(prefix, 0) == 0;
        EXPECT_TRUE(ok) << "needs " << lib;
    }
}

TEST_F(ExportsTest, HostFunctionsAreLeftForTheLoaderToBind) {
    const DynamicInfo info = dynamic();
    std::set<std::string> hostNames;
    for (const char* const* n = host::hostFunctionNames(); *n != nullptr; ++n) hostNames.insert(*n);
    for (const std::string& name : info.defined) {
        EXPECT_TRUE(name.rfind("Plugin_", 0) != 0 && name.rfind("Scr_", 0) != 0) << "defines host function " << name;
    }
    for (const std::string& name : info.undefined) {
        if (name.rfind("Plugin_", 0) != 0 && name.rfind("Scr_", 0) != 0) continue;
        EXPECT_EQ(hostNames.count(name), 1u) << name << " is no function of the host interface";
    }
    // Every host function has a use in the plugin, and each must come from the server.
    for (const std::string& name : hostNames) EXPECT_EQ(info.undefined.count(name), 1u) << name << " not imported";
}

}  // namespace
