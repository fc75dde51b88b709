// Document store: handles, failed parses, release, lifetime.
#include <algorithm>
#include <string>
#include <vector>

#include "json_test_support.h"

namespace {

// Checks how parsed documents are stored behind integer handles. Each test parses bodies to get
// handles, then reads, writes or releases through the script functions, using the helpers
// inherited from JsonTest. Tests name handles by number, such as 1 for the first document, so they
// rely on starting with no document stored and an empty console.
class JsonStoreTest : public JsonTest {};

TEST_F(JsonStoreTest, NewDocumentsTakeTheSmallestFreeHandle) {
    EXPECT_EQ(document("1"), 1);
    EXPECT_EQ(document("2"), 2);
    EXPECT_EQ(document("3"), 3);

    // Frees a hole between two live handles: the next document must fill 2, and only the one after
    // that may move on to 4.
    const CallResult released = release(2);
    EXPECT_TRUE(released.nothingPushed());
    EXPECT_EQ(document("22"), 2);
    EXPECT_EQ(document("4"), 4);

    // An empty path addresses the root value. Handle 2 must now give 22, not the 2 stored there
    // before its release.
    EXPECT_EQ(getInt(1, ""), integer(1));
    EXPECT_EQ(getInt(2, ""), integer(22));
    EXPECT_EQ(getInt(3, ""), integer(3));
    EXPECT_EQ(getInt(4, ""), integer(4));
}

TEST_F(JsonStoreTest, FailedParseYieldsZeroPrintsTheReasonAndKeepsItsHandleFree) {
    EXPECT_EQ(document("{\"a\":1}"), 1);
    EXPECT_EQ(parse("{\"a\":"), 0);

    // Taking the lines also empties the console, which document() below needs because it fails on
    // leftover output.
    const std::vector<host::ConsoleLine> lines = console.take();
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix = "Error parsing Json: ";
    EXPECT_EQ(lines[0].format, "Error parsing Json: %s\n");
    EXPECT_EQ(lines[0].text.compare(0, prefix.size(), prefix), 0) << lines[0].text;
    // The extra 1 accounts for the closing newline, so at least one character of the reason must
    // stand between prefix and newline.
    EXPECT_GT(lines[0].text.size(), prefix.size() + 1) << "the reader's message is missing";
    EXPECT_EQ(lines[0].text.back(), '\n');

    EXPECT_EQ(document("[]"), 2);
    EXPECT_EQ(getInt(1, "a"), integer(1));
}

TEST_F(JsonStoreTest, WhitespaceOnlyBodyIsAParseError) {
    EXPECT_EQ(parse(" \t\r\n"), 0);
    const std::vector<std::string> lines = takeConsole();
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // rest of the message open.
    EXPECT_EQ(lines[0].rfind("Error parsing Json: Unexpected end of data.", 0), 0u) << lines[0];
}

// An empty response never reaches the reader, so no document and no handle.
TEST_F(JsonStoreTest, EmptyResponseCreatesNoDocument) {
    http.queue(TransferScript::respond(""));
    const auto cb = newCallback();
    call("httpGetJson", {Value::text("http://empty.test/"), Value::function(cb)});
    frame();
    EXPECT_TRUE(startsOf(cb).empty());
    EXPECT_TRUE(console.lines().empty()) << describeConsole(console);
    // Getting handle 1 here proves that the empty response used none up.
    EXPECT_EQ(document("0"), 1);
}

// A null root, as an empty text would give: nothing to read, but writable.
TEST_F(JsonStoreTest, NullRootReadsUndefinedAndTakesWrites) {
    const int handle = document("null");
    EXPECT_EQ(getString(handle, ""), undefined());
    EXPECT_EQ(getInt(handle, ""), undefined());

    EXPECT_TRUE(setInt(handle, "", 9).nothingPushed());
    EXPECT_EQ(getInt(handle, ""), integer(9));
}

TEST_F(JsonStoreTest, ReleasingWhatNamesNoDocumentChangesNothing) {
    const int handle = document("{\"k\":\"v\"}");
    ASSERT_EQ(handle, 1);
    // The smallest int is written as a subtraction because 2147483648 does not fit an int, and the
    // list needs a single element type. The value 2 is the first handle past the only live one.
    for (int bogus : {0, -1, -2147483647 - 1, 2, 2147483646, 2147483647}) {
        SCOPED_TRACE(bogus);
        const CallResult r = release(bogus);
        EXPECT_TRUE(r.nothingPushed());
        EXPECT_EQ(r.result(), undefined());
    }
    EXPECT_EQ(getString(handle, "k"), text("v"));

    EXPECT_TRUE(release(handle).nothingPushed());
    EXPECT_EQ(getString(handle, "k"), undefined());
    EXPECT_TRUE(release(handle).nothingPushed());  // a second time
    EXPECT_TRUE(console.lines().empty()) << describeConsole(console);
    EXPECT_EQ(document("5"), 1);
}

TEST_F(JsonStoreTest, DocumentsOutliveLevelChanges) {
    const int handle = document("{\"k\":\"v\"}");
    ASSERT_TRUE(setInt(handle, "w", 3).nothingPushed());
    exitLevel();
    exitLevel();
    EXPECT_EQ(getString(handle, "k"), text("v"));
    EXPECT_EQ(getInt(handle, "w"), integer(3));
    // The surviving document still occupies its handle, so the new one gets the next number.
    EXPECT_EQ(document("1"), handle + 1);
}

TEST_F(JsonStoreTest, ManyDocumentsReuseReleasedHandlesSmallestFirst) {
    constexpr int kCount = 1000;
    for (int i = 1; i <= kCount; ++i) {
        // Stops at the first mismatch, since everything below relies on each document's id being
        // equal to its handle.
        ASSERT_EQ(parse("{\"id\":" + std::to_string(i) + "}"), i);
    }
    // Released out of order, including both ends.
    const std::vector<int> released = {500, 3, 1000, 17, 999, 250, 1, 640, 2, 128};
    for (int handle : released) release(handle);
    for (int handle : released) EXPECT_EQ(getInt(handle, "id"), undefined()) << handle;

    std::vector<int> expected = released;
    std::sort(expected.begin(), expected.end());
    // Refills the holes in ascending order, 1, 2, 3, 17 and so on up to 1000. The negated id marks
    // a reused handle: 17 now holds -17.
    for (int handle : expected) {
        EXPECT_EQ(parse("{\"id\":" + std::to_string(-handle) + "}"), handle);
    }
    // With all ten holes filled, the numbering has to grow again.
    EXPECT_EQ(parse("{\"id\":1001}"), kCount + 1);

    for (int i = 1; i <= kCount + 1; ++i) {
        const bool reused = std::find(released.begin(), released.end(), i) != released.end();
        ASSERT_EQ(getInt(i, "id"), integer(reused ? -i : i)) << "handle " << i;
    }
    // parse() does not check the console as document() does, so one check here covers the whole
    // run.
    EXPECT_TRUE(console.lines().empty()) << describeConsole(console);
}

TEST_F(JsonStoreTest, ReleasedDocumentsGiveTheirMemoryBack) {
    std::string body = "{\"list\":[";
    for (int i = 0; i < 2000; ++i) body += (i ? ",\"" : "\"") + std::string(100, 'a' + i % 26) + "\"";
    body += "],\"o\":{}}";
    // A failed ASSERT inside the lambda leaves only that cycle, not the test. Handle 1 is expected
    // every time, which holds only if the previous cycle released its document.
    auto cycle = [&] {
        const int handle = parse(body);
        ASSERT_EQ(handle, 1);
        // Written storage lives apart from what the reader built.
        ASSERT_TRUE(setString(handle, "list.0", std::string(65536, 'w')).nothingPushed());
        ASSERT_TRUE(setInt(handle, "o.a.b", 1).nothingPushed());
        release(handle);
        http.reset();  // the host keeps every transfer's bytes; only the plugin's memory is of interest
        trace.reset();
    };
    // One cycle runs before the baseline so that memory allocated once and then kept is not
    // counted as growth.
    cycle();
    const std::size_t before = heapInUse();
    for (int i = 0; i < 40; ++i) cycle();
    const std::size_t after = heapInUse();
    // The allowance is 524288 bytes over 40 cycles, about 13 KB each. Losing just the 65536-byte
    // string every time would add 2621440 bytes and fail.
    EXPECT_LT(after, before + 512 * 1024) << "heap grew from " << before << " to " << after << " bytes";
}

}  // namespace
