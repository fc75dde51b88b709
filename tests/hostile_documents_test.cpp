// Bodies built to hurt: each one is parsed or refused, read where it can be,
// and released, without exhausting the stack, the heap or the clock. Time is
// bounded by the ctest timeout of each case; what a body that could fall onto
// a slow path costs against a friendly one is a bench row (scripts/bench.sh:
// parse/plugin/nul_string, nul_then_escape and the lookup/plugin/* rows).
// Memory is bounded by what the process holds once the document is stored
// and once it is released.
#include <cstdint>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "address_sanitizer.h"
#include "colliding_keys.h"
#include "heap_usage.h"
#include "json/limits.h"
#include "plugin_fixture.h"

#if VELMORA_ADDRESS_SANITIZER
// The largest documents may not fit a 32-bit process beside the sanitizer's
// shadow memory: the allocator must then refuse, as the C library's does,
// for the plugin to report it instead of the sanitizer aborting.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

constexpr size_t kMiB = size_t(1) << 20;

std::string repeat(const std::string& s, size_t count) {
    std::string out;
    out.reserve(s.size() * count);
    for (size_t i = 0; i < count; ++i) out += s;
    return out;
}

// A path of count segments, all equal to segment, then last.
std::string deepPath(const std::string& segment, size_t count, const std::string& last) {
    return repeat(segment + ".", count) + last;
}

const std::vector<std::string>& millionCollidingKeys() {
    static const std::vector<std::string> keys = colliding::keysOfOneHash();
    return keys;
}

std::string objectOf(const std::vector<std::string>& keys) {
    std::string body = "{";
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i) body += ',';
        body += '"' + keys[i] + "\":" + std::to_string(i);
    }
    return body + '}';
}

// [0,0,...,0,last]: count elements in all.
std::string flatArray(size_t count, const std::string& last) {
    std::string body = "[";
    body.reserve(2 * count + last.size() + 1);
    for (size_t i = 1; i < count; ++i) body += "0,";
    return body + last + ']';
}

std::string memberObject(size_t count) {
    std::string body = "{";
    for (size_t i = 0; i < count; ++i) body += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    return body + '}';
}

// One script call made on the document, with the result it must give.
struct Probe {
    std::string function;
    std::function<std::string()> path;
    std::function<Value()> expected;  // built when the case runs: some are large
    std::vector<Value> extra = {};  // the value a writer writes
};

struct Hostile {
    std::string name;
    std::function<std::string()> body;
    bool parses;
    double retainedPerByte;  // bound on what the stored document holds, per byte of body
    std::vector<Probe> probes;
    bool mayRunOutOfMemory = false;  // a body that parses where the address space allows
};

void PrintTo(const Hostile& h, std::ostream* out) { *out << h.name; }

constexpr char kOutOfMemoryLine[] = "Error parsing Json: Out of memory while reading the document.\n";

constexpr size_t kDeep = 1000000;
constexpr int kLongRun = int(json::limits::kLongRunValues);
constexpr size_t kLong = 20 * kMiB;

std::function<Value()> is(Value v) {
    return [v] { return v; };
}

const Hostile kHostile[] = {
    {"MillionNestedArrays", [] { return std::string(kDeep, '[') + std::string(kDeep, ']'); }, true, 16,
     {{"jsonGetInt", [] { return std::string("size"); }, is(Value::integer(1))},
      {"jsonGetInt", [] { return deepPath("0", kDeep - 1, "size"); }, is(Value::integer(0))},
      // Replaces the innermost array through a million segments.
      {"jsonSetInt", [] { return deepPath("0", kDeep - 2, "0"); }, is(Value::undefined()), {Value::integer(7)}},
      {"jsonGetInt", [] { return deepPath("0", kDeep - 2, "0"); }, is(Value::integer(7))}}},
    {"MillionNestedObjects", [] { return repeat("{\"a\":", kDeep) + "1" + std::string(kDeep, '}'); }, true, 16,
     {{"jsonGetInt", [] { return deepPath("a", kDeep - 1, "a"); }, is(Value::integer(1))},
      {"jsonGetInt", [] { return deepPath("a", kDeep - 1, "b"); }, is(Value::undefined())}}},
    {"TenMillionOpenBrackets", [] { return std::string(10 * kDeep, '['); }, false, 0, {}},
    {"TenMillionBracketsThenGarbage", [] { return std::string(10 * kDeep, '[') + "x"; }, false, 0, {}},
    {"HundredMegabyteString", [] { return '"' + std::string(100 * kMiB, 'x') + '"'; }, true, 1.1,
     {{"jsonGetString", [] { return std::string(); }, [] { return Value::text(std::string(100 * kMiB, 'x')); }}}},
    {"HundredMegabyteStringUnterminated", [] { return '"' + std::string(100 * kMiB, 'x'); }, false, 0, {}},
    // The write doubles the members' room, and the index spans it.
    {"MillionCollidingKeys", [] { return objectOf(millionCollidingKeys()); }, true, 4,
     {{"jsonGetInt", [] { return millionCollidingKeys().front(); }, is(Value::integer(0))},
      {"jsonGetInt", [] { return millionCollidingKeys().back(); }, is(Value::integer((1 << 20) - 1))},
      {"jsonGetInt", [] { return millionCollidingKeys()[12345]; }, is(Value::integer(12345))},
      {"jsonGetInt", [] { return millionCollidingKeys().front() + "x"; }, is(Value::undefined())},
      {"jsonSetInt", [] { return std::string("added"); }, is(Value::undefined()), {Value::integer(-4)}},
      {"jsonGetInt", [] { return std::string("added"); }, is(Value::integer(-4))},
      {"jsonGetInt", [] { return millionCollidingKeys().back(); }, is(Value::integer((1 << 20) - 1))}}},
    // NUL is whitespace between tokens but an ordinary byte inside a string.
    {"TwentyMegabytesOfNulInAString", [] { return "[\"ab" + std::string(kLong, '\0') + "\",7]"; }, true, 1.1,
     {{"jsonGetString", [] { return std::string("0"); }, is(Value::text("ab"))},
      {"jsonGetInt", [] { return std::string("1"); }, is(Value::integer(7))}}},
    {"TwentyMegabytesOfNulThenAnEscape", [] { return "[\"" + std::string(kLong, '\0') + "\\n\",7]"; }, true, 1.1,
     {{"jsonGetString", [] { return std::string("0"); }, is(Value::text(""))},
      {"jsonGetInt", [] { return std::string("1"); }, is(Value::integer(7))}}},
    // Escaped strings are decoded into the document at their raw length,
    // which is given back as far as the decoded text is shorter.
    {"HundredMegabyteStringAfterAnEscape", [] { return "\"\\n" + std::string(100 * kMiB, 'x') + '"'; }, true, 1.1,
     {{"jsonGetString", [] { return std::string(); },
       [] { return Value::text('\n' + std::string(100 * kMiB, 'x')); }}}},
    {"TwentyMegabytesHalfEscapes", [] { return "[\"" + repeat("ab\\u00e9\\n", kLong / 10) + "\",7]"; }, true, 0.6,
     {{"jsonGetString", [] { return std::string("0"); },
       [] { return Value::text(repeat("ab\xc3\xa9\n", kLong / 10)); }},
      {"jsonGetInt", [] { return std::string("1"); }, is(Value::integer(7))}}},
    {"HundredMegabyteEscapedStringUnterminated", [] { return "\"\\n" + std::string(100 * kMiB, 'x'); }, false, 0, {}},
    {"HundredMegabyteEscapedStringThenABadEscape",
     [] { return "[\"\\n" + std::string(100 * kMiB, 'x') + "\\q\"]"; }, false, 0, {}},
    // Long runs of values leave the reader's stack for blocks of their own
    // while they are read, wherever they sit in the tree.
    {"FlatArrayOfTwoPow26PlusOneElements", [] { return flatArray((size_t(1) << 26) + 1, "7"); }, true, 8.1,
     {{"jsonGetInt", [] { return std::string("size"); }, is(Value::integer((1 << 26) + 1))},
      {"jsonGetInt", [] { return std::to_string(1 << 26); }, is(Value::integer(7))},
      {"jsonGetInt", [] { return std::to_string(1 << 25); }, is(Value::integer(0))}},
     true},
    {"MillionMemberObject", [] { return memberObject(kDeep); }, true, 3,
     {{"jsonGetInt", [] { return std::string("k0"); }, is(Value::integer(0))},
      {"jsonGetInt", [] { return std::string("k999999"); }, is(Value::integer(999999))},
      // Where the second long run of members begins (limits::kLongRunValues
      // values, a key and a value each).
      {"jsonGetInt", [] { return "k" + std::to_string(kLongRun); }, is(Value::integer(kLongRun))},
      {"jsonGetInt", [] { return std::string("k1000000"); }, is(Value::undefined())}}},
    // A member's value that is a container opens with only its key on the
    // stack: moving a long run there splits the member.
    {"MillionMembersThatAreArrays",
     [] {
         std::string body = "{";
         for (size_t i = 0; i < kDeep; ++i) {
             body += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":[" + std::to_string(i) + ']';
         }
         return body + '}';
     },
     true, 4,
     {{"jsonGetInt", [] { return std::string("k0.0"); }, is(Value::integer(0))},
      {"jsonGetInt", [] { return "k" + std::to_string(kLongRun / 2) + ".0"; }, is(Value::integer(kLongRun / 2))},
      {"jsonGetInt", [] { return "k" + std::to_string(kLongRun + 1) + ".0"; }, is(Value::integer(kLongRun + 1))},
      {"jsonGetInt", [] { return std::string("k999999.size"); }, is(Value::integer(1))},
      {"jsonGetInt", [] { return std::string("k999999.0"); }, is(Value::integer(999999))}}},
    {"TwoMillionOneElementArrays",
     [] {
         std::string body = "[";
         for (size_t i = 0; i < 2 * kDeep; ++i) body += (i ? ",[" : "[") + std::to_string(i) + ']';
         return body + ']';
     },
     true, 4,
     {{"jsonGetInt", [] { return std::string("size"); }, is(Value::integer(2 * kDeep))},
      {"jsonGetInt", [] { return std::string("0.0"); }, is(Value::integer(0))},
      {"jsonGetInt", [] { return std::string("1234567.0"); }, is(Value::integer(1234567))},
      {"jsonGetInt", [] { return std::to_string(2 * kDeep - 1) + ".0"; }, is(Value::integer(2 * kDeep - 1))}}},
    {"FiftyArraysOfTwoHundredThousand",
     [] { return "[" + repeat(flatArray(200000, "1") + ",", 50) + "{\"k\":\"" + std::string(100, 'v') + "\"}]"; },
     true, 8.1,
     {{"jsonGetInt", [] { return std::string("size"); }, is(Value::integer(51))},
      {"jsonGetInt", [] { return std::string("49.size"); }, is(Value::integer(200000))},
      {"jsonGetInt", [] { return std::string("49.199999"); }, is(Value::integer(1))},
      {"jsonGetInt", [] { return std::string("0.199998"); }, is(Value::integer(0))},
      {"jsonGetString", [] { return std::string("50.k"); }, is(Value::text(std::string(100, 'v')))}}},
    {"TwentyMegabyteArrayEndingInGarbage", [] { return flatArray(10 * kMiB, "x"); }, false, 0, {}},
    {"TwentyMegabyteArrayUnclosed", [] { return flatArray(10 * kMiB, "0").substr(0, 20 * kMiB); }, false, 0, {}},
    {"MillionMemberObjectUnclosed",
     [] {
         std::string body = memberObject(kDeep);
         body.back() = ',';
         return body + "\"k\"";
     },
     false, 0, {}},
    {"MillionDigitInteger", [] { return std::string(kDeep, '1'); }, false, 0, {}},
    {"MillionDigitNegativeInteger", [] { return '-' + std::string(kDeep, '9'); }, false, 0, {}},
    {"MillionLeadingZeros", [] { return std::string(kDeep, '0') + "7"; }, true, 1.1,
     {{"jsonGetInt", [] { return std::string(); }, is(Value::integer(7))}}},
    {"MillionDigitFraction", [] { return "0." + std::string(kDeep, '3'); }, true, 1.1,
     {{"jsonGetFloat", [] { return std::string(); }, is(Value::real(1.0f / 3.0f))}}},
    {"MillionDigitsScaledBack", [] { return '1' + std::string(kDeep, '0') + "e-1000000"; }, true, 1.1,
     {{"jsonGetFloat", [] { return std::string(); }, is(Value::real(1.0f))}}},
    {"MillionDigitExponent", [] { return "1e" + std::string(kDeep, '9'); }, false, 0, {}},
    {"MillionDigitNegativeExponent", [] { return "1e-" + std::string(kDeep, '9'); }, true, 1.1,
     {{"jsonGetFloat", [] { return std::string(); }, is(Value::real(0.0f))}}},
};

class HostileDocumentTest : public PluginTest, public ::testing::WithParamInterface<Hostile> {
protected:
    // Drops what the host keeps of earlier calls (the transfer's copy of the
    // body, console lines holding long paths), so that only the plugin's
    // memory is left to measure.
    void forgetHostRecords() {
        http.reset();
        trace.reset();
        console.take();
    }
};

TEST_P(HostileDocumentTest, ParsedOrRefusedThenReleasedCleanly) {
    const Hostile& c = GetParam();
    std::string body = c.body();
    const size_t bodySize = body.size();
    const size_t before = heapInUse();

    const int handle = parse(body);
    body = std::string();
    if (c.mayRunOutOfMemory && handle == 0) {
        ASSERT_EQ(console.lines().size(), 1u) << describeConsole(console);
        EXPECT_EQ(console.lines()[0].text, kOutOfMemoryLine);
        forgetHostRecords();
        EXPECT_LE(heapInUse(), before + 4 * kMiB) << "out of memory, the process still holds more than before";
        EXPECT_GT(parse("[1]"), 0) << "the next parse failed too: " << describeConsole(console);
        return;
    }
    ASSERT_EQ(handle != 0, c.parses) << (c.parses ? "expected a document, got handle 0; console: "
                                                   : "expected a parse error, got a document; console: ")
                                     << describeConsole(console);
    if (!c.parses) {
        ASSERT_EQ(console.lines().size(), 1u);
        EXPECT_EQ(console.lines()[0].text.rfind("Error parsing Json: ", 0), 0u) << console.lines()[0].text;
    }
    for (const Probe& p : c.probes) {
        std::vector<Value> args{Value::integer(handle), Value::text(p.path())};
        args.insert(args.end(), p.extra.begin(), p.extra.end());
        const Value got = call(p.function, std::move(args)).result();
        // Compared by hand: printing a 100 MB text on failure helps no one.
        const Value expected = p.expected();
        EXPECT_TRUE(got == expected) << p.function << " \"" << p.path().substr(0, 100) << "\" gave "
                                     << host::describe(got).substr(0, 200) << " instead of "
                                     << host::describe(expected).substr(0, 200);
    }
    forgetHostRecords();
    if (c.parses) {
        const size_t retained = heapInUse() - before;
        EXPECT_LE(retained, size_t(c.retainedPerByte * double(bodySize)) + 4 * kMiB)
            << "the stored document holds " << retained << " bytes for a body of " << bodySize;
    }

    call("jsonReleaseObject", {Value::integer(handle)});
    EXPECT_TRUE(call("jsonGetInt", {Value::integer(handle), Value::text("")}).result() == Value::undefined());
    forgetHostRecords();
    // The reader keeps scratch space of at most a few megabytes between bodies.
    const size_t after = heapInUse();
    EXPECT_LE(after, before + 4 * kMiB) << "released, the process still holds " << (after - before) << " more bytes";
}

INSTANTIATE_TEST_SUITE_P(Bodies, HostileDocumentTest, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<Hostile>& info) { return info.param.name; });

class HostileWriteTest : public PluginTest {};

// A write whose path creates every level on the way, then a write that
// replaces the whole deep tree at the root.
TEST_F(HostileWriteTest, DeepWritesThroughSetStringPathsAndTheirRelease) {
    const size_t before = heapInUse();
    const int handle = parse("{}");
    ASSERT_NE(handle, 0);
    constexpr size_t kLevels = 300000;
    const std::string path = deepPath("a", kLevels - 1, "leaf");
    EXPECT_TRUE(call("jsonSetString", {Value::integer(handle), Value::text(path), Value::text("deep")}).nothingPushed());
    EXPECT_EQ(call("jsonGetString", {Value::integer(handle), Value::text(path)}).result(), Value::text("deep"));
    // A second write at the same depth reuses the levels the first one made.
    EXPECT_TRUE(call("jsonSetString", {Value::integer(handle), Value::text(path), Value::text("again")}).nothingPushed());
    EXPECT_EQ(call("jsonGetString", {Value::integer(handle), Value::text(path)}).result(), Value::text("again"));
    EXPECT_EQ(call("jsonGetInt", {Value::integer(handle), Value::text(deepPath("a", kLevels - 2, "size"))}).result(),
              Value::undefined());

    EXPECT_TRUE(call("jsonSetString", {Value::integer(handle), Value::text(""), Value::text("flat")}).nothingPushed());
    EXPECT_EQ(call("jsonGetString", {Value::integer(handle), Value::text("")}).result(), Value::text("flat"));
    EXPECT_EQ(call("jsonGetString", {Value::integer(handle), Value::text(path)}).result(), Value::undefined());
    http.reset();
    trace.reset();
    console.take();
    EXPECT_LE(heapInUse(), before + 4 * kMiB) << "replacing the deep tree did not free it";

    call("jsonReleaseObject", {Value::integer(handle)});

    // Built again in a new document and released with it this time.
    const int again = parse("{}");
    ASSERT_NE(again, 0);
    EXPECT_TRUE(call("jsonSetString", {Value::integer(again), Value::text(path), Value::text("deep")}).nothingPushed());
    call("jsonReleaseObject", {Value::integer(again)});
    http.reset();
    trace.reset();
    console.take();
    EXPECT_LE(heapInUse(), before + 4 * kMiB) << "releasing the deep document did not free it";
}

// Objects of many keys, parsed or written, with ordinary keys or keys made
// to share one hash: every key reads back with its last value, and the
// released object gives its memory back. What a lookup or a write costs
// against one among 1,000 ordinary keys is a bench row for each
// (lookup/plugin/ordinary, id, number, colliding, colliding_thrice,
// both_hashes, and write/plugin/grow).
struct WideObject {
    std::string name;
    std::function<std::vector<std::string>()> keys;
    int rounds;    // the body names each key this many times; the last round's values win
    bool written;  // made by "jsonSetInt" from an empty object instead of parsed
};

std::ostream& operator<<(std::ostream& out, const WideObject& c) { return out << c.name; }

std::vector<std::string> numberedKeys(const std::string& prefix, size_t count, int digits = 0) {
    std::vector<std::string> keys;
    keys.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        std::string n = std::to_string(i);
        if (n.size() < size_t(digits)) n.insert(0, size_t(digits) - n.size(), '0');
        keys.push_back(prefix + n);
    }
    return keys;
}

const WideObject kWideObjects[] = {
    {"HalfMillionPlayerKeys", [] { return numberedKeys("player_", 500000); }, 1, false},
    {"HalfMillionIdKeys", [] { return numberedKeys("id", 500000, 6); }, 1, false},
    {"HalfMillionNumberKeys", [] { return numberedKeys("", 500000); }, 1, false},
    {"CollidingKeys", [] { return colliding::keysOfOneHash(20000); }, 1, false},
    {"HundredThousandCollidingKeys", [] { return colliding::keysOfOneHash(100000); }, 1, false},
    {"RepeatedCollidingKeys", [] { return colliding::keysOfOneHash(20000); }, 3, false},
    {"KeysSharingBothHashes", [] { return colliding::keysOfBothHashes(14); }, 1, false},
    {"TwoHundredThousandWrittenKeys", [] { return numberedKeys("player_", 200000); }, 1, true},
};

class WideObjectTest : public PluginTest, public ::testing::WithParamInterface<WideObject> {
protected:
    static int valueOf(size_t key, int round) { return round * 1000000 + int(key); }

    int parsedObject(const std::vector<std::string>& keys, int rounds) {
        std::string body = "{";
        for (int round = 0; round < rounds; ++round) {
            for (size_t i = 0; i < keys.size(); ++i) {
                if (body.size() > 1) body += ',';
                body += '"' + keys[i] + "\":" + std::to_string(valueOf(i, round));
            }
        }
        const int handle = parse(body + '}');
        EXPECT_NE(handle, 0) << describeConsole(console);
        return handle;
    }

    void expectEveryKey(int handle, const std::vector<std::string>& keys, int round) {
        size_t wrong = 0;
        std::string report;
        for (size_t i = 0; i < keys.size(); ++i) {
            const Value got = call("jsonGetInt", {Value::integer(handle), Value::text(keys[i])}).result();
            if (got != Value::integer(valueOf(i, round)) && ++wrong <= 5) {
                report += "\n  \"" + keys[i] + "\": expected " + std::to_string(valueOf(i, round)) + ", got " +
                          host::describe(got);
            }
            if (i % 4096 == 0) trace.reset();
        }
        EXPECT_EQ(wrong, 0u) << wrong << " of " << keys.size() << " keys read wrong:" << report;
    }
};

TEST_P(WideObjectTest, EveryKeyReadsBackWithItsLastValue) {
    const WideObject& c = GetParam();
    const std::vector<std::string> keys = c.keys();
    const size_t before = heapInUse();
    int handle;
    if (c.written) {
        handle = parse("{}");
        for (size_t i = 0; i < keys.size(); ++i) {
            call("jsonSetInt", {Value::integer(handle), Value::text(keys[i]), Value::integer(valueOf(i, 0))});
            if (i % 4096 == 0) trace.reset();
        }
    } else {
        handle = parsedObject(keys, c.rounds);
    }
    expectEveryKey(handle, keys, c.rounds - 1);
    EXPECT_TRUE(console.lines().empty()) << describeConsole(console);

    call("jsonReleaseObject", {Value::integer(handle)});
    http.reset();
    trace.reset();
    console.take();
    const size_t after = heapInUse();
    EXPECT_LE(after, before + 4 * kMiB) << "released, the process still holds " << (after - before) << " more bytes";
}

INSTANTIATE_TEST_SUITE_P(Objects, WideObjectTest, ::testing::ValuesIn(kWideObjects),
                         [](const ::testing::TestParamInfo<WideObject>& info) { return info.param.name; });

}  // namespace
