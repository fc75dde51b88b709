// The check under velmora-host's listing: nlohmann::json's reading of a body,
// in lockstep with the document the plugin's reader made, says where the two
// part. Here the plugin's reader reads one body and nlohmann::json another,
// so that a difference is there to be found; read from one body, they agree.
#include <gtest/gtest.h>

#include <string>

#include "json/document.h"
#include "json/json_reader.h"
#include "second_reading.h"

namespace {

using Outcome = tool::SecondReading::Outcome;

// One row of the tables below. The body in plugins has to be one the plugin's reader accepts, even
// in a row that expects Unreadable, since the test stops when that first reading fails.
struct CheckCase {
    // Becomes the last part of the test's name, so it may hold just letters, digits and
    // underscores and must be unique within its table.
    const char* label;
    std::string plugins;  // the body the plugin's reader reads
    std::string theirs;   // the body nlohmann::json reads; the same when empty
    Outcome outcome;
    std::string text;  // exactly this, or for Unreadable how it starts
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CheckCase. Without it a row would be printed as raw bytes.
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.label; }

// Holds no state; the two tables feed it rows, giving names such as
// Agree/SecondReadingTest.SaysWhereTheReadingsPart/deep.
class SecondReadingTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(SecondReadingTest, SaysWhereTheReadingsPart) {
    const CheckCase& c = GetParam();
    json::Document document;
    std::string error;
    // Fatal, because without a document there is nothing to compare the second reading with.
    ASSERT_TRUE(json::readDocument(c.plugins.data(), c.plugins.size(), document, error)) << error;
    // Both branches are const lvalues of the row, so the reference binds to the row's own string
    // and no copy is made.
    const std::string& theirs = c.theirs.empty() ? c.plugins : c.theirs;
    const tool::SecondReading r = tool::readAgain(theirs.data(), theirs.size(), document.root());
    // Not fatal, so that a wrong outcome still lets the text be checked below.
    EXPECT_EQ(r.outcome, c.outcome) << r.text;
    if (c.outcome == Outcome::Unreadable) {
        // A search from position 0 can match just at the start, which makes this a prefix test:
        // the rest of the message is the library's own wording.
        EXPECT_EQ(r.text.rfind(c.text, 0), 0u) << r.text;
    } else {
        // Rows that agree have an empty text, so this also requires that agreement reports
        // nothing.
        EXPECT_EQ(r.text, c.text);
    }
}

// nested(2) gives "[[1]]". At a depth of 100000 the body is 200001 bytes, deep enough that a
// reader or a comparison recursing once per level could run out of stack.
std::string nested(int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

// Every row leaves theirs empty, so both readers get the same bytes. The numbers sit on edges:
// 9223372036854775808 is one past the signed 64-bit maximum, and 2.4703282292062327208e-324 is
// just under half the smallest subnormal double, so it rounds to zero.
INSTANTIATE_TEST_SUITE_P(
    Agree, SecondReadingTest,
    ::testing::Values(
        // The listing takes repeated keys from the reader's document: it keeps
        // every member, in document order, as nlohmann::json reports them.
        CheckCase{"repeated_keys", R"({"a": 1, "b": {"x": 2}, "a": [3], "b": 4})", "", Outcome::Agrees, ""},
        CheckCase{"largest_integers", "[9223372036854775807, 9223372036854775808, 18446744073709551615, "
                                      "-9223372036854775808, -0, 0]",
                  "", Outcome::Agrees, ""},
        CheckCase{"floats_to_the_bit", "[0.1, -0.0, 1e-400, 2.4703282292062327208e-324, 1.7976931348623157e308, "
                                       "4.9406564584124654e-324, 123456789012345678901234567890.0]",
                  "", Outcome::Agrees, ""},
        CheckCase{"strings", R"(["\u00e9\ud83d\ude00\n\u0000", "é", "", "\"\\\/"])", "", Outcome::Agrees, ""},
        CheckCase{"empty_containers", R"({"a": {}, "b": [], "c": [{}, []]})", "", Outcome::Agrees, ""},
        CheckCase{"deep", nested(100000), "", Outcome::Agrees, ""}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.label); });

// The expected texts fix the path format: keys and zero-based indices joined by dots, so a.b.1 is
// the second element of b inside a. A control byte in a key appears as hex, and a string of 100
// bytes is cut to 40 with its length after it. The unreadable row gives both readers "[1, 2,]",
// whose trailing comma nlohmann::json refuses.
INSTANTIATE_TEST_SUITE_P(
    Part, SecondReadingTest,
    ::testing::Values(
        CheckCase{"integer", R"({"a": {"b": [0, 1]}})", R"({"a": {"b": [0, 2]}})", Outcome::Differs,
                  "at a.b.1 the plugin's reader has the integer 1, nlohmann::json the integer 2"},
        CheckCase{"sign_of_zero", "[-0.0]", "[0.0]", Outcome::Differs,
                  "at 0 the plugin's reader has the float -0.0, nlohmann::json the float 0.0"},
        CheckCase{"integer_and_float", "[1]", "[1.0]", Outcome::Differs,
                  "at 0 the plugin's reader has the integer 1, nlohmann::json the float 1.0"},
        CheckCase{"largest_integer", "[18446744073709551615]", "[18446744073709551614]", Outcome::Differs,
                  "at 0 the plugin's reader has the integer 18446744073709551615, nlohmann::json the integer "
                  "18446744073709551614"},
        CheckCase{"key", R"({"a": 1, "b": 2})", R"({"a": 1, "c": 2})", Outcome::Differs,
                  "at b the plugin's reader has the key \"b\", nlohmann::json the key \"c\""},
        CheckCase{"member_more", R"({"a": 1})", R"({"a": 1, "b": 2})", Outcome::Differs,
                  "at b the plugin's reader has no more members, nlohmann::json the key \"b\""},
        CheckCase{"member_fewer", R"({"a": 1, "b": 2})", R"({"a": 1})", Outcome::Differs,
                  "at b the plugin's reader has the key \"b\", nlohmann::json no more members"},
        CheckCase{"element_more", "[[1]]", "[[1, 2]]", Outcome::Differs,
                  "at 0.1 the plugin's reader has no more elements, nlohmann::json the integer 2"},
        CheckCase{"element_fewer", "[[1, 2]]", "[[1]]", Outcome::Differs,
                  "at 0.1 the plugin's reader has the integer 2, nlohmann::json no more elements"},
        CheckCase{"kinds", "[true, null]", R"([true, "null"])", Outcome::Differs,
                  "at 1 the plugin's reader has null, nlohmann::json the string \"null\""},
        CheckCase{"container_kinds", "[[]]", "[{}]", Outcome::Differs,
                  "at 0 the plugin's reader has an array of 0 elements, nlohmann::json an object"},
        CheckCase{"long_string", "[\"" + std::string(100, 'a') + "\"]", "[\"" + std::string(100, 'b') + "\"]",
                  Outcome::Differs,
                  "at 0 the plugin's reader has the string \"" + std::string(40, 'a') +
                      "\"... (100 bytes), nlohmann::json the string \"" + std::string(40, 'b') + "\"... (100 bytes)"},
        CheckCase{"key_with_control_bytes", "{\"a\\nb\": 1}", "{\"a\\nb\": 2}", Outcome::Differs,
                  "at a\\x0ab the plugin's reader has the integer 1, nlohmann::json the integer 2"},
        CheckCase{"unreadable", "[1, 2,]", "", Outcome::Unreadable, "[json.exception.parse_error.101]"}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.label); });

}  // namespace
