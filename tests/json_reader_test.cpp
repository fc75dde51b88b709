// The lenient reader, seen through parsed bodies and the accessors.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "json/limits.h"
#include "json_test_support.h"

namespace {

using namespace std::string_literals;
using json::limits::kArenaBlockBytes;
using json::limits::kOwnBlockBytes;

struct Accepted {
    const char* name;
    std::string body;
    const char* function;
    const char* path;
    Value expected;
};

std::ostream& operator<<(std::ostream& out, const Accepted& c) { return out << c.name; }

std::string zeros(std::size_t n) { return std::string(n, '0'); }

std::string objectWithRepeatedKey() {
    // Wider than limits::kScannedMembers, so that lookups go through a hash
    // index, not a scan.
    std::string body = "{\"dup\":1";
    for (int i = 0; i < 2 * int(json::limits::kScannedMembers) + 8; ++i) body += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
    return body + ",\"dup\":2}";
}

const Accepted kAccepted[] = {
    // Lenient structure.
    {"TextAfterTheValueIgnored", R"({"a":1} and then a few words)", "jsonGetInt", "a", integer(1)},
    {"TextAfterAScalarIgnored", "12 34", "jsonGetInt", "", integer(12)},
    {"ExtraCloseIgnored", "[1]]", "jsonGetInt", "size", integer(1)},
    {"HexLooksLikeZeroThenText", "0x10", "jsonGetInt", "", integer(0)},
    {"SecondPointEndsTheNumber", "1.5.2", "jsonGetFloat", "", real(1.5f)},
    {"WordThenLettersAtTopLevel", "truex", "jsonGetString", "", undefined()},
    {"TrailingCommaInArray", "[1,2,]", "jsonGetInt", "size", integer(2)},
    {"TrailingCommaAfterBlanks", "[1 , 2 ,\n]", "jsonGetInt", "size", integer(2)},
    {"TrailingCommaInObject", R"({"a":1,})", "jsonGetInt", "a", integer(1)},
    {"RepeatedKeyLastWins", R"({"a":1,"a":2})", "jsonGetInt", "a", integer(2)},
    {"RepeatedKeyLastWinsInLargeObject", objectWithRepeatedKey(), "jsonGetInt", "dup", integer(2)},
    {"EscapedKey", R"({"a\u0062":1})", "jsonGetInt", "ab", integer(1)},
    {"EmptyKeysReachedByEmptySegments", R"({"":{"":3}})", "jsonGetInt", ".", integer(3)},
    // Words in any case take exactly their letters.
    {"WordTRUE", "[TRUE,5]", "jsonGetInt", "1", integer(5)},
    {"WordtRUE", "[tRUE,5]", "jsonGetInt", "1", integer(5)},
    {"WordfAlSe", "[fAlSe,6]", "jsonGetInt", "1", integer(6)},
    {"WordNULL", "[NULL,7]", "jsonGetInt", "1", integer(7)},
    {"WordIsNoNumber", "[True]", "jsonGetInt", "0", undefined()},
    {"QuotedNaN", "\"NaN\"", "jsonGetString", "", text("NaN")},
    {"QuotedNaNIsNoFloatText", "\"NaN\"", "jsonGetFloat", "", undefined()},
    {"QuotedInfinity", "[\"-Infinity\"]", "jsonGetString", "0", text("-Infinity")},
    // Number kinds.
    {"LargestInt64", "9223372036854775807", "jsonGetInt", "", integer(-1)},
    {"LargestInt64IsNoFloat", "9223372036854775807", "jsonGetFloat", "", undefined()},
    {"TwoPow63IsUnsigned", "9223372036854775808", "jsonGetInt", "", undefined()},
    {"LargestUnsigned", "18446744073709551615", "jsonGetInt", "", undefined()},
    {"UnsignedIsNoFloat", "[18446744073709551615]", "jsonGetFloat", "0", undefined()},
    {"SmallestInt64", "-9223372036854775808", "jsonGetInt", "", integer(0)},
    {"NearSmallestInt64", "-9223372036854775807", "jsonGetInt", "", integer(1)},
    {"ExponentMakesAFloat", "1E3", "jsonGetFloat", "", real(1000.0f)},
    {"ExponentFloatIsNoInt", "1E3", "jsonGetInt", "", undefined()},
    {"FractionMakesAFloat", "1.0", "jsonGetFloat", "", real(1.0f)},
    {"FractionFloatIsNoInt", "1.0", "jsonGetInt", "", undefined()},
    {"PlainIntIsNoFloat", "5", "jsonGetFloat", "", undefined()},
    {"LeadingZeros", "007", "jsonGetInt", "", integer(7)},
    {"NegativeLeadingZeros", "[-007]", "jsonGetInt", "0", integer(-7)},
    {"NegativeZeroInt", "-0", "jsonGetInt", "", integer(0)},
    {"NegativeZeroFloat", "-0.0", "jsonGetFloat", "", real(-0.0f)},
    {"ZeroWithHugeExponent", "0e400", "jsonGetFloat", "", real(0.0f)},
    {"BelowSmallestDoubleIsZero", "1e-400", "jsonGetFloat", "", real(0.0f)},
    {"BelowSmallestDoubleKeepsSign", "-1e-400", "jsonGetFloat", "", real(-0.0f)},
    {"LargestDouble", "1.7976931348623157e308", "jsonGetFloat", "", real(INFINITY)},
    {"ManyFractionZeros", "0." + zeros(400) + "1e401", "jsonGetFloat", "", real(1.0f)},
    {"ManyIntegerZeros", "1" + zeros(400) + "e-400", "jsonGetFloat", "", real(1.0f)},
    {"ManyLeadingZeros", zeros(400) + "42", "jsonGetInt", "", integer(42)},
    {"LeadingZerosBeforeSmallestInt64", "-" + zeros(30) + "9223372036854775808", "jsonGetInt", "", integer(0)},
    {"LeadingZerosBeforeTwentyDigits", zeros(30) + "18446744073709551615", "jsonGetInt", "", undefined()},
    {"JustBelowLargestDoubleRoundsDown", "[1.7976931348623158e308]", "jsonGetFloat", "0", real(INFINITY)},
    // Strings.
    {"SimpleEscapes", R"("\"\\\/\b\f\n\r\t")", "jsonGetString", "", text("\"\\/\b\f\n\r\t")},
    {"UnicodeEscapesToUtf8", R"("\u0041\u007F\u0080\u00e9\u07FF\u0800\u20AC\uFFFF")", "jsonGetString", "",
     text("A\x7F\xC2\x80\xC3\xA9\xDF\xBF\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF")},
    {"SurrogatePair", R"("\uD83D\uDE00")", "jsonGetString", "", text("\xF0\x9F\x98\x80")},
    {"SurrogatePairLowerCaseHex", R"("\ud834\udd1e")", "jsonGetString", "", text("\xF0\x9D\x84\x9E")},
    {"LargestSurrogatePair", R"("\uDBFF\uDFFF")", "jsonGetString", "", text("\xF4\x8F\xBF\xBF")},
    {"EscapedNulEndsTheScriptText", R"("a\u0000b")", "jsonGetString", "", text("a")},
    {"RawNulKept", "\"a\0b\""s, "jsonGetString", "", text("a")},
    {"RawHighBytesKeptUnchecked", "\"\xff\xfe\x80 \xc3\x7f\"", "jsonGetString", "", text("\xff\xfe\x80 \xc3\x7f")},
    {"EmptyString", "\"\"", "jsonGetString", "", text("")},
    // Whitespace, NUL included.
    {"AllWhitespaceBetweenTokens", "\v\f\r\n\t \0[\0 1\v,\f2\r]\0"s, "jsonGetInt", "1", integer(2)},
    {"NulOnlyInsideArray", "[\0]"s, "jsonGetInt", "size", integer(0)},
    {"WhitespaceAroundKeyAndColon", "{\v\"a\"\f:\0 1\t}"s, "jsonGetInt", "a", integer(1)},
};

class JsonReaderAccepts : public JsonTest, public ::testing::WithParamInterface<Accepted> {};

TEST_P(JsonReaderAccepts, AndTheValueReadsBack) {
    const Accepted& c = GetParam();
    const int handle = document(c.body);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(get(c.function, handle, c.path).result(), c.expected) << c.function << " \"" << c.path << '"';
    EXPECT_TRUE(console.lines().empty()) << describeConsole(console);
}

INSTANTIATE_TEST_SUITE_P(Bodies, JsonReaderAccepts, ::testing::ValuesIn(kAccepted),
                         [](const ::testing::TestParamInfo<Accepted>& info) { return std::string(info.param.name); });

struct Rejected {
    const char* name;
    std::string body;
    const char* message;  // start of the reader's message, or null when its wording is free
};

std::ostream& operator<<(std::ostream& out, const Rejected& c) { return out << c.name; }

const Rejected kRejected[] = {
    {"OnlyAComma", "[,]", nullptr},
    {"CommaBeforeFirstElement", "[,1]", nullptr},
    {"DoubleComma", "[1,,2]", nullptr},
    {"DoubleTrailingComma", "[1,,]", nullptr},
    {"MissingComma", "[1 2]", nullptr},
    {"CommaOnlyObject", "{,}", nullptr},
    {"DoubleCommaInObject", R"({"a":1,,})", nullptr},
    {"MissingColon", R"({"a" 1})", nullptr},
    {"MissingValue", R"({"a":})", nullptr},
    {"UnquotedKey", "{a:1}", nullptr},
    {"SingleQuotes", "['a']", nullptr},
    {"WordInsideArrayWithTail", "[truex]", nullptr},
    {"ShortWord", "tru", nullptr},
    {"ShortNull", "[nul]", nullptr},
    // Each word's last letter wrong, or missing at the end of the body.
    {"FalseLastLetterWrong", "falsx", "Syntax error: value, object or array expected."},
    {"FalseCutShort", "fals", "Syntax error: value, object or array expected."},
    {"FalseFourthLetterWrong", "[falxe]", "Syntax error: value, object or array expected."},
    {"TrueLastLetterWrong", "[trux]", "Syntax error: value, object or array expected."},
    {"NullLastLetterWrong", "nulx", "Syntax error: value, object or array expected."},
    {"NaN", "NaN", nullptr},
    {"LowerNan", "[nan]", nullptr},
    {"Infinity", "Infinity", nullptr},
    {"MinusInfinity", "-Infinity", nullptr},
    {"PlusSign", "+1", nullptr},
    {"PlusSignInArray", "[+1]", nullptr},
    {"MinusAlone", "-", "Digit expected"},
    {"PointWithoutDigits", "1.", "Digit expected"},
    {"PointThenExponent", "[1.e5]", "Digit expected"},
    {"LeadingPoint", ".5", nullptr},
    {"ExponentWithoutDigits", "1e", "Digit expected"},
    {"ExponentSignWithoutDigits", "[1e+]", "Digit expected"},
    {"TwoPow64", "18446744073709551616", "Overflow in integral conversion"},
    {"HugeInteger", "[1" + zeros(400) + "]", "Overflow in integral conversion"},
    {"BelowSmallestInt64", "-9223372036854775809", "Overflow in integral conversion"},
    {"FloatOverflow", "1e400", "Range error"},
    {"NegativeFloatOverflow", "[-1e400]", "Range error"},
    {"RoundsPastLargestDouble", "1.7976931348623159e308", "Range error"},
    // Halfway between the largest double and 2^1024, and past it: to infinity.
    {"TieAboveLargestDouble", "[1.797693134862315808e308]", "Range error"},
    {"NegativeTieAboveLargestDouble", "[-1.797693134862315808e308]", "Range error"},
    {"TieAboveLargestDoubleAsInteger", "[1797693134862315808e290]", "Range error"},
    {"TieAboveLargestDoubleInTwentyDigits", "[1.7976931348623158080e308]", "Range error"},
    // Exponents past what the reader counts: nonzero digits become infinity.
    {"TwentyDigitExponent", "[1e99999999999999999999]", "Range error"},
    {"NegativeWithExponentPast32Bits", "[-9e4294967296]", "Range error"},
    {"FractionWithExponentPast32Bits", "[0.1e4294967306]", "Range error"},
    // Twenty digits just past 2^64 - 1, and twenty-one.
    {"TwoPow64InArray", "[18446744073709551616]", "Overflow in integral conversion"},
    {"TwoPow64PlusNine", "[18446744073709551625]", "Overflow in integral conversion"},
    {"TwentyDigitsAboveTwoPow64", "[19000000000000000000]", "Overflow in integral conversion"},
    {"TwentyNines", "[99999999999999999999]", "Overflow in integral conversion"},
    {"NegativeTwoPow64MinusOne", "[-18446744073709551615]", "Overflow in integral conversion"},
    {"TenPow20", "[100000000000000000000]", "Overflow in integral conversion"},
    {"LoneLowSurrogate", R"("\uDC00")", nullptr},
    {"LoneHighSurrogate", R"("\uD800")", nullptr},
    {"HighSurrogateThenText", R"("\uD800x")", nullptr},
    {"HighSurrogateThenOtherEscape", R"("\uD800\n")", nullptr},
    {"HighSurrogateThenNonSurrogate", R"("\uD800\u0041")", nullptr},
    {"TwoHighSurrogates", R"("\uD800\uD800")", nullptr},
    {"InvertedSurrogates", R"("\uDE00\uD83D")", nullptr},
    {"UnknownEscape", R"("\x41")", nullptr},
    {"UpperCaseU", R"("\U0041")", nullptr},
    {"ShortUnicodeEscape", R"("\u12")", nullptr},
    {"NonHexUnicodeEscape", R"("\u12G4")", nullptr},
    {"EscapeAtEnd", "\"\\", nullptr},
    {"RawControlCharacter", "\"a\x01z\"", "Illegal control character."},
    {"RawTab", "[\"\t\"]", "Illegal control character."},
    {"RawLineFeed", "\"a\nb\"", "Illegal control character."},
    {"RawUnitSeparator", "\"\x1f\"", "Illegal control character."},
    {"RawControlInKey", "{\"a\x02\":1}", "Illegal control character."},
    {"UnterminatedString", "\"abc", nullptr},
    {"UnclosedArray", "[1", "Unexpected end of data."},
    {"UnclosedArrayAfterComma", "[1,", "Unexpected end of data."},
    {"UnclosedObject", R"({"a":1)", "Unexpected end of data."},
    {"KeyWithoutColon", R"({"a")", "Unexpected end of data."},
    {"LoneOpenBrace", "{", "Unexpected end of data."},
    {"Space", " ", "Unexpected end of data."},
    {"NulOnly", "\0"s, "Unexpected end of data."},
    {"VerticalTabAndFormFeed", "\v\f", "Unexpected end of data."},
};

class JsonReaderRejects : public JsonTest, public ::testing::WithParamInterface<Rejected> {};

TEST_P(JsonReaderRejects, WithOneConsoleLine) {
    const Rejected& c = GetParam();
    EXPECT_EQ(parse(c.body), 0);
    const std::vector<host::ConsoleLine> lines = console.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].format, "Error parsing Json: %s\n");
    const std::string expected = std::string("Error parsing Json: ") + (c.message ? c.message : "");
    EXPECT_EQ(lines[0].text.compare(0, expected.size(), expected), 0) << lines[0].text;
    EXPECT_EQ(document("1"), 1) << "the failed parse used up a handle";
}

INSTANTIATE_TEST_SUITE_P(Bodies, JsonReaderRejects, ::testing::ValuesIn(kRejected),
                         [](const ::testing::TestParamInfo<Rejected>& info) { return std::string(info.param.name); });

class JsonReaderTest : public JsonTest {};

// The same letters in any case make the same word: NULL is a null (so a
// write can go below it), TRUE is not.
TEST_F(JsonReaderTest, UpperCaseNullIsNullAndUpperCaseTrueIsNot) {
    const int handle = document(R"({"a":NULL,"b":TRUE})");
    EXPECT_TRUE(setInt(handle, "a.x", 1).nothingPushed());
    EXPECT_EQ(getInt(handle, "a.x"), integer(1));
    EXPECT_EQ(setInt(handle, "b.x", 1).pushed, std::vector<Value>{undefined()});
}

// Strings are scanned in blocks; a special byte must be found at any offset.
TEST_F(JsonReaderTest, StringSpecialsAreFoundAtEveryOffset) {
    for (std::size_t offset = 0; offset < 48; ++offset) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        const std::string lead(offset, 'x');
        const std::string tail(20, 'y');

        int handle = document("\"" + lead + "\\n" + tail + "\"");
        EXPECT_EQ(getString(handle, ""), text(lead + "\n" + tail));
        handle = document("\"" + lead + "\"" + tail + "\"");
        EXPECT_EQ(getString(handle, ""), text(lead));
        handle = document("[\"" + lead + "\xc3\xa9" + tail + "\"]");
        EXPECT_EQ(getString(handle, "0"), text(lead + "\xc3\xa9" + tail));
        // NUL is kept as an ordinary byte: the script text stops at it, the string does not.
        handle = document("[\"" + lead + '\0' + tail + "\",5]");
        EXPECT_EQ(getString(handle, "0"), text(lead));
        EXPECT_EQ(getInt(handle, "1"), integer(5));

        EXPECT_EQ(parse("\"" + lead + "\x1f" + tail + "\""), 0);
        EXPECT_EQ(parse("\"" + lead + "\x01"), 0);
        EXPECT_EQ(parse("\"" + lead), 0);
        const std::vector<host::ConsoleLine> lines = console.take();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0].text.rfind("Error parsing Json: Illegal control character.", 0), 0u) << lines[0].text;
        EXPECT_EQ(lines[1].text.rfind("Error parsing Json: Illegal control character.", 0), 0u) << lines[1].text;
    }
}

// Escaped strings are decoded into the space their raw text takes, then
// trimmed: short ones end inside their value, long ones in a block of their
// own (past limits::kOwnBlockBytes). Every length near those limits, with the
// escapes at either end, reads back, in one body and again after another body
// has reused the memory; so do texts of an arena block's size and longer.
TEST_F(JsonReaderTest, EscapedStringsOfEveryLengthReadBack) {
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n < 40; ++n) lengths.push_back(n);
    for (std::size_t n = kOwnBlockBytes - std::min<std::size_t>(26, kOwnBlockBytes); n < kOwnBlockBytes + 14; ++n) {
        lengths.push_back(n);
    }
    for (std::size_t n : {std::size_t(20000), kArenaBlockBytes, std::size_t(70000), std::size_t(300000)}) {
        lengths.push_back(n);
    }
    std::string body = "[";
    std::vector<std::string> expected;
    for (std::size_t n : lengths) {
        const std::string letters(n, char('a' + n % 26));
        body += "\"\\n" + letters + "\",\"" + letters + "\\u00e9\\uD83D\\uDE00\",";
        expected.push_back("\n" + letters);
        expected.push_back(letters + "\xc3\xa9\xf0\x9f\x98\x80");
    }
    body += "5]";
    const int first = document(body);
    const int second = document(body);  // built while the first is alive
    for (const int handle : {first, second}) {
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const Value got = getString(handle, std::to_string(i));
            EXPECT_TRUE(got == text(expected[i]))
                << "document " << handle << ", element " << i << ": expected " << expected[i].size()
                << " bytes, got " << describe(got).substr(0, 80);
        }
        EXPECT_EQ(getInt(handle, std::to_string(expected.size())), integer(5));
    }
    release(first);
    release(second);
}

// Whitespace is skipped in blocks too; the first byte that is not
// whitespace must stop the run wherever it falls.
TEST_F(JsonReaderTest, WhitespaceRunsOfAnyLengthEndAtTheFirstOtherByte) {
    const std::string kinds("\x20\t\n\v\f\r\0", 7);
    for (std::size_t length = 0; length < 40; ++length) {
        SCOPED_TRACE("run of " + std::to_string(length));
        std::string run;
        for (std::size_t i = 0; i < length; ++i) run += kinds[(i * 3 + length) % kinds.size()];

        const int handle = document(run + "[" + run + "7" + run + "," + run + "8" + run + "]" + run);
        EXPECT_EQ(getInt(handle, "1"), integer(8));
        release(handle);
        // Neighbours of the whitespace bytes, and high bytes, are not whitespace.
        for (const char* other : {"\x08", "\x0e", "\x1f", "!", "\x80", "\xa0", "\xff"}) {
            EXPECT_EQ(parse("[1," + run + other + "]"), 0) << "byte " << describe(text(other));
        }
        console.take();
    }
}

// Large runs of values and long texts that do not fit the current arena
// block get blocks of their own (past limits::kOwnBlockBytes); values there
// that point into the current block must still point at their data once
// parsing is done, whatever the order in which such blocks were made. The
// filler, up to two arena blocks of it, moves where in a block the large run
// and the long text land.
struct LargeRun {
    const char* name;
    bool object;       // the large run is an object's members rather than an array's elements
    const char* open;  // what each element is: its text around the probed string
    const char* close;
    const char* probe;  // path below the element to the probed string
};

std::ostream& operator<<(std::ostream& out, const LargeRun& c) { return out << c.name; }

const LargeRun kLargeRuns[] = {
    {"ArrayOfStrings", false, "", "", ""},
    {"ArrayOfArrays", false, "[1,", "]", ".1"},
    {"ArrayOfObjects", false, "{\"k\":", "}", ".k"},
    {"ObjectOfStrings", true, "", "", ""},
    {"ObjectOfArrays", true, "[1,", "]", ".1"},
};

class JsonReaderLargeRuns : public JsonTest, public ::testing::WithParamInterface<LargeRun> {
protected:
    static std::string probed(char letter, int i) { return std::string(20, letter) + std::to_string(i); }

    std::string body(char letter, int filler) const {
        const LargeRun& c = GetParam();
        std::string out = "[[";
        for (int i = 0; i < filler; ++i) out += (i ? ",\"" : "\"") + std::string(100, letter) + "\"";
        out += c.object ? "],{" : "],[";
        for (int i = 0; i < kElements; ++i) {
            if (i) out += ",";
            if (c.object) out += "\"" + std::to_string(i) + "\":";
            out += c.open + ("\"" + probed(letter, i) + "\"") + c.close;
        }
        return out + (c.object ? "}" : "]") + ",\"" + std::string(kOwnBlockBytes * 5 / 4, letter) + "\"]";
    }

    // A run of 16-byte values past kOwnBlockBytes even as an array's, and
    // fillers of 100 bytes over two arena blocks; no fewer than the small
    // build needs to cross its other thresholds on the way.
    static constexpr int kElements = std::max(300, int(kOwnBlockBytes / 16) * 5 / 4);
    static constexpr int kFillers = std::max(1300, int(2 * kArenaBlockBytes / 100));
};

TEST_P(JsonReaderLargeRuns, ReadBackAfterLaterParses) {
    int wrong = 0;
    for (int filler = 0; filler < kFillers; filler += 2) {
        const int first = document(body('a', filler));
        const int second = document(body('b', filler));  // reuses whatever the first gave back
        for (int i : {0, kElements / 2, kElements - 1}) {
            const std::string path = "1." + std::to_string(i) + GetParam().probe;
            if (getString(first, path) != text(probed('a', i)) || getString(second, path) != text(probed('b', i))) {
                if (wrong++ < 3) ADD_FAILURE() << "filler " << filler << ", element " << i;
                break;
            }
        }
        EXPECT_EQ(getInt(first, "1.size"), GetParam().object ? undefined() : integer(kElements));
        release(first);
        release(second);
    }
    EXPECT_EQ(wrong, 0) << "bodies whose strings did not read back";
}

INSTANTIATE_TEST_SUITE_P(Shapes, JsonReaderLargeRuns, ::testing::ValuesIn(kLargeRuns),
                         [](const ::testing::TestParamInfo<LargeRun>& info) { return std::string(info.param.name); });

// Digits are gathered in blocks of up to 16, with the point squeezed out.
// Near a float tie (2^k + 2^(k-24), or three times that offset) every digit
// decides which way the float rounds, so the same values are read with the
// point at every place, with and without sign, at different offsets in the
// body; integers of each length are read by their low 32 bits.
class JsonReaderDigitRuns : public JsonTest, public ::testing::WithParamInterface<int> {};

TEST_P(JsonReaderDigitRuns, ReadTheSameWhereverThePointAndTheNumberFall) {
    const int k = GetParam();
    std::vector<std::string> literals;
    for (const uint64_t tie : {(uint64_t(1) << k) + (uint64_t(1) << (k - 24)),
                               (uint64_t(1) << k) + 3 * (uint64_t(1) << (k - 24))}) {
        const std::string digits = std::to_string(tie);
        for (std::size_t point = 0; point <= digits.size(); ++point) {
            const std::string mantissa = point == digits.size()
                                             ? digits + ".0"
                                             : (point ? digits.substr(0, point) : "0") + "." + digits.substr(point);
            const std::string literal = mantissa + "e" + std::to_string(digits.size() - point);
            literals.push_back(literal);
            literals.push_back("-" + literal);
        }
        literals.push_back(digits + "e0");
    }
    std::string body = "[";
    for (std::size_t i = 0; i < literals.size(); ++i) body += (i ? "," : "") + std::string(i % 5, ' ') + literals[i];
    const int handle = document(body + "]");
    for (std::size_t i = 0; i < literals.size(); ++i) {
        const float expected = static_cast<float>(std::strtod(literals[i].c_str(), nullptr));
        EXPECT_EQ(getFloat(handle, std::to_string(i)), real(expected)) << literals[i];
    }
    // The first literal of a body has nothing before it.
    EXPECT_EQ(getFloat(document(literals[0]), ""), real(static_cast<float>(std::strtod(literals[0].c_str(), nullptr))));

    const std::string digits = std::to_string((uint64_t(1) << k) + 0x9E3779B9u * uint64_t(k));
    for (std::size_t length = 1; length <= digits.size(); ++length) {
        const std::string literal = digits.substr(0, length);
        const uint64_t value = std::strtoull(literal.c_str(), nullptr, 10);
        const auto low = static_cast<uint32_t>(value);
        const Value expected = value <= uint64_t(INT64_MAX) ? integer(static_cast<int32_t>(low)) : undefined();
        EXPECT_EQ(getInt(document(literal), ""), expected) << literal;
        EXPECT_EQ(getInt(document("[" + std::string(length, ' ') + literal + "]"), "0"), expected) << literal;
        if (value <= uint64_t(1) << 63) {
            EXPECT_EQ(getInt(document("[" + std::string(20, ' ') + "-00" + literal + "]"), "0"),
                      integer(static_cast<int32_t>(0u - low)))
                << "-00" << literal;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FloatTies, JsonReaderDigitRuns, ::testing::Range(24, 64),
                         [](const ::testing::TestParamInfo<int>& info) { return "twoToThe" + std::to_string(info.param); });

TEST_F(JsonReaderTest, AMillionUnclosedArraysAreAParseError) {
    EXPECT_EQ(parse(std::string(1000000, '[')), 0);
    const std::vector<std::string> lines = takeConsole();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Error parsing Json: ", 0), 0u) << lines[0];
}

TEST_F(JsonReaderTest, AMillionNestedArraysParseReadAndRelease) {
    constexpr std::size_t kDepth = 1000000;
    const int handle = document(std::string(kDepth, '[') + "5" + std::string(kDepth, ']'));
    ASSERT_GT(handle, 0);
    std::string path;
    for (std::size_t i = 1; i < kDepth; ++i) path += "0.";
    EXPECT_EQ(getInt(handle, path + "0"), integer(5));
    EXPECT_EQ(getInt(handle, path + "size"), integer(1));
    EXPECT_TRUE(release(handle).nothingPushed());
    EXPECT_EQ(document("[]"), handle);
}

TEST_F(JsonReaderTest, AMillionNestedObjectsParseReadAndRelease) {
    constexpr std::size_t kDepth = 1000000;
    std::string body;
    for (std::size_t i = 0; i < kDepth; ++i) body += "{\"a\":";
    const int handle = document(body + "7" + std::string(kDepth, '}'));
    ASSERT_GT(handle, 0);
    std::string path = "a";
    for (std::size_t i = 1; i < kDepth; ++i) path += ".a";
    EXPECT_EQ(getInt(handle, path), integer(7));
    // A write below the root, then one over it: both must free the deep tree
    // without recursion.
    EXPECT_TRUE(setString(handle, path, "deep").nothingPushed());
    EXPECT_EQ(getString(handle, path), text("deep"));
    EXPECT_TRUE(setInt(handle, "", 1).nothingPushed());
    EXPECT_EQ(getInt(handle, ""), integer(1));
    EXPECT_TRUE(release(handle).nothingPushed());
}

// jsonGetFloat narrows to float, so the double the reader made shows through
// only near a float rounding boundary: each text here lies next to a point
// halfway between two floats, where a double off by one unit rounds the
// other way.
struct Rounding {
    const char* name;
    std::string literal;
    float expected;  // the float nearest to the correctly rounded double
};

std::ostream& operator<<(std::ostream& out, const Rounding& c) { return out << c.name; }

// 1 + 2^-24 + 2^-53: halfway between two doubles, which themselves sit on and
// just above the halfway point between the floats 1 and 1 + 2^-23.
const std::string kDoubleTie = "1.00000005960464488641292746251565404236316680908203125";

const Rounding kRounding[] = {
    {"DoubleTieToEvenThenFloatTieToEven", kDoubleTie, 1.0f},
    {"JustAboveDoubleTie", kDoubleTie + "000000000000000000001", 0x1.000002p0f},
    {"JustBelowDoubleTie", "1.000000059604644886412927462515654042363166809082031249999", 1.0f},
    {"JustBelowFloatTieGivesTheTie", "1.00000017881393432617187499999", 0x1.000004p0f},
    {"LongMantissaBelowFloatTie", "1.000000178813934326171874" + std::string(700, '9'), 0x1.000004p0f},
    {"LongMantissaAboveDoubleTie", kDoubleTie + std::string(700, '0') + "1", 0x1.000002p0f},
    // Up to 19 significant digits the double comes straight from them.
    {"NineteenDigitsBelowDoubleTie", "1.000000059604644886", 1.0f},
    {"NineteenDigitsAboveDoubleTie", "1.000000059604644887", 0x1.000002p0f},
    {"SixteenDigitsAboveFloatTie", "1.000000059604645", 0x1.000002p0f},
    {"SixteenDigitsWithExponent", "1000000059604645e-15", 0x1.000002p0f},
    {"SixteenDigitsAfterFractionZeros", "0.000001000000059604645e6", 0x1.000002p0f},
    {"OneTenth", "0.1", 0x1.99999ap-4f},
    {"LargestSubnormalDouble", "2.2250738585072011e-308", 0.0f},
    {"SmallestSubnormalDouble", "4.9406564584124654e-324", 0.0f},
    {"TwoPow53PlusOne", "9007199254740993e0", 0x1p53f},
    {"FloatTieToEven", "16777217.0", 16777216.0f},
    {"FloatSubnormal", "1e-40", 0x1.16c2p-133f},
    {"BelowSmallestFloat", "-1e-46", -0.0f},
    {"AboveLargestFloat", "1e39", INFINITY},
    {"BelowLowestFloat", "-1e39", -INFINITY},
    {"SmallExponent", "1.5E-3", 0x1.89374cp-10f},
};

class JsonReaderRounding : public JsonTest, public ::testing::WithParamInterface<Rounding> {};

TEST_P(JsonReaderRounding, FloatIsTheNarrowedNearestDouble) {
    const Rounding& c = GetParam();
    // Guards the table: glibc's strtod rounds correctly.
    ASSERT_EQ(real(static_cast<float>(std::strtod(c.literal.c_str(), nullptr))), real(c.expected));
    const int handle = document("[" + c.literal + "]");
    EXPECT_EQ(getFloat(handle, "0"), real(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Literals, JsonReaderRounding, ::testing::ValuesIn(kRounding),
                         [](const ::testing::TestParamInfo<Rounding>& info) { return std::string(info.param.name); });

}  // namespace
