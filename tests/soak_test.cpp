// A long run of the plugin as a server would drive it: 100,000 requests over
// many frames and level ends, mixing GETs and POSTs, refused transfers,
// failed ones, bodies that do not parse, transfers still open at a level end,
// and callbacks that start new requests and release or keep their documents.
// Checked: every transfer the plugin received is freed exactly once (the
// host reports a second free), every callback due runs once and no other,
// the store holds exactly the documents the callbacks kept, and after a
// warm-up the heap no longer grows from one level to the next.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "heap_usage.h"
#include "plugin_fixture.h"

namespace {

constexpr int kRequests = 100000;
constexpr int kLevels = 100;
constexpr int kWarmUpLevels = 10;
constexpr size_t kKeptAtLevelEnd = 40;

// Deterministic, so that every level does the same kinds of work.
struct Lcg {
    uint32_t state = 12345;
    uint32_t next(uint32_t bound) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % bound;
    }
};

class SoakTest : public PluginTest {
protected:
    struct Expected {
        std::int32_t callback;
        bool due;  // the transfer ends with content and a callback is named
    };

    void startOne(bool fromCallback);
    void endLevel();

    Lcg random;
    int started = 0;
    int id = 0;
    std::vector<Expected> expected;  // of the current level
    std::deque<std::pair<int, int>> kept;  // handle, id
    int callbacksRun = 0;
    bool closing = false;
};

void SoakTest::startOne(bool fromCallback) {
    ++started;
    const int myId = ++id;
    const uint32_t roll = random.next(100);
    const uint32_t kind = random.next(3);  // httpGet, httpGetJson, httpPostJson
    const std::string document = "{\"id\":" + std::to_string(myId) + ",\"list\":[1,2,3],\"s\":\"text\"}";

    TransferScript transfer = TransferScript::respond(document, {0, 1});
    bool due = true;
    if (roll < 5) {
        transfer = TransferScript::refused();
        due = false;
    } else if (roll < 10) {
        transfer = TransferScript::respond("", {-1});  // failed, nothing received
        due = false;
    } else if (roll < 13) {
        transfer = TransferScript::respond("", {0, 0, 1});
        due = false;
    } else if (roll < 16) {
        transfer = TransferScript::pending();  // still open when the level ends
        due = false;
    } else if (roll < 26) {
        transfer = TransferScript::respond("{\"id\":" + std::to_string(myId) + ",", {1});  // does not parse
    } else if (roll < 30) {
        transfer = TransferScript::respond(document, {-1});  // ends with -1 but has content
    }
    http.queue(transfer);
    const bool parses = roll >= 26;
    const bool chains = !fromCallback && random.next(10) == 0;
    const bool keep = random.next(8) == 0;

    const std::int32_t cb = newCallback([this, kind, parses, chains, keep, myId](const ThreadStart& start) {
        // The first failure is the one to read: the rest of the run only repeats it.
        if (HasFailure()) return;
        ++callbacksRun;
        ASSERT_EQ(start.args.size(), 1u);
        if (kind == 0) {
            ASSERT_TRUE(start.args[0].is(Value::Kind::Text));
        } else {
            const int handle = start.args[0].number();
            if (!parses) {
                ASSERT_EQ(handle, 0);
                console.take();
            } else {
                ASSERT_NE(handle, 0);
                ASSERT_EQ(call("jsonGetInt", {Value::integer(handle), Value::text("id")}).result(), Value::integer(myId));
                ASSERT_EQ(call("jsonGetInt", {Value::integer(handle), Value::text("list.size")}).result(),
                          Value::integer(3));
                if (keep) {
                    kept.emplace_back(handle, myId);
                } else {
                    call("jsonReleaseObject", {Value::integer(handle)});
                }
                if (kept.size() > kKeptAtLevelEnd * 2) {  // an old document goes, as a script would let it
                    call("jsonReleaseObject", {Value::integer(kept.front().first)});
                    kept.pop_front();
                }
            }
        }
        // Not once the level is closing: a request needs up to three frames to end.
        if (chains && !closing && started < kRequests) startOne(true);
    });
    const Value url = Value::text("http://soak.test/" + std::to_string(myId));
    if (kind == 0) {
        call("httpGet", {url, Value::function(cb)});
    } else if (kind == 1) {
        call("httpGetJson", {url, Value::function(cb)});
    } else {
        call("httpPostJson", {url, Value::text(document), Value::function(cb)});
    }
    expected.push_back({cb, due});
}

// Ends the level, checks it, and forgets the host's records of it so that
// only the plugin's memory can grow.
void SoakTest::endLevel() {
    exitLevel();
    for (const host::Transfer& t : http.transfers()) {
        if (t.record != nullptr) {
            ASSERT_TRUE(t.freed) << "transfer #" << t.index << " never freed";
        }
    }
    ASSERT_EQ(http.queued(), 0u);
    for (const Expected& e : expected) {
        ASSERT_EQ(script.threadsOf(e.callback).size(), e.due ? 1u : 0u) << "callback " << e.callback;
    }
    expected.clear();
    while (kept.size() > kKeptAtLevelEnd) {
        call("jsonReleaseObject", {Value::integer(kept.front().first)});
        kept.pop_front();
    }
    // The host starts over; the plugin's registrations are carried across.
    const std::vector<host::Registration> registrations = script.registrations();
    script.reset();
    for (const host::Registration& r : registrations) script.addFunction(r.name.c_str(), r.function);
    http.reset();
    trace.reset();
    console.take();
}

TEST_F(SoakTest, HundredThousandRequestsLeaveNothingBehind) {
    const int perLevel = kRequests / kLevels;
    size_t warmHeap = 0;
    size_t highest = 0;
    for (int level = 0; level < kLevels; ++level) {
        const int target = (level + 1) * perLevel;
        while (started < target) {
            const int burst = 1 + int(random.next(40));
            for (int i = 0; i < burst && started < target; ++i) startOne(false);
            frame();
            if (HasFailure()) return;
        }
        closing = true;
        frame(3);  // the last ones end; a pending few stay open for the level end
        closing = false;
        endLevel();
        if (HasFailure()) return;
        if (level + 1 == kWarmUpLevels) warmHeap = heapInUse();
        if (level + 1 > kWarmUpLevels) highest = std::max(highest, heapInUse());
    }
    EXPECT_EQ(started, kRequests);
    EXPECT_GT(callbacksRun, kRequests / 2);

    // The store holds exactly the kept documents: each reads back its own id,
    // and every other handle up to the largest names nothing (the handle is
    // then the only argument read).
    int largest = 0;
    for (const auto& [handle, keptId] : kept) {
        ASSERT_EQ(call("jsonGetInt", {Value::integer(handle), Value::text("id")}).result(), Value::integer(keptId));
        largest = std::max(largest, handle);
    }
    for (int handle = 1; handle <= largest + 1; ++handle) {
        bool isKept = false;
        for (const auto& k : kept) isKept = isKept || k.first == handle;
        if (!isKept) {
            ASSERT_FALSE(call("jsonGetInt", {Value::integer(handle), Value::text("id")}).read(1)) << handle;
        }
    }
    // A level's work leaves the heap where the warm-up left it: a byte kept
    // per request would be 90,000 bytes by now.
    EXPECT_LE(highest, warmHeap + 64 * 1024) << "the heap grew by " << (highest - warmHeap) << " bytes after warm-up";

    for (const auto& k : kept) call("jsonReleaseObject", {Value::integer(k.first)});
    EXPECT_EQ(parse("{}"), 1) << "documents left in the store";
}

}  // namespace
