// What a large document's memory does once it goes: the C library keeps
// freed blocks below the top of its heap, and a server's own blocks,
// allocated between frames after the document's, keep that top from
// shrinking back. A document that took many bytes, released or refused at
// its end, must leave the process's resident set where it was; a small one
// must not make the plugin walk the heap to give pages back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "failing_allocator.h"
#include "heap_usage.h"
#include "json/limits.h"
#include "json_test_support.h"

namespace {

using json::limits::kTrimAfterBytes;

constexpr size_t kMiB = size_t(1) << 20;

// [{"id":12345,"ok":true},...] of about `bytes` bytes: small objects, whose
// document takes some three and a half times the body, most of it in arena
// blocks of the C library's heap.
std::string objectsBody(size_t bytes) {
    static const std::string kItem = R"({"id":12345,"ok":true})";
    std::string body = "[";
    body.reserve(bytes + kItem.size() + 2);
    while (body.size() + kItem.size() + 2 <= bytes || body.size() == 1) {
        if (body.size() > 1) body += ',';
        body += kItem;
    }
    return body + ']';
}

// The same, cut before its last byte: read to the end, then refused.
std::string cutBody(size_t bytes) {
    std::string body = objectsBody(bytes);
    body.pop_back();
    return body;
}

size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    size_t resident = 0;
    statm >> pages >> resident;
    return resident * size_t(sysconf(_SC_PAGESIZE));
}

// The server's own blocks, allocated between frames and kept: they lie above
// whatever the plugin freed before them, as a running server's do.
class ServerBlocks {
public:
    void allocate() {
        for (size_t bytes = 256; bytes <= 16384; bytes += 256) blocks_.emplace_back(bytes, 's');
    }

private:
    std::vector<std::string> blocks_;
};

// Under AddressSanitizer every block comes from the sanitizer's allocator,
// which holds freed blocks in quarantine and keeps their pages for itself,
// and the resident set holds its shadow memory too: it tells nothing of the
// C library's heap. There the tests read the bytes the sanitizer counts as
// allocated instead, which shows the plugin freed its blocks, and, as in
// every build, count the trims it asked for.
constexpr bool kResidentSetIsTheHeap = !VELMORA_ADDRESS_SANITIZER;

size_t memoryInUse() { return kResidentSetIsTheHeap ? residentBytes() : heapInUse(); }

// A body this large leaves what the C library would keep (its document's
// arena, some 280 MiB) far above the margin, in every build, and its document
// past kTrimAfterBytes.
constexpr size_t kLargeBody = 100 * kMiB;
static_assert(kLargeBody >= kTrimAfterBytes, "the large document's going trims the heap");
// What the server's blocks, the reader's scratch and the host's records may
// add meanwhile.
constexpr size_t kMargin = 16 * kMiB;

class ResidentSetTest : public JsonTest {
protected:
    // Starts httpGetJson on a transfer that ends after `frames` more frames.
    std::int32_t startJson(std::string body, int frames) {
        std::vector<int> results(size_t(frames - 1), 0);
        results.push_back(1);
        // Filled now, while the heap holds nothing freed that it could take.
        http.queue(TransferScript::respond(std::move(body), results).filledBeforeEnd());
        const std::int32_t cb = newCallback();
        call("httpGetJson", {Value::text("http://large.test/"), Value::function(cb)});
        return cb;
    }
    int handleOf(std::int32_t cb) {
        const std::vector<Value> args = callbackArgs(cb);
        return args.size() == 1 && args[0].is(Value::Kind::Int) ? args[0].number() : -1;
    }
    // One more frame of the server's, then the host forgets its copies of
    // the bodies: the process must hold about what it held before.
    void expectMemoryAsBefore(size_t before, const char* after) {
        server.allocate();
        frame();
        http.reset();
        trace.reset();
        const size_t now = memoryInUse();
        EXPECT_LE(now, before + kMargin) << after << ", the process holds " << (now - before) / kMiB
                                         << " MiB more than before the bodies came";
    }

    ServerBlocks server;
};

TEST_F(ResidentSetTest, ReleasingALargeDocumentGivesItsPagesBack) {
    release(document("[1]"));  // the reader's scratch and the store, as in steady state
    const unsigned trims = failing_allocator::trimCalls();
    server.allocate();
    const size_t before = memoryInUse();
    const std::int32_t cb = startJson(objectsBody(kLargeBody), 1);

    frame();
    const int handle = handleOf(cb);
    ASSERT_GT(handle, 0) << describeConsole(console);
    server.allocate();
    frame();
    server.allocate();
    EXPECT_EQ(failing_allocator::trimCalls(), trims) << "trimmed while the document is alive";
    release(handle);
    expectMemoryAsBefore(before, "released");
    EXPECT_EQ(failing_allocator::trimCalls(), trims + 1);
    EXPECT_TRUE(console.lines().empty()) << describeConsole(console);
}

// The first document's pages went back, but its blocks' place in the heap
// stays below the server's: the refused body is read into that place, and
// only a trim gives its pages back once they are free again.
TEST_F(ResidentSetTest, ALargeBodyRefusedAtItsEndGivesItsPagesBack) {
    release(document("[1]"));
    const unsigned trims = failing_allocator::trimCalls();
    server.allocate();
    const size_t before = memoryInUse();
    const std::int32_t first = startJson(objectsBody(kLargeBody), 1);
    const std::int32_t refused = startJson(cutBody(kLargeBody), 3);
    frame();
    const int handle = handleOf(first);
    ASSERT_GT(handle, 0) << describeConsole(console);
    server.allocate();
    frame();
    release(handle);
    server.allocate();
    ASSERT_EQ(failing_allocator::trimCalls(), trims + 1);

    frame();
    ASSERT_EQ(handleOf(refused), 0) << "the cut body parsed";
    const std::vector<std::string> lines = takeConsole();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Error parsing Json: Unexpected end of data.", 0), 0u) << lines[0];
    expectMemoryAsBefore(before, "refused");
    EXPECT_EQ(failing_allocator::trimCalls(), trims + 2);
}

// How a document goes, and whether its going trims the heap: only a
// document that took kTrimAfterBytes or more does, however it goes.
struct Going {
    const char* name;
    size_t bodyBytes;      // of small objects
    bool cut;              // refused at its last byte
    size_t writtenBytes;   // a string written into it before it is released
    bool runsOutOfMemory;  // the plugin's allocations fail near the end of the parse
    unsigned trims;
};

const Going kGoings[] = {
    {"SmallDocumentReleased", kTrimAfterBytes / 16, false, 0, false, 0},
    {"SmallBodyRefused", kTrimAfterBytes / 16, true, 0, false, 0},
    {"SmallDocumentWrittenThenReleased", kTrimAfterBytes / 16, false, kTrimAfterBytes / 16, false, 0},
    {"LargeDocumentReleased", kTrimAfterBytes / 2, false, 0, false, 1},
    {"LargeBodyRefused", kTrimAfterBytes / 2, true, 0, false, 1},
    {"LargeStringWrittenThenReleased", kTrimAfterBytes / 16, false, kTrimAfterBytes, false, 1},
    {"LargeBodyRunsOutOfMemory", kTrimAfterBytes, false, 0, true, 1},
};

void PrintTo(const Going& g, std::ostream* out) { *out << g.name; }

class TrimTest : public JsonTest, public ::testing::WithParamInterface<Going> {
protected:
    void SetUp() override {
        // The emulated host loads a fresh copy under this name.
        failing_allocator::watchLoadOf("velmora_plugin_");
        JsonTest::SetUp();
    }
};

TEST_P(TrimTest, OnlyALargeDocumentTrimsTheHeapWhenItGoes) {
    const Going& g = GetParam();
    const std::string body = g.cut ? cutBody(g.bodyBytes) : objectsBody(g.bodyBytes);
    if (g.runsOutOfMemory) {
        // Memory runs out once the reader has made nine tenths of the
        // allocations a whole parse of the body makes.
        failing_allocator::arm(~0u, failing_allocator::Fault::BadAlloc);
        release(parse(body));
        failing_allocator::arm(failing_allocator::disarm() / 10 * 9, failing_allocator::Fault::BadAllocOn);
    }
    const unsigned trims = failing_allocator::trimCalls();
    const int handle = parse(body);
    if (g.runsOutOfMemory) {
        failing_allocator::disarm();
        ASSERT_TRUE(failing_allocator::injected()) << "the body needed fewer allocations than the plugin was allowed";
    }
    if (g.cut || g.runsOutOfMemory) {
        EXPECT_EQ(handle, 0);
        const std::vector<std::string> lines = takeConsole();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("Error parsing Json: ", 0), 0u) << lines[0];
    } else {
        ASSERT_GT(handle, 0) << describeConsole(console);
        if (g.writtenBytes) {
            const std::string written(g.writtenBytes, 'w');
            EXPECT_TRUE(setString(handle, "0.name", written).nothingPushed());
            EXPECT_EQ(getString(handle, "0.name"), text(written));
        }
        EXPECT_EQ(failing_allocator::trimCalls(), trims) << "trimmed while the document is alive";
        release(handle);
    }
    EXPECT_EQ(failing_allocator::trimCalls() - trims, g.trims);
    // The next body is read as ever.
    EXPECT_EQ(getInt(document(R"({"n":5})"), "n"), integer(5));
}

INSTANTIATE_TEST_SUITE_P(Goings, TrimTest, ::testing::ValuesIn(kGoings),
                         [](const ::testing::TestParamInfo<Going>& info) { return std::string(info.param.name); });

// A write that replaces an object gives back what earlier writes stored
// anywhere below it: in an array element, in a member of an object inside an
// array, and in a member added there. The texts are counted as the plugin's
// blocks of their size, which no bookkeeping of the C library's or the
// host's moves.
class JsonAccessorReplacedTree : public JsonTest {
protected:
    void SetUp() override {
        // The emulated host loads a fresh copy under this name.
        failing_allocator::watchLoadOf("velmora_plugin_");
        JsonTest::SetUp();
    }
};

TEST_F(JsonAccessorReplacedTree, GivesBackTheWritesBelowIt) {
    const int handle = document(R"({"o":{"list":[1,"two",[3,{"deep":4}]],"n":5},"keep":"kept"})");
    const std::string text(64 * 1024, 'w');
    const size_t textsBefore = failing_allocator::liveBlocksOfAtLeast(text.size());
    for (const char* path : {"o.list.1", "o.list.2.1.deep", "o.list.2.1.added"}) {
        ASSERT_TRUE(setString(handle, path, text).nothingPushed()) << path;
    }
    ASSERT_EQ(getString(handle, "o.list.2.1.added"), Value::text(text));
    const size_t texts = failing_allocator::liveBlocksOfAtLeast(text.size());
    ASSERT_EQ(texts, textsBefore + 3) << "each text written is a block of its own";
    ASSERT_TRUE(setInt(handle, "o", 7).nothingPushed());
    EXPECT_EQ(failing_allocator::liveBlocksOfAtLeast(text.size()), textsBefore) << "texts still held";
    EXPECT_EQ(getInt(handle, "o"), integer(7));
    EXPECT_EQ(getString(handle, "keep"), Value::text("kept"));
    EXPECT_EQ(getString(handle, "o.list.1"), undefined());
    EXPECT_TRUE(console.lines().empty()) << describeConsole(console);
}

}  // namespace
