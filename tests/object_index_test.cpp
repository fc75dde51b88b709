// Large objects, looked up through their index: every key is found with the
// last of its repeated values, whether the object was parsed, grown by
// writes through many doublings of its room, or filled with keys that share
// one hash or both; and the index goes when its object does.
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "colliding_keys.h"
#include "json/limits.h"
#include "json_test_support.h"

namespace {

using json::limits::kChainLimit;
using json::limits::kScannedMembers;

// Enough members for an object to be indexed on their own.
constexpr size_t kIndexed = kScannedMembers + 4;

struct Entry {
    std::string key;
    int value;
};
using Entries = std::vector<Entry>;

std::vector<std::string> ordinaryKeys(const std::string& prefix, size_t count, size_t from = 0) {
    std::vector<std::string> keys;
    for (size_t i = from; i < from + count; ++i) keys.push_back(prefix + std::to_string(i));
    return keys;
}

// Keys of one hash, from position from on.
std::vector<std::string> collidingKeys(size_t count, size_t from = 0) {
    static const std::vector<std::string> all = colliding::keysOfOneHash(8192);
    return std::vector<std::string>(all.begin() + from, all.begin() + from + count);
}

// Keys that share the tree's order too, so that its walk compares their bytes.
std::vector<std::string> keysOfOneOrder(size_t count, size_t from = 0) {
    static const std::vector<std::string> all = colliding::keysOfBothHashes(8);
    return std::vector<std::string>(all.begin() + from, all.begin() + from + count);
}

// Each key once, with values counting from base.
Entries numbered(const std::vector<std::string>& keys, int base) {
    Entries out;
    for (size_t i = 0; i < keys.size(); ++i) out.push_back({keys[i], base + int(i)});
    return out;
}

Entries join(std::vector<Entries> parts) {
    Entries out;
    for (Entries& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Each key three times in a row, the last time with its final value.
Entries repeatedInPlace(const std::vector<std::string>& keys) {
    Entries out;
    for (size_t i = 0; i < keys.size(); ++i) {
        for (int round = 0; round < 3; ++round) out.push_back({keys[i], round * 100000 + int(i)});
    }
    return out;
}

// All keys, then all again twice with new values.
Entries repeatedInRounds(const std::vector<std::string>& keys) {
    return join({numbered(keys, 0), numbered(keys, 100000), numbered(keys, 200000)});
}

std::string objectBody(const Entries& members) {
    std::string body = "{";
    for (size_t i = 0; i < members.size(); ++i) {
        if (i) body += ',';
        body += '"' + members[i].key + "\":" + std::to_string(members[i].value);
    }
    return body + '}';
}

struct IndexCase {
    const char* name;
    std::function<Entries()> parsed;   // the body's members in order; repeats allowed
    std::function<Entries()> written;  // then written one by one with "jsonSetInt"
    std::function<std::vector<std::string>()> absent;
};

std::ostream& operator<<(std::ostream& out, const IndexCase& c) { return out << c.name; }

Entries none() { return {}; }

const IndexCase kIndexCases[] = {
    {"OneKeyMoreThanAScan", [] { return numbered(ordinaryKeys("k", kScannedMembers + 1), 1); }, none,
     [] { return std::vector<std::string>{"k" + std::to_string(kScannedMembers + 1), "k", "", "k1 ", "K1"}; }},
    {"OrdinaryKeys", [] { return numbered(ordinaryKeys("player_", 5000), 0); }, none,
     [] { return std::vector<std::string>{"player_5000", "player_", "player_01", "layer_1"}; }},
    {"LongAndOddKeys",
     [] {
         Entries out = numbered(ordinaryKeys(std::string(200, 'x'), 40), 0);
         for (size_t n = 1; n <= 40; ++n) out.push_back({std::string(n, 'a'), -int(n) - 1});
         return out;
     },
     none, [] { return std::vector<std::string>{std::string(41, 'a'), std::string(200, 'x'), "b"}; }},
    {"RepeatedKeysInPlace", [] { return repeatedInPlace(ordinaryKeys("id", 2000)); }, none,
     [] { return std::vector<std::string>{"id2000"}; }},
    {"RepeatedKeysInRounds", [] { return repeatedInRounds(ordinaryKeys("id", 2000)); }, none,
     [] { return std::vector<std::string>{"id2000"}; }},
    // kChainLimit keys of one hash still chain; one more makes a tree. The
    // ordinary keys make the object indexed, however short the chain.
    {"FullChain",
     [] { return join({numbered(ordinaryKeys("k", kIndexed), 0), numbered(collidingKeys(kChainLimit), 50)}); }, none,
     [] { return collidingKeys(4, kChainLimit); }},
    {"ChainBecomesATree",
     [] { return join({numbered(ordinaryKeys("k", kIndexed), 0), numbered(collidingKeys(kChainLimit + 1), 50)}); },
     none,
     [] { return collidingKeys(4, kChainLimit + 1); }},
    {"CollidingKeys", [] { return numbered(collidingKeys(3000), 0); }, none, [] { return collidingKeys(100, 3000); }},
    {"RepeatedCollidingKeysInPlace", [] { return repeatedInPlace(collidingKeys(500)); }, none,
     [] { return collidingKeys(10, 500); }},
    {"RepeatedCollidingKeysInRounds", [] { return repeatedInRounds(collidingKeys(500)); }, none,
     [] { return collidingKeys(10, 500); }},
    {"TreeOfOneOrder",
     [] { return join({numbered(ordinaryKeys("k", kIndexed), 0), numbered(keysOfOneOrder(128), 50)}); },
     none, [] { return keysOfOneOrder(128, 128); }},
    {"RepeatedKeysOfOneOrder", [] { return repeatedInRounds(keysOfOneOrder(128)); }, none,
     [] { return keysOfOneOrder(128, 128); }},
    {"WritesOfKeysOfOneOrder", none, [] { return numbered(keysOfOneOrder(200), 0); },
     [] { return keysOfOneOrder(56, 200); }},
    {"WritesGrowAnEmptyObject", none, [] { return numbered(ordinaryKeys("player_", 3000), 0); },
     [] { return std::vector<std::string>{"player_3000"}; }},
    {"WritesGrowAParsedObject", [] { return numbered(ordinaryKeys("p", 100), 0); },
     [] { return join({numbered(ordinaryKeys("w", 3000), 1000), numbered(ordinaryKeys("p", 100), 9000)}); },
     [] { return std::vector<std::string>{"w3000", "p100"}; }},
    {"WritesOfCollidingKeys", none, [] { return numbered(collidingKeys(1500), 0); },
     [] { return collidingKeys(20, 1500); }},
    {"WritesOverRepeatedParsedKeys", [] { return repeatedInRounds(collidingKeys(300)); },
     [] { return join({numbered(collidingKeys(300), -5000), numbered(collidingKeys(300, 300), 7000)}); },
     [] { return collidingKeys(20, 600); }},
    {"MixedParseWritesAndRepeats",
     [] {
         return join({repeatedInPlace(collidingKeys(200)), repeatedInRounds(ordinaryKeys("id", 300)),
                      numbered(collidingKeys(100), 40000)});
     },
     [] {
         return join({numbered(collidingKeys(700, 200), 50000), numbered(ordinaryKeys("id", 500, 300), 60000),
                      numbered(collidingKeys(50, 50), 70000), numbered(ordinaryKeys("id", 100), 80000),
                      numbered(collidingKeys(300, 900), 90000)});
     },
     [] {
         std::vector<std::string> keys = collidingKeys(20, 1200);
         keys.push_back("id800");
         return keys;
     }},
};

class ObjectIndexTest : public JsonTest, public ::testing::WithParamInterface<IndexCase> {
protected:
    // Reads every key back, and the absent ones as undefined; reports the
    // first few that differ.
    void expectAll(int handle, const std::map<std::string, int>& expected, const std::vector<std::string>& absent,
                   const std::string& when) {
        size_t wrong = 0;
        std::string report;
        auto check = [&](const std::string& key, const Value& want) {
            const Value got = getInt(handle, key);
            if (got == want) return;
            if (++wrong <= 5) report += "\n  \"" + key + "\": expected " + host::describe(want) + ", got " + host::describe(got);
        };
        for (const auto& [key, value] : expected) check(key, integer(value));
        for (const std::string& key : absent) check(key, undefined());
        trace.reset();
        EXPECT_EQ(wrong, 0u) << when << ", " << wrong << " of " << expected.size() + absent.size()
                             << " keys read wrong:" << report;
    }
};

// After the reads at each doubling of an object's room, and one past it,
// and where an object gets its index or a chain turns into a tree.
bool worthCheckingAt(size_t members) {
    for (size_t threshold : {size_t(kScannedMembers), size_t(kChainLimit)}) {
        if (members + 1 >= threshold && members <= threshold + 2) return true;
    }
    const size_t below = members - 1;
    return (members & below) == 0 || (below & (below - 1)) == 0;
}

TEST_P(ObjectIndexTest, FindsEveryKeyWithItsLastValue) {
    const IndexCase& c = GetParam();
    const Entries parsed = c.parsed();
    const Entries written = c.written();
    const std::vector<std::string> absent = c.absent();
    std::map<std::string, int> expected;
    for (const Entry& e : parsed) expected[e.key] = e.value;

    const int handle = document(objectBody(parsed));
    expectAll(handle, expected, absent, "after the parse");
    size_t members = parsed.size();  // repeated keys of a body are members too
    for (size_t i = 0; i < written.size(); ++i) {
        const Entry& e = written[i];
        const CallResult r = setInt(handle, e.key, e.value);
        ASSERT_TRUE(r.nothingPushed()) << "writing \"" << e.key << "\" gave " << r.result();
        if (expected.find(e.key) == expected.end()) ++members;
        expected[e.key] = e.value;
        if (worthCheckingAt(members)) expectAll(handle, expected, absent, "after write " + std::to_string(i + 1));
    }
    expectAll(handle, expected, absent, "after the writes");
    EXPECT_TRUE(console.lines().empty()) << describeConsole(console);
    release(handle);
    EXPECT_EQ(getInt(handle, parsed.empty() ? written.front().key : parsed.front().key), undefined());
}

INSTANTIATE_TEST_SUITE_P(KeySets, ObjectIndexTest, ::testing::ValuesIn(kIndexCases),
                         [](const ::testing::TestParamInfo<IndexCase>& info) { return std::string(info.param.name); });

// Large objects made one after another and let go of in turn, by
// overwriting them or releasing their document: once the first few have set
// the allocator's pace, the heap must stop growing, which it would by the
// size of each index left behind.
struct LetGo {
    const char* name;
    std::function<std::vector<std::string>()> keys;  // of each large object
    bool written;     // made by writes instead of parsed
    bool nested;      // the large object sits one level below what goes
    const char* how;  // "jsonSetInt", "jsonSetString" or "jsonReleaseObject"
};

std::ostream& operator<<(std::ostream& out, const LetGo& c) { return out << c.name; }

const LetGo kLetGo[] = {
    {"ParsedOverwrittenByInt", [] { return ordinaryKeys("player_", 1000); }, false, false, "jsonSetInt"},
    {"ParsedCollidingOverwrittenByInt", [] { return collidingKeys(1000); }, false, false, "jsonSetInt"},
    {"ParsedCollidingOverwrittenByString", [] { return collidingKeys(1000); }, false, false, "jsonSetString"},
    {"ParsedNestedOverwritten", [] { return collidingKeys(1000); }, false, true, "jsonSetInt"},
    {"ParsedReleased", [] { return collidingKeys(1000); }, false, false, "jsonReleaseObject"},
    {"WrittenOverwrittenByInt", [] { return ordinaryKeys("player_", 1000); }, true, false, "jsonSetInt"},
    {"WrittenCollidingOverwritten", [] { return collidingKeys(1000); }, true, false, "jsonSetString"},
    {"WrittenNestedOverwritten", [] { return collidingKeys(1000); }, true, true, "jsonSetInt"},
    {"WrittenReleased", [] { return collidingKeys(1000); }, true, false, "jsonReleaseObject"},
};

class ObjectIndexLetGoTest : public JsonTest, public ::testing::WithParamInterface<LetGo> {};

TEST_P(ObjectIndexLetGoTest, GivesBackTheIndex) {
    const LetGo& c = GetParam();
    const std::vector<std::string> keys = c.keys();
    constexpr int kObjects = 20;
    const bool release = std::string(c.how) == "jsonReleaseObject";
    auto name = [](int object) { return "o" + std::to_string(object); };
    const std::string below = c.nested ? ".inner" : "";
    auto body = [&](int from, int to) {  // parsed objects from to to - 1
        std::string out = "{";
        for (int object = from; object < to; ++object) {
            if (object > from) out += ',';
            out += '"' + name(object) + "\":" + (c.nested ? "{\"inner\":" : "") + objectBody(numbered(keys, 0)) +
                   (c.nested ? "}" : "");
        }
        return out + '}';
    };
    int handle = release ? 0 : document(c.written ? "{}" : body(0, kObjects));
    size_t settled = 0;
    for (int object = 0; object < kObjects; ++object) {
        if (release) handle = document(c.written ? "{}" : body(object, object + 1));
        const std::string prefix = name(object) + below + '.';
        if (c.written) {
            for (size_t i = 0; i < keys.size(); ++i) setInt(handle, prefix + keys[i], int(i));
        }
        size_t wrong = 0;
        for (size_t i = 0; i < keys.size(); ++i) wrong += getInt(handle, prefix + keys[i]) != integer(int(i));
        ASSERT_EQ(wrong, 0u) << "keys of object " << object << " read wrong";
        if (release) {
            this->release(handle);
        } else if (std::string(c.how) == "jsonSetInt") {
            setInt(handle, name(object), object);
        } else {
            setString(handle, name(object), "gone");
        }
        trace.reset();
        http.reset();
        console.take();
        if (object == 4) settled = heapInUse();
    }
    const size_t after = heapInUse();
    EXPECT_LE(after, settled + 32 * 1024) << "the heap grew from " << settled << " to " << after << " bytes over "
                                          << kObjects - 5 << " objects let go of";
    if (!release) {
        EXPECT_EQ(getInt(handle, name(kObjects - 1) + below + '.' + keys[0]), undefined());
        this->release(handle);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, ObjectIndexLetGoTest, ::testing::ValuesIn(kLetGo),
                         [](const ::testing::TestParamInfo<LetGo>& info) { return std::string(info.param.name); });

}  // namespace
