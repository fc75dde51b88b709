// Arrays of short integers are read in runs, one element after another in a
// tight loop, until an element is of another kind, too long, or too near the
// body's end. Whatever makes a run stop, the element reads, or the body is
// refused, exactly as anywhere else: same values, same kinds, same messages
// at the same line and column.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "json/limits.h"
#include "json_test_support.h"

namespace {

using namespace std::string_literals;

struct Element {
    const char* name;
    std::string text;
    // The read, below the element's index, and what it gives when the body parses.
    const char* function;
    const char* below;
    Value expected;
    // Otherwise the start of the reader's message, and how far into text it stops.
    const char* message = nullptr;
    std::size_t stop = 0;
};

std::ostream& operator<<(std::ostream& out, const Element& c) { return out << c.name; }

Element refused(const char* name, std::string text, const char* message, std::size_t stop) {
    return {name, std::move(text), nullptr, "", undefined(), message, stop};
}

const Element kElements[] = {
    {"Zero", "0", "jsonGetInt", "", integer(0)},
    {"OneDigit", "7", "jsonGetInt", "", integer(7)},
    {"EightDigits", "12345678", "jsonGetInt", "", integer(12345678)},
    {"EightNines", "99999999", "jsonGetInt", "", integer(99999999)},
    {"NineDigits", "123456789", "jsonGetInt", "", integer(123456789)},
    {"LargestInt32", "2147483647", "jsonGetInt", "", integer(2147483647)},
    {"PastInt32ReadAsItsLowBits", "4294967297", "jsonGetInt", "", integer(1)},
    {"LargestInt64", "9223372036854775807", "jsonGetInt", "", integer(-1)},
    {"TwoPow63IsUnsigned", "9223372036854775808", "jsonGetInt", "", undefined()},
    {"LargestUnsigned", "18446744073709551615", "jsonGetInt", "", undefined()},
    {"SmallestInt64", "-9223372036854775808", "jsonGetInt", "", integer(0)},
    {"NegativeOneDigit", "-3", "jsonGetInt", "", integer(-3)},
    {"NegativeEightDigits", "-87654321", "jsonGetInt", "", integer(-87654321)},
    {"NegativeNineDigits", "-987654321", "jsonGetInt", "", integer(-987654321)},
    {"NegativeZero", "-0", "jsonGetInt", "", integer(0)},
    {"NegativeZeroIsNoFloat", "-0", "jsonGetFloat", "", undefined()},
    {"IntegerIsNoFloat", "42", "jsonGetFloat", "", undefined()},
    {"LeadingZeros", "007", "jsonGetInt", "", integer(7)},
    {"EightZeros", "00000000", "jsonGetInt", "", integer(0)},
    {"EightZerosThenSeven", "000000007", "jsonGetInt", "", integer(7)},
    {"ManyLeadingZeros", std::string(30, '0') + "42", "jsonGetInt", "", integer(42)},
    {"NegativeLeadingZeros", "-0000009", "jsonGetInt", "", integer(-9)},
    {"Fraction", "12.5", "jsonGetFloat", "", real(12.5f)},
    {"FractionIsNoInt", "12.5", "jsonGetInt", "", undefined()},
    {"EightDigitsThenFraction", "12345678.5", "jsonGetFloat", "", real(12345678.5f)},
    {"ZeroFraction", "0.0", "jsonGetFloat", "", real(0.0f)},
    {"NegativeZeroFloat", "-0.0", "jsonGetFloat", "", real(-0.0f)},
    {"Exponent", "5e2", "jsonGetFloat", "", real(500.0f)},
    {"UpperCaseExponent", "5E2", "jsonGetFloat", "", real(500.0f)},
    {"NegativeExponent", "-25e-1", "jsonGetFloat", "", real(-2.5f)},
    {"EightDigitsThenExponent", "12345678e1", "jsonGetFloat", "", real(123456780.0f)},
    {"String", "\"9\"", "jsonGetString", "", text("9")},
    {"Word", "TRUE", "jsonGetInt", "", undefined()},
    {"Null", "null", "jsonGetString", "", undefined()},
    {"Array", "[1,22]", "jsonGetInt", ".1", integer(22)},
    {"Object", R"({"a":5})", "jsonGetInt", ".a", integer(5)},
    {"EmptyArray", "[]", "jsonGetInt", ".size", integer(0)},
    {"SpaceBefore", " 5", "jsonGetInt", "", integer(5)},
    {"NulBefore", "\0" "5"s, "jsonGetInt", "", integer(5)},
    {"EveryBlankAround", "\v\f\r\n\t \0" "5\0 \t\n\r\f\v"s, "jsonGetInt", "", integer(5)},
    {"EveryBlankAroundANegative", "\0\t-6\n\0"s, "jsonGetInt", "", integer(-6)},
    refused("MinusAlone", "-", "Digit expected", 1),
    refused("MinusThenLetter", "-x", "Digit expected", 1),
    refused("TwoMinusSigns", "--1", "Digit expected", 1),
    refused("MinusThenBlank", "- 1", "Digit expected", 1),
    refused("PlusSign", "+1", "Syntax error: value, object or array expected.", 0),
    refused("PointWithoutDigits", "1.", "Digit expected", 2),
    refused("EightDigitsThenPoint", "12345678.", "Digit expected", 9),
    refused("ExponentWithoutDigits", "1e", "Digit expected", 2),
    refused("ExponentSignWithoutDigits", "1e+", "Digit expected", 3),
    refused("TwoPow64", "18446744073709551616", "Overflow in integral conversion", 0),
    refused("BelowSmallestInt64", "-9223372036854775809", "Overflow in integral conversion", 0),
    refused("FloatOverflow", "1e400", "Range error", 0),
    refused("LetterAfterDigits", "12x", "Missing ',' or ']' in array declaration.", 2),
    refused("LetterAfterEightDigits", "12345678x", "Missing ',' or ']' in array declaration.", 8),
    refused("QuoteAfterDigits", "12\"a\"", "Missing ',' or ']' in array declaration.", 2),
    refused("ColonAfterDigits", "1:2", "Missing ',' or ']' in array declaration.", 1),
    refused("BlankThenDigits", "1 2", "Missing ',' or ']' in array declaration.", 2),
    refused("TwoCommas", "1,,2", "Syntax error: value, object or array expected.", 2),
};

// The element among short integers, on the second line of the body: first
// after `lead` copies of four elements, then before two more or as the last
// element, with `padding` blanks after the array moving the body's end.
struct Placement {
    int lead;
    bool last;
    int padding;
};

std::string placementName(const Placement& at) {
    return "lead " + std::to_string(at.lead) + (at.last ? ", last" : ", then 4444,5") + ", padding " +
           std::to_string(at.padding);
}

class JsonIntegerRun : public JsonTest, public ::testing::WithParamInterface<Element> {
protected:
    static std::string lineBefore(const Placement& at) {
        std::string line;
        for (int i = 0; i < at.lead; ++i) line += "1,22,333,-4444,";
        return line;
    }
    static std::string body(const Placement& at, const std::string& element) {
        return "[\n" + lineBefore(at) + element + (at.last ? "]" : ",4444,5]") + std::string(at.padding, ' ');
    }
};

TEST_P(JsonIntegerRun, ReadsOrIsRefusedAsAnywhereElse) {
    const Element& c = GetParam();
    for (int lead : {1, 2, 3}) {
        for (bool last : {false, true}) {
            for (int padding = 0; padding <= 12; ++padding) {
                const Placement at{lead, last, padding};
                SCOPED_TRACE(placementName(at));
                const int handle = parse(body(at, c.text));
                const std::vector<std::string> lines = takeConsole();
                if (c.message) {
                    EXPECT_EQ(handle, 0);
                    ASSERT_EQ(lines.size(), 1u);
                    const std::string column = std::to_string(lineBefore(at).size() + c.stop + 1);
                    EXPECT_EQ(lines[0], std::string("Error parsing Json: ") + c.message + " (line 2, column " + column +
                                            ")\n");
                    continue;
                }
                ASSERT_GT(handle, 0) << (lines.empty() ? "" : lines[0]);
                EXPECT_TRUE(lines.empty()) << lines[0];
                const int index = 4 * lead;
                EXPECT_EQ(get(c.function, handle, std::to_string(index) + c.below).result(), c.expected);
                EXPECT_EQ(getInt(handle, std::to_string(index - 1)), integer(-4444));
                EXPECT_EQ(getInt(handle, "size"), integer(index + (last ? 1 : 3)));
                if (!last) {
                    EXPECT_EQ(getInt(handle, std::to_string(index + 1)), integer(4444));
                }
                release(handle);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Elements, JsonIntegerRun, ::testing::ValuesIn(kElements),
                         [](const ::testing::TestParamInfo<Element>& info) { return std::string(info.param.name); });

// How the array goes on after the run's last integer: a trailing comma with
// or without blanks, a nested container, a second close. The array holds
// the twelve integers of the lead, then the case's values.
struct RunEnd {
    const char* name;
    std::string tail;
    // Whether the body parses: the array's size, then a path and its integer.
    int size;
    const char* path;
    int32_t expected;
    // Otherwise the start of the message, and how far into tail it stops.
    const char* message = nullptr;
    std::size_t stop = 0;
};

std::ostream& operator<<(std::ostream& out, const RunEnd& c) { return out << c.name; }

RunEnd refusedEnd(const char* name, std::string tail, const char* message, std::size_t stop) {
    return {name, std::move(tail), 0, "", 0, message, stop};
}

const RunEnd kRunEnds[] = {
    {"TrailingComma", "5,]", 13, "12", 5},
    {"TrailingCommaThenBlank", "5, ]", 13, "12", 5},
    {"TrailingCommaThenNul", "5,\0]"s, 13, "12", 5},
    {"TrailingCommaThenEveryBlank", "5,\v\f\r\n\t \0]"s, 13, "12", 5},
    {"BlankBeforeTrailingComma", "5 ,]", 13, "12", 5},
    {"Close", "5]", 13, "12", 5},
    {"CloseThenMoreText", "5]]x", 13, "12", 5},
    {"NegativeZeroThenTrailingComma", "-0,]", 13, "12", 0},
    {"NestedArray", "5,[6,-7],8]", 15, "13.1", -7},
    {"AfterNestedArray", "5,[6,-7],8]", 15, "14", 8},
    {"NestedObject", R"(5,{"a":6},7])", 15, "13.a", 6},
    {"AfterNestedObject", R"(5,{"a":6},7])", 15, "14", 7},
    {"IntegerAfterFloat", "5.5,6,7]", 15, "14", 7},
    refusedEnd("TwoCommasAtTheClose", "5,,]", "Syntax error: value, object or array expected.", 2),
    refusedEnd("CommaAfterTheLead", ",]", "Syntax error: value, object or array expected.", 0),
    refusedEnd("MinusBeforeTheClose", "5,-]", "Digit expected", 3),
    refusedEnd("ObjectClose", "5}", "Missing ',' or ']' in array declaration.", 1),
    refusedEnd("CutAfterAComma", "5,", "Unexpected end of data.", 2),
};

class JsonIntegerRunEnd : public JsonTest, public ::testing::WithParamInterface<RunEnd> {};

TEST_P(JsonIntegerRunEnd, TheArrayGoesOnAsAnywhereElse) {
    const RunEnd& c = GetParam();
    const std::string lead = "1,22,333,-4444,1,22,333,-4444,1,22,333,-4444,";
    for (int padding = 0; padding <= 12; ++padding) {
        SCOPED_TRACE("padding " + std::to_string(padding));
        const int handle = parse("[" + lead + c.tail + std::string(padding, ' '));
        const std::vector<std::string> lines = takeConsole();
        if (c.message) {
            EXPECT_EQ(handle, 0);
            ASSERT_EQ(lines.size(), 1u);
            // A cut body stops at its end, past the padding.
            const std::size_t stop = c.stop == c.tail.size() ? c.stop + padding : c.stop;
            EXPECT_EQ(lines[0], std::string("Error parsing Json: ") + c.message + " (line 1, column " +
                                    std::to_string(1 + lead.size() + stop + 1) + ")\n");
            continue;
        }
        ASSERT_GT(handle, 0) << (lines.empty() ? "" : lines[0]);
        EXPECT_TRUE(lines.empty()) << lines[0];
        EXPECT_EQ(getInt(handle, "size"), integer(c.size));
        EXPECT_EQ(getInt(handle, c.path), integer(c.expected));
        EXPECT_EQ(getInt(handle, "11"), integer(-4444));
        release(handle);
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, JsonIntegerRunEnd, ::testing::ValuesIn(kRunEnds),
                         [](const ::testing::TestParamInfo<RunEnd>& info) { return std::string(info.param.name); });

class JsonIntegerRunTest : public JsonTest {};

// A body cut anywhere in a run ends in an error at its end: a minus sign
// then wants a digit, anything else more data.
TEST_F(JsonIntegerRunTest, ABodyCutAnywhereIsRefusedAtItsEnd) {
    std::string full = "[";
    for (int i = 0; i < 4; ++i) full += "0,12,-345,6789,-12345678,99999999,-0,5,";
    full += "7]";
    for (std::size_t length = 1; length < full.size(); ++length) {
        const std::string cut = full.substr(0, length);
        SCOPED_TRACE(cut);
        EXPECT_EQ(parse(cut), 0);
        const std::vector<std::string> lines = takeConsole();
        ASSERT_EQ(lines.size(), 1u);
        const char* message = cut.back() == '-' ? "Digit expected" : "Unexpected end of data.";
        EXPECT_EQ(lines[0], std::string("Error parsing Json: ") + message + " (line 1, column " +
                                std::to_string(length + 1) + ")\n");
    }
}

// Hundreds of thousands of elements of every length a run takes and beyond,
// with signs, leading zeros, blanks and other kinds among them: the runs
// stop and start again at every turn, and the array moves to long runs of
// the arena on the way (several of limits::kLongRunValues). Every element
// reads back.
TEST_F(JsonIntegerRunTest, EveryElementOfALongMixedArrayReadsBack) {
    std::mt19937 random(20240611);
    struct Expected {
        bool isFloat;
        long long integer;
        float real;
    };
    std::vector<Expected> expected;
    std::string body = "[";
    const int elements = std::max(300000, 4 * int(json::limits::kLongRunValues));
    for (int i = 0; i < elements; ++i) {
        if (i) body += random() % 64 ? "," : ", \0"s;
        const unsigned kind = random() % 100;
        std::string literal = random() % 8 ? "" : "-";
        if (random() % 16 == 0) literal += std::string(random() % 3 + 1, '0');
        const unsigned digits = kind < 96 ? random() % 8 + 1 : random() % 11 + 8;
        for (unsigned d = 0; d < digits; ++d) literal += char('0' + random() % 10);
        if (kind == 99) literal += random() % 2 ? ".5" : "e1";
        body += literal;
        if (kind == 99) {
            expected.push_back({true, 0, static_cast<float>(std::strtod(literal.c_str(), nullptr))});
        } else {
            expected.push_back({false, std::strtoll(literal.c_str(), nullptr, 10), 0.0f});
        }
    }
    const int handle = document(body + "]");
    ASSERT_GT(handle, 0);
    EXPECT_EQ(getInt(handle, "size"), integer(static_cast<int32_t>(expected.size())));
    int wrong = 0;
    for (std::size_t i = 0; i < expected.size() && wrong < 5; ++i) {
        const Expected& e = expected[i];
        const Value want = e.isFloat ? real(e.real) : integer(static_cast<int32_t>(static_cast<uint32_t>(e.integer)));
        const Value got = e.isFloat ? getFloat(handle, std::to_string(i)) : getInt(handle, std::to_string(i));
        if (!(got == want)) {
            ++wrong;
            ADD_FAILURE() << "element " << i << ": got " << host::describe(got) << ", expected "
                          << host::describe(want);
        }
    }
    release(handle);
}

}  // namespace
