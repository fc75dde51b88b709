// What a large document's memory does once it goes. The C library keeps
// freed blocks below the top of its heap, where the server's own blocks,
// allocated between frames, pin them; and a real client fills its receive
// buffer when the transfer ends and frees it after the completion, so the
// buffer lands wherever the heap has room then. A large document's memory is
// the plugin's own mapped regions: released or refused at its end, the
// process must come back where it was once the reserve kept for the next
// body has gone back over idle frames, whatever the host did meanwhile, and
// no document may have the C library trim the host's heap.
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "failing_allocator.h"
#include "heap_usage.h"
#include "json/limits.h"
#include "json_test_support.h"

namespace {

namespace limits = json::limits;

constexpr size_t kMiB = size_t(1) << 20;

// [{"id":12345,"ok":true},...] of about `bytes` bytes: small objects, whose
// document takes some three and a half times the body.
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
// whatever the C library freed before them, as a running server's do.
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
// allocated and the bytes the plugin has mapped instead, which show that the
// plugin gave its memory back.
constexpr bool kResidentSetIsTheHeap = !VELMORA_ADDRESS_SANITIZER;

size_t memoryInUse() {
    return kResidentSetIsTheHeap ? residentBytes() : heapInUse() + failing_allocator::mappedBytes();
}

// 300 MB of small objects: a document of about a gigabyte. The sanitizer's
// allocator and shadow leave a 32-bit process no room for that: a third of
// it there.
constexpr size_t kLargeBody = VELMORA_ADDRESS_SANITIZER ? 100 * 1000 * 1000 : 300 * 1000 * 1000;
// What the server's blocks, the reader's scratch, the memory kept for good
// (limits::kPooledBlocks, limits::kReserveKeptBytes) and the host's records
// may add meanwhile.
constexpr size_t kMargin = 16 * kMiB;
static_assert(limits::kPooledBlocks * limits::kArenaBlockBytes + limits::kReserveKeptBytes +
                      limits::kScratchKeptBytes * 2 <=
                  kMargin / 2,
              "what the plugin keeps for good fits well within the margin");

// The bytes the plugin keeps for the next large body once its document went.
constexpr size_t kReserved = VELMORA_FAST_KEPT_MEMORY ? limits::kReserveBytes : 0;

// How the host hands a body over.
struct Delivery {
    const char* name;
    bool filledBeforeEnd;  // the record filled when the transfer starts, not when it ends
};
const Delivery kDeliveries[] = {
    // What a real client does: the buffer is allocated when the transfer ends
    // and freed after the completion.
    {"FilledAtTheEnd", false},
    {"FilledAtTheStart", true},
};
void PrintTo(const Delivery& d, std::ostream* out) { *out << d.name; }

class ResidentSetTest : public JsonTest, public ::testing::WithParamInterface<Delivery> {
protected:
    void SetUp() override {
        // The emulated host loads a fresh copy under this name.
        failing_allocator::watchLoadOf("velmora_plugin_");
        JsonTest::SetUp();
    }
    // Starts httpGetJson on a transfer that ends after `frames` more frames.
    std::int32_t startJson(std::string body, int frames) {
        std::vector<int> results(size_t(frames - 1), 0);
        results.push_back(1);
        TransferScript script = TransferScript::respond(std::move(body), results);
        if (GetParam().filledBeforeEnd) script.filledBeforeEnd();
        http.queue(std::move(script));
        const std::int32_t cb = newCallback();
        call("httpGetJson", {Value::text("http://large.test/"), Value::function(cb)});
        return cb;
    }
    int handleOf(std::int32_t cb) {
        const std::vector<Value> args = callbackArgs(cb);
        return args.size() == 1 && args[0].is(Value::Kind::Int) ? args[0].number() : -1;
    }
    // Server frames until the reserve's idle time has passed and the frames
    // after it had time to give it back, at some 50 frames a second.
    void idleFrames() {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point end =
            Clock::now() + std::chrono::milliseconds(limits::kReserveIdleMilliseconds + 1000);
        size_t frames = 0;
        const size_t framesNeeded = limits::kReserveBytes / limits::kReserveGivenPerFrame + 1;
        while (Clock::now() < end || frames < framesNeeded) {
            frame();
            ++frames;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // The host forgets its copies of the bodies; right after the document
    // went the plugin holds at most its reserve; after idle frames the
    // process holds about what it held before.
    void expectMemoryAsBefore(size_t before, size_t mappedBefore, const char* after) {
        server.allocate();
        frame();
        http.reset();
        trace.reset();
        EXPECT_LE(failing_allocator::mappedBytes(), mappedBefore + kReserved)
            << after << ", the plugin keeps more than its reserve";
        idleFrames();
        const size_t now = memoryInUse();
        EXPECT_LE(now, before + kMargin) << after << ", the process holds " << (now - before) / kMiB
                                         << " MiB more than before the bodies came";
        EXPECT_EQ(failing_allocator::trimCalls(), trims_) << "a document trimmed the host's heap";
    }

    // The reader's scratch, the store and the memory the plugin keeps for
    // good, as in steady state.
    void steadyState() {
        release(document(objectsBody(limits::kMappedBodyBytes * 2)));
        release(document(objectsBody(limits::kMappedBodyBytes / 4)));
        idleFrames();
        trims_ = failing_allocator::trimCalls();
    }

    ServerBlocks server;
    unsigned trims_ = 0;
};

TEST_P(ResidentSetTest, ReleasingALargeDocumentGivesItsPagesBack) {
    steadyState();
    server.allocate();
    const size_t before = memoryInUse();
    const size_t mappedBefore = failing_allocator::mappedBytes();
    const std::int32_t cb = startJson(objectsBody(kLargeBody), 1);

    frame();
    const int handle = handleOf(cb);
    ASSERT_GT(handle, 0) << describeConsole(console);
    server.allocate();
    frame();
    server.allocate();
    release(handle);
    expectMemoryAsBefore(before, mappedBefore, "released");
    EXPECT_TRUE(console.lines().empty()) << describeConsole(console);
}

// The refused body is read while the first document's memory lies free,
// kept in the reserve, and the host's buffer of the second body lands among
// whatever the first one's going left.
TEST_P(ResidentSetTest, ALargeBodyRefusedAtItsEndGivesItsPagesBack) {
    steadyState();
    server.allocate();
    const size_t before = memoryInUse();
    const size_t mappedBefore = failing_allocator::mappedBytes();
    const std::int32_t first = startJson(objectsBody(kLargeBody), 1);
    const std::int32_t refused = startJson(cutBody(kLargeBody), 3);
    frame();
    const int handle = handleOf(first);
    ASSERT_GT(handle, 0) << describeConsole(console);
    server.allocate();
    frame();
    release(handle);
    server.allocate();

    frame();
    ASSERT_EQ(handleOf(refused), 0) << "the cut body parsed";
    const std::vector<std::string> lines = takeConsole();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Error parsing Json: Unexpected end of data.", 0), 0u) << lines[0];
    expectMemoryAsBefore(before, mappedBefore, "refused");
}

INSTANTIATE_TEST_SUITE_P(Deliveries, ResidentSetTest, ::testing::ValuesIn(kDeliveries),
                         [](const ::testing::TestParamInfo<Delivery>& info) { return std::string(info.param.name); });

// The reserve: the next large body reads into the regions the last one left,
// and idle frames give them back down to the part kept for good.
class ReserveTest : public JsonTest {
protected:
    void SetUp() override {
        failing_allocator::watchLoadOf("velmora_plugin_");
        JsonTest::SetUp();
    }
};

TEST_F(ReserveTest, TheNextBodyTakesItAndIdleFramesGiveItBack) {
    // A document of several times the part kept for good, within the reserve.
    const std::string body = objectsBody(limits::kReserveKeptBytes * 2);
    const size_t mappedBefore = failing_allocator::mappedBytes();
    release(document(body));
    const size_t reserved = failing_allocator::mappedBytes() - mappedBefore;
    EXPECT_LE(reserved, kReserved);
    if (VELMORA_FAST_KEPT_MEMORY) {
        EXPECT_GT(reserved, limits::kReserveKeptBytes) << "the document's regions were not kept";
    }
    for (int i = 0; i < 3; ++i) release(document(body));
    EXPECT_EQ(failing_allocator::mappedBytes() - mappedBefore, reserved) << "the same body mapped more again";

    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limits::kReserveIdleMilliseconds + 1000);
    const size_t framesNeeded = reserved / limits::kReserveGivenPerFrame + 1;
    for (size_t frames = 0; Clock::now() < end || frames < framesNeeded; ++frames) {
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_LE(failing_allocator::mappedBytes() - mappedBefore, limits::kReserveKeptBytes);
    exitLevel();
    EXPECT_EQ(failing_allocator::mappedBytes(), mappedBefore);
}

// How a document goes, small or large, and what it leaves mapped: at most
// the reserve, and nothing once the level ends; no going trims the heap.
struct Going {
    const char* name;
    size_t bodyBytes;      // of small objects
    bool cut;              // refused at its last byte
    size_t writtenBytes;   // a string written into it before it is released
    bool runsOutOfMemory;  // the plugin's allocations fail near the end of the parse
};

const Going kGoings[] = {
    {"SmallDocumentReleased", limits::kMappedBodyBytes / 4, false, 0, false},
    {"SmallBodyRefused", limits::kMappedBodyBytes / 4, true, 0, false},
    {"SmallDocumentWrittenThenReleased", limits::kMappedBodyBytes / 4, false, limits::kMappedBodyBytes, false},
    {"LargeDocumentReleased", limits::kMappedBodyBytes * 4, false, 0, false},
    {"LargeBodyRefused", limits::kMappedBodyBytes * 4, true, 0, false},
    {"LargeStringWrittenThenReleased", limits::kMappedBodyBytes * 4, false, limits::kMappedBodyBytes * 16, false},
    {"LargeBodyRunsOutOfMemory", limits::kMappedBodyBytes * 4, false, 0, true},
    {"SmallBodyRunsOutOfMemory", limits::kMappedBodyBytes / 4, false, 0, true},
};

void PrintTo(const Going& g, std::ostream* out) { *out << g.name; }

class GoingTest : public JsonTest, public ::testing::WithParamInterface<Going> {
protected:
    void SetUp() override {
        // The emulated host loads a fresh copy under this name.
        failing_allocator::watchLoadOf("velmora_plugin_");
        JsonTest::SetUp();
    }
};

TEST_P(GoingTest, LeavesAtMostTheReserveMappedAndTrimsNothing) {
    const Going& g = GetParam();
    const std::string body = g.cut ? cutBody(g.bodyBytes) : objectsBody(g.bodyBytes);
    const size_t mappedBefore = failing_allocator::mappedBytes();
    if (g.runsOutOfMemory) {
        // Memory runs out once the reader has made nine tenths of the
        // allocations and mappings a whole parse of the body makes, its
        // scratch grown by an earlier parse and nothing kept.
        release(parse(body));
        exitLevel();
        failing_allocator::countOnly();
        release(parse(body));
        exitLevel();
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
        release(handle);
    }
    EXPECT_EQ(failing_allocator::trimCalls(), trims);
    EXPECT_LE(failing_allocator::mappedBytes(), mappedBefore + kReserved) << "more than the reserve stays mapped";
    exitLevel();
    EXPECT_EQ(failing_allocator::mappedBytes(), mappedBefore) << "a level's end leaves regions mapped";
    // The next body is read as ever.
    EXPECT_EQ(getInt(document(R"({"n":5})"), "n"), integer(5));
}

INSTANTIATE_TEST_SUITE_P(Goings, GoingTest, ::testing::ValuesIn(kGoings),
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
