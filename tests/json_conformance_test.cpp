// The JSON test suite's parsing files, each delivered as a response body:
// y_ files must parse, n_ files must be refused unless a lenient rule
// accepts them, i_ files may go either way; none may bring the host down.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "json_test_support.h"

#ifndef VELMORA_JSON_TEST_SUITE_DIR
#error "VELMORA_JSON_TEST_SUITE_DIR must name the test suite's test_parsing folder"
#endif

namespace {

namespace fs = std::filesystem;

// n_ files the lenient reader accepts, with the rule that accepts each.
const std::map<std::string, const char*> kLenientlyAccepted = {
    {"n_array_comma_after_close", "text after the value is not examined"},
    {"n_array_extra_close", "text after the value is not examined"},
    {"n_array_extra_comma", "a comma before the closing bracket"},
    {"n_array_number_and_comma", "a comma before the closing bracket"},
    {"n_multidigit_number_then_00", "NUL is whitespace; text after the value is not examined"},
    {"n_number_-01", "leading zeros"},
    {"n_number_neg_int_starting_with_zero", "leading zeros"},
    {"n_number_with_leading_zero", "leading zeros"},
    {"n_object_lone_continuation_byte_in_key_and_trailing_comma",
     "bytes of strings are not checked as UTF-8; a comma before the closing brace"},
    {"n_object_trailing_comma", "a comma before the closing brace"},
    {"n_object_trailing_comment", "text after the value is not examined"},
    {"n_object_trailing_comment_open", "text after the value is not examined"},
    {"n_object_trailing_comment_slash_open", "text after the value is not examined"},
    {"n_object_trailing_comment_slash_open_incomplete", "text after the value is not examined"},
    {"n_object_with_trailing_garbage", "text after the value is not examined"},
    {"n_string_unescaped_ctrl_char", "a raw NUL inside a string is kept"},
    {"n_string_with_trailing_garbage", "text after the value is not examined"},
    {"n_structure_array_trailing_garbage", "text after the value is not examined"},
    {"n_structure_array_with_extra_array_close", "text after the value is not examined"},
    {"n_structure_capitalized_True", "true, false and null in any case"},
    {"n_structure_close_unopened_array", "text after the value is not examined"},
    {"n_structure_double_array", "text after the value is not examined"},
    {"n_structure_no_data", "an empty text is null (an empty response never reaches the reader)"},
    {"n_structure_null-byte-outside-string", "NUL is whitespace"},
    {"n_structure_number_with_trailing_garbage", "text after the value is not examined"},
    {"n_structure_object_followed_by_closing_object", "text after the value is not examined"},
    {"n_structure_object_with_trailing_garbage", "text after the value is not examined"},
    {"n_structure_trailing_#", "text after the value is not examined"},
    {"n_structure_whitespace_formfeed", "form feed is whitespace"},
};

// One file of the suite as a test parameter. The stem finds the file and its entry in
// kLenientlyAccepted, while the name serves only GoogleTest.
struct SuiteFile {
    std::string stem;  // e.g. n_array_extra_close; empty when the folder is absent
    std::string name;  // a valid test name made from the stem
};

std::ostream& operator<<(std::ostream& out, const SuiteFile& f) { return out << f.stem; }

// Called while the tests are being registered, before any of them runs, so an absent folder cannot
// be skipped here. It becomes a single entry with an empty stem, which the test body turns into a
// skip.
std::vector<SuiteFile> suiteFiles() {
    std::vector<SuiteFile> out;
    std::error_code error;
    // Given an error code, the iterator's constructor does not throw for a missing folder but
    // compares equal to the end, so the loop runs zero times.
    for (const fs::directory_entry& entry : fs::directory_iterator(VELMORA_JSON_TEST_SUITE_DIR, error)) {
        if (entry.path().extension() == ".json") out.push_back({entry.path().stem().string(), {}});
    }
    // A folder is listed in no particular order. Sorting first makes the suffixes given below the
    // same on each machine.
    std::sort(out.begin(), out.end(), [](const SuiteFile& a, const SuiteFile& b) { return a.stem < b.stem; });
    std::map<std::string, int> seen;
    for (SuiteFile& f : out) {
        f.name = testName(f.stem);
        // Different stems can shrink to the same test name, and GoogleTest needs unique ones. The
        // first keeps its name; for the second the count is already 1, goes up to 2, and "_2" is
        // added.
        if (seen[f.name]++ != 0) f.name += "_" + std::to_string(seen[f.name]);
    }
    if (out.empty()) out.push_back({"", "SuiteFolderAbsent"});  // one test that reports the skip
    return out;
}

// Binary mode keeps line ends and control bytes exactly as they are in the file, and the stream
// buffer iterators do not skip whitespace. A file that cannot be opened gives an empty string,
// just like an empty file.
std::string readFile(const std::string& stem) {
    std::ifstream in(std::string(VELMORA_JSON_TEST_SUITE_DIR) + "/" + stem + ".json", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class JsonConformance : public JsonTest, public ::testing::WithParamInterface<SuiteFile> {};

// Sends one file through httpGetJson as a script would and judges it by the handle its callback
// receives: 0 for a refused body, otherwise a document. The first letter of the stem says which of
// the two is required; for i_ files both pass, provided the console agrees with the handle.
TEST_P(JsonConformance, File) {
    const std::string& stem = GetParam().stem;
    if (stem.empty()) GTEST_SKIP() << "no test suite at " << VELMORA_JSON_TEST_SUITE_DIR;
    const std::string body = readFile(stem);
    const char kind = stem[0];
    const bool lenient = kLenientlyAccepted.count(stem) != 0;

    // The response must be queued before the call, and the callback's arguments can be read only
    // after the frame that delivers it.
    http.queue(TransferScript::respond(body));
    const auto cb = newCallback();
    call("httpGetJson", {Value::text("http://suite.test/"), Value::function(cb)});
    frame();
    const std::vector<Value> args = callbackArgs(cb);
    const std::vector<host::ConsoleLine> lines = console.take();

    // With an empty body there is no handle to judge. The test then only checks that nothing was
    // called or logged, and that an empty n_ file, such as n_structure_no_data, is listed as
    // accepted.
    if (body.empty()) {
        EXPECT_TRUE(args.empty()) << "an empty response must not start the callback";
        EXPECT_TRUE(lines.empty());
        EXPECT_TRUE(kind != 'n' || lenient) << "list the empty n_ file among the accepted ones";
        return;
    }
    // Must be an ASSERT, as the next lines use args[0].
    ASSERT_EQ(args.size(), 1u);
    ASSERT_TRUE(args[0].is(Value::Kind::Int)) << args[0];
    const int handle = args[0].number();

    if (handle == 0) {
        ASSERT_EQ(lines.size(), 1u);
        // The format is compared instead of the finished text, because the reason filled into %s
        // differs from file to file.
        EXPECT_EQ(lines[0].format, "Error parsing Json: %s\n");
    } else {
        EXPECT_TRUE(lines.empty()) << describeConsole(console);
        // Each test runs in a fresh fixture, and this is its only document, so the first handle is
        // expected.
        EXPECT_EQ(handle, 1);
    }
    if (kind == 'y' || (kind == 'n' && lenient)) {
        // The message is built only when the check fails, that is when the handle is 0, and then
        // the ASSERT above has made sure that there is a line to show.
        EXPECT_NE(handle, 0) << (lenient ? kLenientlyAccepted.at(stem) : "") << ": " << lines.at(0).text;
    } else if (kind == 'n') {
        EXPECT_EQ(handle, 0) << "accepted, but no lenient rule covers it";
    }

    if (handle != 0) {
        release(handle);
        // The empty path exists in every document, so after the release only the dead handle can
        // stop the read. It tells most for a root that is an integer, like the 42 of
        // y_structure_lonely_int.
        EXPECT_EQ(getInt(handle, ""), undefined());
    }
}

INSTANTIATE_TEST_SUITE_P(TestParsing, JsonConformance, ::testing::ValuesIn(suiteFiles()),
                         [](const ::testing::TestParamInfo<SuiteFile>& info) { return info.param.name; });

// Values out of a few y_ files, not only that they parse.
struct SuiteValue {
    // The file's name without folder or extension, as readFile expects it.
    const char* stem;
    const char* function;
    // An empty path reads the root, which the files holding one bare value need.
    const char* path;
    Value expected;
};

std::ostream& operator<<(std::ostream& out, const SuiteValue& c) { return out << c.stem << ' ' << c.path; }

// With a duplicated key the later value wins, so "a" gives "c". Escaped surrogate pairs join into
// one character: D801 and DC37 make U+10437, the bytes F0 90 90 B7. y_string_null_escape reads as
// empty because the text ends at its NUL, and y_number lies beyond the range of a float and gives
// infinity.
const SuiteValue kSuiteValues[] = {
    {"y_object_duplicated_key", "jsonGetString", "a", text("c")},
    {"y_object_duplicated_key_and_value", "jsonGetString", "a", text("b")},
    {"y_object", "jsonGetString", "dfg", text("fgh")},
    {"y_object_long_strings", "jsonGetString", "x.0.id", text(std::string(40, 'x'))},
    {"y_object_escaped_null_in_key", "jsonGetInt", "foo", undefined()},
    {"y_object_extreme_numbers", "jsonGetFloat", "min", real(-1.0e28f)},
    {"y_structure_lonely_int", "jsonGetInt", "", integer(42)},
    {"y_structure_lonely_negative_real", "jsonGetFloat", "", real(-0.1f)},
    {"y_structure_lonely_string", "jsonGetString", "", text("asd")},
    {"y_structure_string_empty", "jsonGetString", "", text("")},
    {"y_structure_whitespace_array", "jsonGetInt", "size", integer(0)},
    {"y_array_heterogeneous", "jsonGetInt", "size", integer(4)},
    {"y_array_heterogeneous", "jsonGetInt", "2", integer(1)},
    {"y_array_with_several_null", "jsonGetInt", "4", integer(2)},
    {"y_number_minus_zero", "jsonGetInt", "0", integer(0)},
    {"y_number_real_capital_e", "jsonGetFloat", "0", real(1e22f)},
    {"y_number_double_close_to_zero", "jsonGetFloat", "0", real(-0.0f)},
    {"y_number", "jsonGetFloat", "0", real(INFINITY)},
    {"y_string_accepted_surrogate_pair", "jsonGetString", "0", text("\xF0\x90\x90\xB7")},
    {"y_string_last_surrogates_1_and_2", "jsonGetString", "0", text("\xF4\x8F\xBF\xBF")},
    {"y_string_1_2_3_bytes_UTF-8_sequences", "jsonGetString", "0", text("\x60\xC4\xAA\xE1\x8A\xAB")},
    {"y_string_allowed_escapes", "jsonGetString", "0", text("\"\\/\b\f\n\r\t")},
    {"y_string_unicode_escaped_double_quote", "jsonGetString", "0", text("\"")},
    {"y_string_utf8", "jsonGetString", "0", text("\xE2\x82\xAC\xF0\x9D\x84\x9E")},
    {"y_string_nonCharacterInUTF-8_U+10FFFF", "jsonGetString", "0", text("\xF4\x8F\xBF\xBF")},
    {"y_string_null_escape", "jsonGetString", "0", text("")},
};

class JsonConformanceValue : public JsonTest, public ::testing::WithParamInterface<SuiteValue> {};

TEST_P(JsonConformanceValue, ReadsBack) {
    const SuiteValue& c = GetParam();
    const std::string body = readFile(c.stem);
    // An absent folder or file reads as an empty body, so the case is skipped and not reported as
    // a failure.
    if (body.empty()) GTEST_SKIP() << "no " << c.stem << " in " << VELMORA_JSON_TEST_SUITE_DIR;
    const int handle = document(body);
    EXPECT_EQ(get(c.function, handle, c.path).result(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(TestParsing, JsonConformanceValue, ::testing::ValuesIn(kSuiteValues),
                         [](const ::testing::TestParamInfo<SuiteValue>& info) {
                             // The path is part of the name because a stem can occur more than
                             // once: y_array_heterogeneous is read at "size" and at "2".
                             return testName(std::string(info.param.stem) + "_" + info.param.path);
                         });

}  // namespace
