// The five script accessors: typing, narrowing, number texts, writes, bad
// handles, and what repeated writes cost.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "json_test_support.h"

namespace {

// Parses small JSON texts into handles, calls the script functions on a handle and a dotted path,
// and compares the values pushed back, the arguments read and the console output with what is
// expected. Tables of cases drive the parameterized tests, while plain tests follow sequences of
// writes and reads on one document. The JsonTest fixture is shared by all of them and supplies
// document(), the get and set helpers, the console and the call trace. A handle must come from
// document() before an accessor can find anything, except where a bad handle is the point. The
// last test measures the heap around many writes instead of looking at values.
const char* const kDocument =
    R"({"n":5,"big":4294967297,"f":2.5,"s":"42","t":"4.5","w":" 42","list":[1,2,3],"e":[],"o":{"k":1},)"
    R"("u":9223372036854775808,"flag":true,"nothing":null,"empty":""})";

struct Read {
    const char* function;
    const char* path;
    Value expected;
};

// gtest prints a failing parameter through this operator; without it the report would show the
// struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const Read& c) { return out << c.function << ' ' << c.path; }

// Typing is strict for stored numbers but not for strings: the integer n is undefined to
// jsonGetFloat, while the string s reads as 42 and as 42.0. big is 2^32 + 1, so its low 32 bits
// give 1, and u is 2^63, one past the signed 64-bit range, which neither number reader accepts. A
// size comes back as an integer even from jsonGetFloat, and as undefined from jsonGetString.
const Read kReads[] = {
    {"jsonGetInt", "n", integer(5)},
    {"jsonGetInt", "big", integer(1)},
    {"jsonGetInt", "s", integer(42)},
    {"jsonGetInt", "f", undefined()},
    {"jsonGetInt", "t", undefined()},
    {"jsonGetInt", "w", undefined()},
    {"jsonGetInt", "u", undefined()},
    {"jsonGetInt", "flag", undefined()},
    {"jsonGetInt", "nothing", undefined()},
    {"jsonGetInt", "o", undefined()},
    {"jsonGetInt", "list", undefined()},
    {"jsonGetInt", "empty", undefined()},
    {"jsonGetInt", "missing", undefined()},
    {"jsonGetInt", "list.size", integer(3)},
    {"jsonGetInt", "e.size", integer(0)},
    {"jsonGetFloat", "f", real(2.5f)},
    {"jsonGetFloat", "s", real(42.0f)},
    {"jsonGetFloat", "t", real(4.5f)},
    {"jsonGetFloat", "n", undefined()},
    {"jsonGetFloat", "big", undefined()},
    {"jsonGetFloat", "w", undefined()},
    {"jsonGetFloat", "u", undefined()},
    {"jsonGetFloat", "flag", undefined()},
    {"jsonGetFloat", "nothing", undefined()},
    {"jsonGetFloat", "empty", undefined()},
    {"jsonGetFloat", "o", undefined()},
    {"jsonGetFloat", "list.size", integer(3)},
    {"jsonGetFloat", "e.size", integer(0)},
    {"jsonGetString", "s", text("42")},
    {"jsonGetString", "w", text(" 42")},
    {"jsonGetString", "empty", text("")},
    {"jsonGetString", "n", undefined()},
    {"jsonGetString", "f", undefined()},
    {"jsonGetString", "u", undefined()},
    {"jsonGetString", "flag", undefined()},
    {"jsonGetString", "nothing", undefined()},
    {"jsonGetString", "o", undefined()},
    {"jsonGetString", "list", undefined()},
    {"jsonGetString", "list.size", undefined()},
    {"jsonGetString", "e.size", undefined()},
};

// JsonTest serves as the test base here, so only WithParamInterface is added; TestWithParam would
// bring in a second ::testing::Test.
class JsonAccessorRead : public JsonTest, public ::testing::WithParamInterface<Read> {};

// Comparing the whole pushed list with a one-element vector checks the number of results as well
// as the value, so a reader that pushes nothing or pushes twice fails. The repeated read catches a
// conversion that alters the stored value, such as "42" being replaced by a number on its first
// read.
TEST_P(JsonAccessorRead, LeavesOneValueAndChangesNothing) {
    const Read& c = GetParam();
    const int handle = document(kDocument);
    const CallResult r = get(c.function, handle, c.path);
    EXPECT_EQ(r.pushed, std::vector<Value>{c.expected});
    EXPECT_TRUE(console.lines().empty()) << describeConsole(console);
    EXPECT_EQ(get(c.function, handle, c.path).result(), c.expected) << "a second read differs";
}

INSTANTIATE_TEST_SUITE_P(ExampleDocument, JsonAccessorRead, ::testing::ValuesIn(kReads),
                         [](const ::testing::TestParamInfo<Read>& info) {
                             // Skipping four characters drops the json prefix, so jsonGetInt with
                             // path n starts with GetInt_. gtest allows only letters, digits and
                             // underscores in a name, which rules out the dot in list.size, and it
                             // refuses duplicates, so a function and path pair may appear only
                             // once in kReads.
                             return std::string(info.param.function + 4) + "_" + testName(info.param.path);
                         });

// Values taken directly: integers keep their low 32 bits, floats round to
// the nearest float.
struct Narrowing {
    const char* name;
    // Spliced unquoted into an array, so it must be a valid JSON number; a fraction or an exponent
    // is what makes it a float rather than an integer.
    const char* literal;
    // The kind of this value also selects the accessor, so a wrong kind here calls the wrong
    // function.
    Value expected;  // from jsonGetInt for integers, jsonGetFloat for floats
};

std::ostream& operator<<(std::ostream& out, const Narrowing& c) { return out << c.name; }

// The smallest int is written as -2147483647 - 1 because 2147483648 does not fit an int before the
// minus applies. Worked cases: -2147483649 plus 2^32 is 2147483647, which is what its low 32 bits
// hold. 16777217 lies midway between the floats 16777216 and 16777218 and goes to the one with the
// even significand, 16777216; 16777219 is midway too and goes up to 16777220 by the same rule.
const Narrowing kNarrowing[] = {
    {"TwoPow31", "2147483648", integer(-2147483647 - 1)},
    {"BelowIntMin", "-2147483649", integer(2147483647)},
    {"TwoPow32", "4294967296", integer(0)},
    {"TwoPow32MinusOne", "4294967295", integer(-1)},
    {"IntMax", "2147483647", integer(2147483647)},
    {"IntMin", "-2147483648", integer(-2147483647 - 1)},
    {"MinusOne", "-1", integer(-1)},
    {"Int64Max", "9223372036854775807", integer(-1)},
    {"Int64Min", "-9223372036854775808", integer(0)},
    {"HighBitsOnly", "1311768464867721216", integer(0)},  // 0x1234567800000000
    {"FloatOverflowIsInfinity", "1e39", real(INFINITY)},
    {"FloatNegativeOverflow", "-1e39", real(-INFINITY)},
    {"FloatUnderflowIsZero", "1e-46", real(0.0f)},
    {"FloatUnderflowKeepsSign", "-1e-46", real(-0.0f)},
    {"FloatSubnormal", "1e-40", real(0x1.16c2p-133f)},
    {"FloatTieToEven", "16777217.0", real(16777216.0f)},
    {"FloatRoundsUp", "16777219.0", real(16777220.0f)},
    {"FloatLargest", "3.4028235e38", real(0x1.fffffep127f)},
    {"FloatTieAboveLargestIsInfinity", "340282356779733661637539395458142568448.0", real(INFINITY)},
    {"FloatTieBelowSmallestIsZero",
     "7.00649232162408535461864791644958065640130970938257885878534141944895541342930300743319094181060791015625e-46",
     real(0.0f)},
    {"FloatAboveTieBelowSmallest", "7.006492321624087e-46", real(0x1p-149f)},
    // Two roundings: just below the midpoint of two floats, the decimal reads
    // as the double on that midpoint, which rounds to the even float, the
    // farther one (as a string it reads 0x1.000002p0f, RoundsDirectlyToFloat).
    {"FloatRoundsThroughTheDouble", "1.00000017881393432617187499999", real(0x1.000004p0f)},
};

class JsonAccessorNarrowing : public JsonTest, public ::testing::WithParamInterface<Narrowing> {};

// The literal becomes the only element of an array, so path 0 reaches it whatever its type.
TEST_P(JsonAccessorNarrowing, OfTheStoredNumber) {
    const Narrowing& c = GetParam();
    const int handle = document(std::string("[") + c.literal + "]");
    // Any expected kind other than Int goes to jsonGetFloat, so a case expecting undefined from
    // jsonGetInt cannot be expressed in this table.
    const char* function = c.expected.is(Value::Kind::Int) ? "jsonGetInt" : "jsonGetFloat";
    EXPECT_EQ(get(function, handle, "0").result(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Values, JsonAccessorNarrowing, ::testing::ValuesIn(kNarrowing),
                         [](const ::testing::TestParamInfo<Narrowing>& info) { return std::string(info.param.name); });

// Number texts inside strings. The JSON column is the string literal as it
// appears in the body, so it can hold a NUL.
struct NumberText {
    const char* name;
    const char* json;
    Value asInt;
    Value asFloat;
};

std::ostream& operator<<(std::ostream& out, const NumberText& c) { return out << c.name; }

// Texts are held to the range of the target type, unlike stored numbers. "2147483648" is undefined
// as an int, where the number 2147483648 wraps to the smallest int; "1e39" is undefined as a
// float, where the number gives infinity. Underflow is still accepted and gives a zero.
// "2147483647" reads as 2147483648.0 because floats just below 2^31 are 128 apart.
const NumberText kNumberTexts[] = {
    {"Digits", R"("1")", integer(1), real(1.0f)},
    {"PlusSign", R"("+7")", integer(7), real(7.0f)},
    {"LeadingZeros", R"("007")", integer(7), real(7.0f)},
    {"MinusZero", R"("-0")", integer(0), real(-0.0f)},
    {"IntMin", R"("-2147483648")", integer(-2147483647 - 1), real(-2147483648.0f)},
    {"IntMax", R"("2147483647")", integer(2147483647), real(2147483648.0f)},
    {"AboveIntMax", R"("2147483648")", undefined(), real(2147483648.0f)},
    {"BelowIntMin", R"("-2147483649")", undefined(), real(-2147483648.0f)},
    {"ManyDigits", R"("99999999999999999999")", undefined(), real(1e20f)},
    {"PastThirtyTwoBits", R"("4294967298")", undefined(), real(4294967296.0f)},
    {"Fraction", R"("-1.5")", undefined(), real(-1.5f)},
    {"Exponent", R"("1e5")", undefined(), real(100000.0f)},
    {"FractionAndExponent", R"("1.5E-3")", undefined(), real(0x1.89374cp-10f)},
    {"PlusSignedFloat", R"("+2.25")", undefined(), real(2.25f)},
    {"ExponentSigns", R"("25e+1")", undefined(), real(250.0f)},
    {"LargestFloat", R"("3.4028235e38")", undefined(), real(0x1.fffffep127f)},
    {"RoundsToInfinity", R"("3.4028236e38")", undefined(), undefined()},
    {"TooLarge", R"("1e39")", undefined(), undefined()},
    {"TooLargeNegative", R"("-1e39")", undefined(), undefined()},
    {"Subnormal", R"("1e-40")", undefined(), real(0x1.16c2p-133f)},
    {"BelowSmallestFloat", R"("1e-50")", undefined(), real(0.0f)},
    {"BelowSmallestDouble", R"("-1e-400")", undefined(), real(-0.0f)},
    // A text rounds straight to float, not through a double as a number does.
    {"RoundsDirectlyToFloat", R"("1.00000017881393432617187499999")", undefined(), real(0x1.000002p0f)},
    {"Empty", R"("")", undefined(), undefined()},
    {"SignAlone", R"("-")", undefined(), undefined()},
    {"PlusAlone", R"("+")", undefined(), undefined()},
    {"DoubleSign", R"("--1")", undefined(), undefined()},
    {"PlusMinus", R"("+-1")", undefined(), undefined()},
    {"LeadingBlank", R"(" 1")", undefined(), undefined()},
    {"TrailingBlank", R"("1 ")", undefined(), undefined()},
    {"TrailingLineFeed", R"("1\n")", undefined(), undefined()},
    {"PointFirst", R"(".5")", undefined(), undefined()},
    {"PointLast", R"("5.")", undefined(), undefined()},
    {"ExponentWithoutDigits", R"("1e")", undefined(), undefined()},
    {"ExponentSignOnly", R"("1e+")", undefined(), undefined()},
    {"TwoPoints", R"("1.5.2")", undefined(), undefined()},
    {"Comma", R"("1,5")", undefined(), undefined()},
    {"Hex", R"("0x10")", undefined(), undefined()},
    {"Inf", R"("inf")", undefined(), undefined()},
    {"Infinity", R"("Infinity")", undefined(), undefined()},
    {"NaN", R"("nan")", undefined(), undefined()},
    {"Letters", R"("1a")", undefined(), undefined()},
    {"ArabicIndicDigit", R"("\u0661")", undefined(), undefined()},
    {"NulInside", R"("1\u00002")", undefined(), undefined()},
    {"NulAtEnd", R"("7\u0000")", undefined(), undefined()},
};

class JsonAccessorNumberText : public JsonTest, public ::testing::WithParamInterface<NumberText> {};

// Both readers run on the same handle, so the int read, whether it converts or not, must leave the
// text intact for the float read. A rejected text gives undefined without any console message.
TEST_P(JsonAccessorNumberText, ConvertsOrIsRejected) {
    const NumberText& c = GetParam();
    const int handle = document(std::string("[") + c.json + "]");
    EXPECT_EQ(getInt(handle, "0"), c.asInt);
    EXPECT_EQ(getFloat(handle, "0"), c.asFloat);
    EXPECT_TRUE(console.lines().empty()) << describeConsole(console);
}

INSTANTIATE_TEST_SUITE_P(Strings, JsonAccessorNumberText, ::testing::ValuesIn(kNumberTexts),
                         [](const ::testing::TestParamInfo<NumberText>& info) { return std::string(info.param.name); });

class JsonAccessorTest : public JsonTest {};

// The second element decodes to 12, NUL, 34. As a string the script gets 12, yet jsonGetInt judges
// the whole text and rejects it, so the two readers can disagree about the same element.
TEST_F(JsonAccessorTest, StringWithNulReachesTheScriptUpToIt) {
    const int handle = document(R"(["ab\u0000cd", "12\u000034"])");
    EXPECT_EQ(getString(handle, "0"), text("ab"));
    EXPECT_EQ(getString(handle, "1"), text("12"));
    EXPECT_EQ(getInt(handle, "1"), undefined());
}

// A stored int is typed like a parsed one, so the float and string readers refuse it even where
// the member held a float before.
TEST_F(JsonAccessorTest, SetIntStoresTheIntAndReadersTypeIt) {
    const int handle = document(kDocument);
    EXPECT_TRUE(setInt(handle, "n", -1).nothingPushed());
    EXPECT_EQ(getInt(handle, "n"), integer(-1));
    EXPECT_EQ(getFloat(handle, "n"), undefined());
    EXPECT_EQ(getString(handle, "n"), undefined());

    EXPECT_TRUE(setInt(handle, "f", -2147483647 - 1).nothingPushed());  // a float member becomes an int
    EXPECT_EQ(getInt(handle, "f"), integer(-2147483647 - 1));
    EXPECT_EQ(getFloat(handle, "f"), undefined());
    // The write to f must not have disturbed the earlier write to its neighbour.
    EXPECT_EQ(getInt(handle, "n"), integer(-1));
}

// Runs the three readers twice, with frame() called after the write and after each pass, so
// neither the order of reads nor those calls may change the stored text or its conversions.
TEST_F(JsonAccessorTest, SetStringTextReadsBackThroughAllThreeReaders) {
    const int handle = document(kDocument);
    EXPECT_TRUE(setString(handle, "n", "7").nothingPushed());
    frame();
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(getInt(handle, "n"), integer(7));
        EXPECT_EQ(getFloat(handle, "n"), real(7.0f));
        EXPECT_EQ(getString(handle, "n"), text("7"));
        frame();
    }
}

// Once the object is gone, paths that led into it are undefined, including the deeper
// inner.x.size, while the sibling after keeps its value.
TEST_F(JsonAccessorTest, SetStringReplacesAWholeObject) {
    const int handle = document(R"({"o":{"k":1,"inner":{"x":[1,2]}},"after":2})");
    EXPECT_TRUE(setString(handle, "o", "flat").nothingPushed());
    EXPECT_EQ(getString(handle, "o"), text("flat"));
    EXPECT_EQ(getInt(handle, "o.k"), undefined());
    EXPECT_EQ(getInt(handle, "o.inner.x.size"), undefined());
    EXPECT_EQ(getInt(handle, "after"), integer(2));
}

// An empty path names the root itself. After the first write the root is a string, so n no longer
// exists, and the same handle still accepts a second replacement by an int.
TEST_F(JsonAccessorTest, EmptyPathReplacesTheRoot) {
    const int handle = document(kDocument);
    EXPECT_TRUE(setString(handle, "", "whole").nothingPushed());
    EXPECT_EQ(getString(handle, ""), text("whole"));
    EXPECT_EQ(getInt(handle, "n"), undefined());
    EXPECT_TRUE(setInt(handle, "", 12).nothingPushed());
    EXPECT_EQ(getInt(handle, ""), integer(12));
}

TEST_F(JsonAccessorTest, ElementWritesKeepTheArray) {
    const int handle = document(kDocument);
    EXPECT_TRUE(setInt(handle, "list.1", 20).nothingPushed());
    EXPECT_TRUE(setString(handle, "list.2", "thirty").nothingPushed());
    EXPECT_EQ(getInt(handle, "list.0"), integer(1));
    EXPECT_EQ(getInt(handle, "list.1"), integer(20));
    EXPECT_EQ(getString(handle, "list.2"), text("thirty"));

    // Index 3 is one past the last element: the write is refused with undefined and a message, and
    // the array is not extended.
    EXPECT_EQ(setInt(handle, "list.3", 4).pushed, std::vector<Value>{undefined()});
    EXPECT_EQ(takeConsole(),
              std::vector<std::string>{"Error getting json for path=list.3, position=3 exception=Array index out of "
                                       "range. Allowed range: 0 to 3\n"});
    // size can be read but not written. This refusal is silent, unlike the range error above, as
    // the empty console at the end confirms.
    EXPECT_EQ(setString(handle, "list.size", "x").pushed, std::vector<Value>{undefined()});
    EXPECT_EQ(getInt(handle, "list.size"), integer(3));
    EXPECT_EQ(getInt(handle, "list.1"), integer(20));
    EXPECT_TRUE(console.lines().empty()) << describeConsole(console);
}

TEST_F(JsonAccessorTest, SetStringCopiesTheHostText) {
    const int handle = document("{}");
    // The member does not exist yet, so the write creates it. The key null is an ordinary name;
    // the null is in the text argument, which is stored as an empty string.
    EXPECT_TRUE(call("jsonSetString", {Value::integer(handle), Value::text("null"), Value::nullText()})
                    .nothingPushed());
    EXPECT_EQ(getString(handle, "null"), text(""));
    // The host hands the text only up to its NUL.
    EXPECT_TRUE(setString(handle, "nul", std::string("ab\0cd", 5)).nothingPushed());
    // The explicit length of 5 keeps the NUL and the cd after it in the argument; without it the
    // std::string would already end at ab, and the test would prove nothing.
    EXPECT_EQ(getString(handle, "nul"), text("ab"));
}

// The value argument is read after the path, whether or not the path led anywhere.
TEST_F(JsonAccessorTest, WritersReadHandlePathThenValue) {
    const int handle = document(kDocument);
    // The three paths are an existing member, an index past the end, and a step into a value that
    // is no container. The writes add up over the loop: by the time n.x is tried, n holds the
    // string "v".
    for (const char* path : {"n", "list.3", "n.x"}) {
        SCOPED_TRACE(path);
        const CallResult r = setInt(handle, path, 1);
        // An ASSERT rather than an EXPECT, because the lines below index the list and would run
        // past its end if a read were lacking.
        ASSERT_EQ(r.reads.size(), 3u);
        EXPECT_EQ(r.reads[0].getter, Getter::Int);
        EXPECT_EQ(r.reads[0].index, 0u);
        EXPECT_EQ(r.reads[1].getter, Getter::String);
        EXPECT_EQ(r.reads[1].index, 1u);
        EXPECT_EQ(r.reads[2].getter, Getter::Int);
        EXPECT_EQ(r.reads[2].index, 2u);
        const CallResult s = setString(handle, path, "v");
        ASSERT_EQ(s.reads.size(), 3u);
        EXPECT_EQ(s.reads[2].getter, Getter::String);
        EXPECT_EQ(s.reads[2].index, 2u);
    }
    // The refused list.3 writes log a range error; the text is checked elsewhere, so it is just
    // removed here.
    console.take();
}

// Strings live inside the value up to a small length and outside it beyond;
// both, parsed or written, must read back whole.
class JsonAccessorStringLength : public JsonTest, public ::testing::WithParamInterface<std::size_t> {};

// Uses the same text as a parsed value, a parsed key and a written value, then overwrites the
// parsed value with one byte more. With 13 bytes, for example, p goes from 13 to 14, so a
// replacement can also cross a length limit.
TEST_P(JsonAccessorStringLength, ReadsBackParsedAndWritten) {
    std::string s;
    for (std::size_t i = 0; i < GetParam(); ++i) s += static_cast<char>('a' + i % 26);
    const int handle = document("{\"p\":\"" + s + "\",\"" + s + "\":1}");
    EXPECT_EQ(getString(handle, "p"), text(s));
    // With no bytes the key is empty too, but an empty path means the root, not the member named
    // "", so that lookup is left out.
    if (!s.empty()) {
        EXPECT_EQ(getInt(handle, s), integer(1));
    }
    EXPECT_TRUE(setString(handle, "w", s).nothingPushed());
    EXPECT_TRUE(setString(handle, "p", s + "!").nothingPushed());
    EXPECT_EQ(getString(handle, "w"), text(s));
    EXPECT_EQ(getString(handle, "p"), text(s + "!"));
}

// The lengths lie close together from 12 to 17, so that a change of storage in that range is tried
// on both sides; 100 and 100000 stand for texts well beyond it.
INSTANTIATE_TEST_SUITE_P(Lengths, JsonAccessorStringLength,
                         ::testing::Values(0, 1, 7, 12, 13, 14, 15, 16, 17, 100, 100000),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return "bytes" + std::to_string(info.param);
                         });

// A handle that names no document: undefined, and neither path nor value is read.
enum class BadHandle { Zero, Negative, Smallest, Released, NeverIssued, Largest, Beyond };

struct BadHandleCase {
    const char* function;
    BadHandle handle;
};

// A scoped enum does not print by itself, so the handle kind appears as its position in BadHandle,
// with Released shown as 3.
std::ostream& operator<<(std::ostream& out, const BadHandleCase& c) {
    return out << c.function << ' ' << static_cast<int>(c.handle);
}

class JsonAccessorBadHandle : public JsonTest, public ::testing::WithParamInterface<BadHandleCase> {};

// One document stays open during the call, so a lookup that falls back to some live document would
// be noticed. Both documents have a member k, which makes the path valid had the handle been good.
TEST_P(JsonAccessorBadHandle, GivesUndefinedAndReadsOnlyTheHandle) {
    const BadHandleCase& c = GetParam();
    const int kept = document(R"({"k":1})");
    const int released = document(R"({"k":2})");
    release(released);
    int handle = 0;
    switch (c.handle) {
        case BadHandle::Zero: handle = 0; break;
        case BadHandle::Negative: handle = -1; break;
        case BadHandle::Smallest: handle = -2147483647 - 1; break;
        case BadHandle::Released: handle = released; break;
        // Relies on handles being numbered upwards and on no document being opened after released.
        case BadHandle::NeverIssued: handle = released + 1; break;
        case BadHandle::Largest: handle = 2147483646; break;
        case BadHandle::Beyond: handle = 2147483647; break;
    }
    // All five functions get the same three arguments, even the readers that take no value and
    // jsonSetString, which takes a text. That works because only the handle may be read.
    const CallResult r = call(c.function, {Value::integer(handle), Value::text("k"), Value::integer(5)});
    EXPECT_EQ(r.pushed, std::vector<Value>{undefined()});
    ASSERT_EQ(r.reads.size(), 1u);
    EXPECT_EQ(r.reads[0].getter, Getter::Int);
    EXPECT_EQ(r.reads[0].index, 0u);
    // The writers were given 5, so a 1 here shows that nothing was written into the open document.
    EXPECT_EQ(getInt(kept, "k"), integer(1));
    EXPECT_TRUE(console.lines().empty()) << describeConsole(console);
}

// Crosses five functions with seven kinds of handle, giving 35 cases. The function names are
// string literals, so the stored pointers stay valid after the vector is gone.
std::vector<BadHandleCase> badHandleCases() {
    std::vector<BadHandleCase> out;
    for (const char* function : {"jsonGetInt", "jsonGetFloat", "jsonGetString", "jsonSetInt", "jsonSetString"}) {
        for (BadHandle h : {BadHandle::Zero, BadHandle::Negative, BadHandle::Smallest, BadHandle::Released,
                            BadHandle::NeverIssued, BadHandle::Largest, BadHandle::Beyond}) {
            out.push_back({function, h});
        }
    }
    return out;
}

std::string badHandleName(const ::testing::TestParamInfo<BadHandleCase>& info) {
    // Indexed by the enum's value, so the order must match BadHandle. A new enumerator needs an
    // entry here, a case in the test's switch and a place in badHandleCases(); a missing name
    // would be read past the end of the array.
    static const char* const kNames[] = {"Zero", "Negative", "Smallest", "Released", "NeverIssued", "Largest", "Beyond"};
    return std::string(info.param.function + 4) + "_" + kNames[static_cast<int>(info.param.handle)];
}

INSTANTIATE_TEST_SUITE_P(AllFunctions, JsonAccessorBadHandle, ::testing::ValuesIn(badHandleCases()), badHandleName);

// Writes that replace what they wrote before must give its storage back.
class JsonAccessorRepeatedWrites : public JsonTest, public ::testing::WithParamInterface<const char*> {
protected:
    // The kind is copied into a std::string so that == compares characters rather than pointers.
    // The index must not be negative, since it is used with % to choose a letter or a length.
    void write(int handle, int i) {
        const std::string which = GetParam();
        if (which == "SameLength") {
            // The letter changes with each call, so successive writes never store an equal text.
            setString(handle, "k", std::string(1024, static_cast<char>('a' + i % 26)));
        } else if (which == "VaryingLength") {
            static const std::size_t kLengths[] = {0, 14, 1024, 5000, 13};
            // Steps through empty, short and long texts in turn, so a replacement is sometimes
            // larger and sometimes smaller than what it replaces; 5000 bytes, for instance, are
            // followed by 13.
            setString(handle, "k", std::string(kLengths[i % 5], 'v'));
        } else {  // a long text and an int taking turns in an array element
            setString(handle, "list.1", std::string(1024, 'w'));
            // Here an int takes the place of a 1024-byte text, so the text's storage has to be
            // released by a write that needs none itself.
            setInt(handle, "list.1", i);
        }
    }
};

TEST_P(JsonAccessorRepeatedWrites, DoNotGrowTheHeap) {
    const int handle = document(R"({"k":"first","list":[1,"second",3]})");
    // These first writes let buffers and caches reach their working size before the baseline is
    // taken, so one-time growth is not counted.
    for (int i = 0; i < 1000; ++i) write(handle, i);
    trace.reset();  // the host logs every call; only the plugin's memory is of interest
    const std::size_t before = heapInUse();
    // Makes 100 batches of 1000 calls to write(). Resetting the trace after each batch keeps its
    // records from piling up, and the last reset puts it in the same state as when before was
    // measured.
    for (int batch = 0; batch < 100; ++batch) {
        for (int i = 0; i < 1000; ++i) write(handle, i);
        trace.reset();
    }
    const std::size_t after = heapInUse();
    // The allowance of 65536 bytes is less than one byte for each of the 100000 calls, so even a
    // tiny loss per call shows, while allocator noise passes. Adding to before, rather than
    // subtracting, avoids unsigned wraparound if the heap has shrunk.
    EXPECT_LT(after, before + 64 * 1024) << "heap grew from " << before << " to " << after << " bytes";
    EXPECT_TRUE(console.lines().empty()) << describeConsole(console);
}

// Each string is both the test's name and the value write() compares. A name it does not recognise
// runs the branch for StringThenInt, so a new kind needs its own branch there.
INSTANTIATE_TEST_SUITE_P(Kinds, JsonAccessorRepeatedWrites,
                         ::testing::Values("SameLength", "VaryingLength", "StringThenInt"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
