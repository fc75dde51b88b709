// Dotted paths: keys, indexes, "size", the two console lines, creation of
// missing keys by the writers.
#include <set>
#include <string>
#include <vector>

#include "json/limits.h"
#include "json_test_support.h"

namespace {

using namespace std::string_literals;

// Checks how a dotted path is resolved inside a parsed document, by the readers and by the
// writers. The tests parse a body into a handle, call the accessors with a path, and compare the
// returned value and the console output. Two tables drive most of the path cases, one for reads
// and one for writes, and the remaining tests build long, wide or deep documents in loops. Console
// lines pile up until they are taken, so a test that expects output has to drain it before it can
// expect silence.
const char* const kIndexFormat =
    "Error getting json for path=%s, position=%s exception=%s (I think I need an array index here for position)\n";
// The %d receives the element count, so "list.3" on three elements prints "0 to 3".
const char* const kRangeFormat =
    "Error getting json for path=%s, position=%s exception=Array index out of range. Allowed range: 0 to %d\n";

// Builds the finished text by joining strings and not through printf, so a path such as
// "list.%s%n%x" is expected to come out byte for byte.
std::string indexLine(const std::string& path, const std::string& segment, const std::string& message) {
    return "Error getting json for path=" + path + ", position=" + segment + " exception=" + message +
           " (I think I need an array index here for position)\n";
}
// The caller passes the character as the console shows it: a valid UTF-8 character whole, an
// invalid byte as an escape such as \xFF, and a line feed as a backslash and an n.
std::string unexpected(const std::string& shown) {
    return "Unexpected '" + shown + "' when converting from type string to type int";
}
// Expected when a segment stops before its first digit: an empty segment, or a sign alone.
const std::string kEndOfInput = "Unexpected end of input when converting from type string to type int";
// Expected only when the whole segment is a number. A bad character wins over overflow, so
// "99999999999x" reports the x and "99999999999" reports this.
const std::string kOverflow = "Overflow in integral conversion";

std::string rangeLine(const std::string& path, const std::string& segment, int count) {
    return "Error getting json for path=" + path + ", position=" + segment +
           " exception=Array index out of range. Allowed range: 0 to " + std::to_string(count) + "\n";
}

// Some keys are there to provoke confusion: "size" is an ordinary member of "obj", "a.b" contains
// the separator, and "%n" looks like a printf directive. Changing the length of "list" or "nested"
// also changes the counts expected in the range lines.
const char* const kDocument = R"({"list":[10,20,30],"obj":{"size":7,"k":{"deep":8}},"n":5,"s":"str",)"
                              R"("nothing":null,"a.b":1,"nested":[[1,2],[3]],"%n":[1]})";

struct PathCase {
    const char* name;
    std::string path;
    // Undefined stands both for a path that leads nowhere and for one that ends on something other
    // than an int, such as the array "list" itself.
    Value expected;    // from jsonGetInt
    std::string line;  // the one console line, or empty for none
};

// GoogleTest prints the parameter when a case fails; with this operator it shows the row's name.
std::ostream& operator<<(std::ostream& out, const PathCase& c) { return out << c.name; }

// Rows are built at run time from kEndOfInput and kOverflow, so the table must stay below those
// strings. The path is cut at dots before a segment is decoded: in "list.\xc3.\xa9" the two bytes
// would form one character, but the dot separates them and \xC3 is reported alone. Only a bad
// index into an array prints a line; missing keys and steps below a scalar are silent.
const PathCase kPaths[] = {
    {"EmptyPathIsTheRoot", "", undefined(), ""},
    {"Key", "n", integer(5), ""},
    {"NestedKeys", "obj.k.deep", integer(8), ""},
    {"ArrayItself", "list", undefined(), ""},
    {"Size", "list.size", integer(3), ""},
    {"SegmentsAfterSizeIgnored", "list.size.x", integer(3), ""},
    {"SizeThenBadIndexIgnored", "list.size. 9", integer(3), ""},
    {"SizeOnObjectIsAKey", "obj.size", integer(7), ""},
    {"Index", "list.2", integer(30), ""},
    {"LeadingZero", "list.02", integer(30), ""},
    {"ManyLeadingZeros", "list.00000000000000000000001", integer(20), ""},
    {"PlusSign", "list.+2", integer(30), ""},
    {"MinusZero", "list.-0", integer(10), ""},
    {"NestedIndexes", "nested.1.0", integer(3), ""},
    {"NestedSize", "nested.0.size", integer(2), ""},
    {"LeadingSpace", "list. 2", undefined(), indexLine("list. 2", " 2", unexpected(" "))},
    {"TrailingSpace", "list.2 ", undefined(), indexLine("list.2 ", "2 ", unexpected(" "))},
    {"IndexPastEnd", "list.3", undefined(), rangeLine("list.3", "3", 3)},
    {"NegativeIndex", "list.-1", undefined(), rangeLine("list.-1", "-1", 3)},
    {"SmallestInt", "list.-2147483648", undefined(), rangeLine("list.-2147483648", "-2147483648", 3)},
    {"LargestInt", "list.2147483647", undefined(), rangeLine("list.2147483647", "2147483647", 3)},
    {"RangeOfInnerArray", "nested.1.1", undefined(), rangeLine("nested.1.1", "1", 1)},
    {"AboveInt", "list.2147483648", undefined(), indexLine("list.2147483648", "2147483648", kOverflow)},
    {"BelowInt", "list.-2147483649", undefined(), indexLine("list.-2147483649", "-2147483649", kOverflow)},
    {"ElevenDigits", "list.99999999999", undefined(), indexLine("list.99999999999", "99999999999", kOverflow)},
    // 2^32 + 2: digits gathered in 32 bits must not wrap around to index 2.
    {"PastThirtyTwoBits", "list.4294967298", undefined(), indexLine("list.4294967298", "4294967298", kOverflow)},
    {"OverflowThenLetter", "list.99999999999x", undefined(),
     indexLine("list.99999999999x", "99999999999x", unexpected("x"))},
    {"ManyDigits", "list.99999999999999999999999", undefined(),
     indexLine("list.99999999999999999999999", "99999999999999999999999", kOverflow)},
    {"EmptySegment", "list.", undefined(), indexLine("list.", "", kEndOfInput)},
    {"EmptyMiddleSegment", "list..1", undefined(), indexLine("list..1", "", kEndOfInput)},
    {"PlusAlone", "list.+", undefined(), indexLine("list.+", "+", kEndOfInput)},
    {"MinusAlone", "list.-", undefined(), indexLine("list.-", "-", kEndOfInput)},
    {"DoubleMinus", "list.--1", undefined(), indexLine("list.--1", "--1", unexpected("-"))},
    {"PlusMinus", "list.+-1", undefined(), indexLine("list.+-1", "+-1", unexpected("-"))},
    {"DigitThenLetter", "list.1a", undefined(), indexLine("list.1a", "1a", unexpected("a"))},
    {"LetterThenDigit", "list.a1", undefined(), indexLine("list.a1", "a1", unexpected("a"))},
    {"SignThenLetter", "list.+a", undefined(), indexLine("list.+a", "+a", unexpected("a"))},
    {"SizeIsCaseSensitive", "list.Size", undefined(), indexLine("list.Size", "Size", unexpected("S"))},
    {"SizeWithBlank", "list.size ", undefined(), indexLine("list.size ", "size ", unexpected("s"))},
    {"TwoByteCharacterWhole", "list.\xc3\xa9", undefined(),
     indexLine("list.\xc3\xa9", "\xc3\xa9", unexpected("\xc3\xa9"))},
    {"ThreeByteCharacterWhole", "list.1\xe2\x82\xac", undefined(),
     indexLine("list.1\xe2\x82\xac", "1\xe2\x82\xac", unexpected("\xe2\x82\xac"))},
    {"FourByteCharacterWhole", "list.\xf0\x9f\x98\x80", undefined(),
     indexLine("list.\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", unexpected("\xf0\x9f\x98\x80"))},
    {"InvalidByte", "list.\xff", undefined(), indexLine("list.\xff", "\xff", unexpected("\\xFF"))},
    {"Latin1Byte", "list.\xe9t", undefined(), indexLine("list.\xe9t", "\xe9t", unexpected("\\xE9"))},
    {"TruncatedCharacter", "list.\xc3", undefined(), indexLine("list.\xc3", "\xc3", unexpected("\\xC3"))},
    {"TruncatedCharacterBeforeDot", "list.\xc3.\xa9", undefined(),
     indexLine("list.\xc3.\xa9", "\xc3", unexpected("\\xC3"))},
    {"EncodedSurrogate", "list.\xed\xa0\x80", undefined(),
     indexLine("list.\xed\xa0\x80", "\xed\xa0\x80", unexpected("\\xED"))},
    {"OverlongEncoding", "list.\xc0\xaf", undefined(), indexLine("list.\xc0\xaf", "\xc0\xaf", unexpected("\\xC0"))},
    {"LineFeed", "list.\n", undefined(), indexLine("list.\n", "\n", unexpected("\\n"))},
    {"LineFeedAfterDigit", "list.1\n", undefined(), indexLine("list.1\n", "1\n", unexpected("\\n"))},
    {"FormatDirectivesPrintedLiterally", "list.%s%n%x", undefined(),
     indexLine("list.%s%n%x", "%s%n%x", unexpected("%"))},
    {"FormatDirectivesInRangeLine", "%n.5", undefined(), rangeLine("%n.5", "5", 1)},
    {"MissingKey", "missing", undefined(), ""},
    {"BelowMissingKey", "missing.x", undefined(), ""},
    {"KeysAreCaseSensitive", "List.0", undefined(), ""},
    {"BelowAnInt", "n.x", undefined(), ""},
    {"BelowAnElement", "list.0.x", undefined(), ""},
    {"SizeBelowAnElement", "list.0.size", undefined(), ""},
    {"BelowAString", "s.0", undefined(), ""},
    {"BelowNull", "nothing.x", undefined(), ""},
    {"EmptyKeyOfAnObject", "obj.", undefined(), ""},
    {"LeadingDot", ".list", undefined(), ""},
    {"SingleDot", ".", undefined(), ""},
    {"KeyWithADotUnreachable", "a.b", undefined(), ""},
    {"PrintfInMissingKey", "%s%n%s", undefined(), ""},
};

class JsonPathRead : public JsonTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(JsonPathRead, GivesTheValueAndTheConsoleLine) {
    const PathCase& c = GetParam();
    const int handle = document(kDocument);
    EXPECT_EQ(getInt(handle, c.path), c.expected);

    // Taking the lines also empties the console, which lets the write below be checked for its own
    // single line.
    const std::vector<host::ConsoleLine> lines = console.take();
    if (c.line.empty()) {
        // Silent rows stop here, because some of their paths are writable: setting "n" or
        // "missing" would succeed and change the document. The write table covers those cases.
        EXPECT_TRUE(lines.empty()) << describeConsole(console);
        return;
    }
    // An assertion that ends the test, since the next checks index the first line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, c.line);
    // Comparing the format apart from the text shows that the path was passed as an argument and
    // never became part of the format, which matters for "%n.5".
    EXPECT_TRUE(lines[0].format == kIndexFormat || lines[0].format == kRangeFormat) << lines[0].format;

    // Writers resolve the same way and leave the document as it was.
    EXPECT_EQ(setInt(handle, c.path, 99).pushed, std::vector<Value>{undefined()});
    // The writer must print exactly the line the reader printed, once.
    EXPECT_EQ(takeConsole(), std::vector<std::string>{c.line});
    // A write that had appended an element would make this 4, and one that had landed on index 0
    // would turn the 10 below into 99.
    EXPECT_EQ(getInt(handle, "list.size"), integer(3));
    EXPECT_EQ(getInt(handle, "list.0"), integer(10));
}

// GoogleTest accepts only unique names of letters, digits and underscores here, which limits what
// the name column may hold.
INSTANTIATE_TEST_SUITE_P(Paths, JsonPathRead, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

class JsonPathTest : public JsonTest {};

// Segments past the walk's byte loop (limits::kInlineSegmentBytes) are
// scanned sixteen bytes a step: a key of every length up to three steps
// past it, followed by keys of every length, ends where its dot is, and a
// long index reads as its digits.
TEST_F(JsonPathTest, LongSegmentsEndAtTheirDot) {
    // Covers three whole sixteen-byte steps past the inline limit, plus one byte that starts a
    // fourth.
    const int longest = int(json::limits::kInlineSegmentBytes) + 3 * 16 + 1;
    // Letters repeat after twenty, so a shorter key is a prefix of each longer one with the same
    // first letter. A scan that ends one byte off therefore lands on a neighbouring key or on
    // none, and the value differs.
    auto key = [](int length, char first) {
        std::string k;
        for (int i = 0; i < length; ++i) k += char(first + i % 20);
        return k;
    };
    std::string body = "{\"list\":[10,20,30]";
    for (int n = 1; n <= longest; ++n) {
        body += ",\"" + key(n, 'a') + "\":{";
        // The value encodes both lengths: n = 3 and m = 8 give 3008. Inner lengths run 1, 8, 15
        // and so on, and only the first goes without a comma.
        for (int m = 1; m <= longest; m += 7) body += (m > 1 ? ",\"" : "\"") + key(m, 'A') + "\":" + std::to_string(n * 1000 + m);
        body += "}";
    }
    body += "}";
    const int handle = document(body);
    int wrong = 0;
    for (int n = 1; n <= longest; ++n) {
        for (int m = 1; m <= longest; m += 7) {
            // The counter moves only on a mismatch, so the first five are reported and the rest
            // are left out of the output.
            if (getInt(handle, key(n, 'a') + "." + key(m, 'A')) != integer(n * 1000 + m) && wrong++ < 5) {
                ADD_FAILURE() << "keys of " << n << " and " << m << " bytes";
            }
        }
        // With the 2 appended, the segment is n + 1 bytes long and still means index 2. Adding
        // ".x" puts a dot after the digits and steps below an int, which gives undefined without a
        // console line.
        const std::string zeros(std::size_t(n), '0');
        EXPECT_EQ(getInt(handle, "list." + zeros + "2"), integer(30)) << n << " zeros";
        EXPECT_EQ(getInt(handle, "list." + zeros + "2.x"), undefined()) << n << " zeros";
    }
    EXPECT_EQ(takeConsole(), std::vector<std::string>{});
    // The x is the last byte of the long segment, so it is found only if the scan reaches the end.
    // The line must quote that segment without the ".y" behind it.
    const std::string bad = std::string(std::size_t(longest), '0') + "x";
    EXPECT_EQ(getInt(handle, "list." + bad + ".y"), undefined());
    EXPECT_EQ(takeConsole(), std::vector<std::string>{indexLine("list." + bad + ".y", bad, unexpected("x"))});
}

TEST_F(JsonPathTest, OtherReadersResolveAlike) {
    const int handle = document(kDocument);
    EXPECT_EQ(getFloat(handle, "list.size"), integer(3));  // the count stays an int
    EXPECT_EQ(getString(handle, "list.size"), undefined());
    EXPECT_EQ(getString(handle, "s"), text("str"));
    EXPECT_EQ(getString(handle, "list.-1"), undefined());
    EXPECT_EQ(getFloat(handle, "list.x"), undefined());
    // Just the two bad indexes print, in call order; asking for a count as a string fails
    // silently.
    EXPECT_EQ(takeConsole(), (std::vector<std::string>{rangeLine("list.-1", "-1", 3),
                                                        indexLine("list.x", "x", unexpected("x"))}));
}

TEST_F(JsonPathTest, NullPathTextIsTheEmptyPath) {
    const int handle = document("\"root\"");
    EXPECT_EQ(call("jsonGetString", {Value::integer(handle), Value::nullText()}).result(), text("root"));
    // Writing to the empty path replaces the root even when the type changes, here from a string
    // to an int. A successful write pushes nothing back to the script.
    EXPECT_TRUE(call("jsonSetInt", {Value::integer(handle), Value::nullText(), Value::integer(4)}).nothingPushed());
    EXPECT_EQ(getInt(handle, ""), integer(4));
}

TEST_F(JsonPathTest, RootArrayAndScalarRoots) {
    const int array = document("[[1,2],[3]]");
    EXPECT_EQ(getInt(array, "size"), integer(2));
    EXPECT_EQ(getInt(array, "1.0"), integer(3));
    EXPECT_EQ(getInt(array, "2"), undefined());
    // Takes the range line away, so that the check at the end of the test sees only what the
    // scalar root printed.
    EXPECT_EQ(takeConsole(), std::vector<std::string>{rangeLine("2", "2", 2)});

    // Below a scalar, "size" and "0" have no special meaning and fail as silently as any other
    // key.
    const int scalar = document("42");
    EXPECT_EQ(getInt(scalar, ""), integer(42));
    EXPECT_EQ(getInt(scalar, "x"), undefined());
    EXPECT_EQ(getInt(scalar, "size"), undefined());
    EXPECT_EQ(getInt(scalar, "0"), undefined());
    EXPECT_TRUE(console.lines().empty()) << describeConsole(console);
}

// Writers: a missing key is added with a null, a null on the way becomes an
// empty object, anything else on the way stops the write.
struct WriteCase {
    const char* name;
    const char* body;
    const char* path;
    // True means the setter pushes nothing, false that it pushes undefined.
    bool written;
    // Empty for the rows on a bool and a float, which jsonGetInt cannot read back; those rows
    // check only the refusal and the silence.
    std::vector<std::pair<const char*, Value>> after;  // jsonGetInt reads afterwards
};

std::ostream& operator<<(std::ostream& out, const WriteCase& c) { return out << c.name; }

// The value written is -3, which occurs in none of the bodies. For "a.b.c" on an empty object, "a"
// is added as a null, becomes an object to take "b", the same happens to "b", and "c" ends up
// holding -3. An array's "size" is computed, so writing it is refused, while an object's "size" is
// a plain member.
const WriteCase kWrites[] = {
    {"MissingKeyAdded", R"({"n":5})", "missing", true, {{"missing", integer(-3)}, {"n", integer(5)}}},
    {"NestedKeysCreated", "{}", "a.b.c", true, {{"a.b.c", integer(-3)}, {"a.b", undefined()}, {"a", undefined()}}},
    {"NullRootBecomesObject", "null", "a.b", true, {{"a.b", integer(-3)}, {"", undefined()}}},
    {"NullMemberBecomesObject", R"({"nothing":null})", "nothing.x.y", true, {{"nothing.x.y", integer(-3)}}},
    {"KeyAddedToExistingObject", R"({"o":{"size":7}})", "o.k", true, {{"o.k", integer(-3)}, {"o.size", integer(7)}}},
    {"SizeOfObjectIsWritable", R"({"o":{"size":7}})", "o.size", true, {{"o.size", integer(-3)}}},
    {"SizeOfNewObjectIsAKey", "{}", "m.size", true, {{"m.size", integer(-3)}}},
    {"EmptyKeysCreated", "{}", ".", true, {{".", integer(-3)}}},
    {"EmptyKeyInsideObject", R"({"o":{}})", "o.", true, {{"o.", integer(-3)}}},
    {"ElementReplaced", "[1,[2,3]]", "1.0", true, {{"1.0", integer(-3)}, {"1.1", integer(3)}, {"0", integer(1)}}},
    {"KeyAddedInsideElement", R"([{"a":1}])", "0.b", true, {{"0.b", integer(-3)}, {"0.a", integer(1)}}},
    {"BelowInt", R"({"n":5})", "n.x", false, {{"n", integer(5)}}},
    {"BelowString", R"({"s":"7"})", "s.x", false, {{"s", integer(7)}}},
    {"BelowTrue", R"({"t":true})", "t.x", false, {}},
    {"BelowFloat", R"({"f":1.5})", "f.x", false, {}},
    {"BelowElement", "[5]", "0.x", false, {{"0", integer(5)}, {"size", integer(1)}}},
    {"BelowScalarRoot", "42", "x", false, {{"", integer(42)}}},
    {"SizeOfArray", R"({"l":[1]})", "l.size", false, {{"l.size", integer(1)}, {"l.0", integer(1)}}},
};

class JsonPathWrite : public JsonTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(JsonPathWrite, CreatesOrStops) {
    const WriteCase& c = GetParam();
    const int handle = document(c.body);
    const CallResult r = setInt(handle, c.path, -3);
    if (c.written) {
        EXPECT_TRUE(r.nothingPushed()) << r.result();
    } else {
        EXPECT_EQ(r.pushed, std::vector<Value>{undefined()});
    }
    for (const auto& [path, expected] : c.after) EXPECT_EQ(getInt(handle, path), expected) << '"' << path << '"';
    // A refused write is silent too, because none of these paths holds a bad array index.
    EXPECT_TRUE(console.lines().empty()) << describeConsole(console);
}

INSTANTIATE_TEST_SUITE_P(Paths, JsonPathWrite, ::testing::ValuesIn(kWrites),
                         [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// Keys come from the host's path text, which dies with the call.
TEST_F(JsonPathTest, AddedKeysAreTheDocumentsOwnCopies) {
    const int handle = document("{}");
    const std::string longKey(40, 'k');
    ASSERT_TRUE(setInt(handle, "short", 1).nothingPushed());
    ASSERT_TRUE(setInt(handle, longKey + "." + longKey, 2).nothingPushed());
    // By now the temporary path strings of both writes are destroyed, so a key that still pointed
    // into them would no longer match.
    frame();
    EXPECT_EQ(getInt(handle, "short"), integer(1));
    EXPECT_EQ(getInt(handle, longKey + "." + longKey), integer(2));
}

// Objects past a few members are looked up through an index that every
// added key must keep right, through growth and rebuilds, whether the object
// was parsed small, right at the size where indexing starts
// (limits::kScannedMembers) and one past it, or large.
class JsonPathGrowingObject : public JsonTest, public ::testing::WithParamInterface<int> {};

// The set drops sizes that coincide, for instance when the scan limit is itself 3. A repeated size
// would produce two tests with the same name, which GoogleTest rejects.
std::vector<int> parsedMembers() {
    const int scanned = int(json::limits::kScannedMembers);
    const std::set<int> sizes = {0, 3, scanned, scanned + 1, 2 * scanned + 8};
    return std::vector<int>(sizes.begin(), sizes.end());
}

TEST_P(JsonPathGrowingObject, KeepsEveryKeyReachable) {
    const int parsed = GetParam();
    // Must stay above the largest parsed size, or the loop that adds keys does nothing.
    constexpr int kTotal = 300;
    std::string body = "{";
    for (int i = 0; i < parsed; ++i) body += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    const int handle = document(body + "}");
    if (parsed > 0) {
        ASSERT_EQ(getInt(handle, "k0"), integer(0));  // a large object builds its index here
    }

    // Each round adds one key, then looks up an older one and an absent one: after k101 it reads
    // k50. Reading between the additions ties a broken index to the step that broke it.
    for (int i = parsed; i < kTotal; ++i) {
        ASSERT_TRUE(setInt(handle, "k" + std::to_string(i), i).nothingPushed());
        ASSERT_EQ(getInt(handle, "k" + std::to_string(i / 2)), integer(i / 2)) << "after adding k" << i;
        ASSERT_EQ(getInt(handle, "absent" + std::to_string(i)), undefined());
    }
    for (int i = 0; i < kTotal; ++i) EXPECT_EQ(getInt(handle, "k" + std::to_string(i)), integer(i)) << i;
    // Overwrites find the existing member instead of adding another.
    for (int i = 0; i < kTotal; i += 7) ASSERT_TRUE(setInt(handle, "k" + std::to_string(i), -i).nothingPushed());
    // Multiples of seven were negated, so k14 must read -14 and k15 still 15.
    for (int i = 0; i < kTotal; ++i) {
        EXPECT_EQ(getInt(handle, "k" + std::to_string(i)), integer(i % 7 ? i : -i)) << i;
    }
    // Replaces the grown object as a whole, members and index together, with a string.
    EXPECT_TRUE(setString(handle, "", "gone").nothingPushed());
    EXPECT_EQ(getString(handle, ""), text("gone"));
}

INSTANTIATE_TEST_SUITE_P(ParsedMembers, JsonPathGrowingObject, ::testing::ValuesIn(parsedMembers()),
                         [](const ::testing::TestParamInfo<int>& info) { return "members" + std::to_string(info.param); });

TEST_F(JsonPathTest, DeepPathCreationReadsBackAndReleases) {
    constexpr int kDepth = 10000;
    std::string path = "a";
    // Starts at 1 because the path already holds its first segment, which makes 10000 segments in
    // all.
    for (int i = 1; i < kDepth; ++i) path += ".a";
    const int handle = document("{}");
    ASSERT_TRUE(setString(handle, path, "bottom").nothingPushed());
    EXPECT_EQ(getString(handle, path), text("bottom"));
    // Cutting the last two characters removes the final ".a" and leaves the path of the parent.
    EXPECT_EQ(getString(handle, path.substr(0, path.size() - 2)), undefined());  // an object
    // Overwriting the first level discards the whole chain below it while the document stays in
    // use.
    ASSERT_TRUE(setString(handle, "a", "top").nothingPushed());
    EXPECT_EQ(getString(handle, "a"), text("top"));
    EXPECT_EQ(getString(handle, "a.a"), undefined());
    EXPECT_EQ(setString(handle, path, "below a string").pushed, std::vector<Value>{undefined()});
    // Swaps only the first letter, which builds a second deep chain under "b", so the release that
    // follows has a deep tree to free.
    ASSERT_TRUE(setString(handle, "b" + path.substr(1), "again").nothingPushed());
    EXPECT_EQ(release(handle).result(), undefined());
    // A released handle reads as undefined.
    EXPECT_EQ(getString(handle, path), undefined());
}

}  // namespace
