// velmora-host paths and post-paths as a script author runs them: the exact
// lines and notes on small documents, every line of the sample documents
// given back to get-json, and a 50 MB document listed as it streams.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "inputs.h"
#include "loopback.h"

#ifndef VELMORA_HOST_TOOL
#error "VELMORA_HOST_TOOL must name the velmora-host executable"
#endif

namespace {

using namespace std::chrono_literals;

// Only text closed by a newline counts as a line: "a\nb" gives just "a", "a\n\n" gives "a" and an
// empty line, and empty text gives an empty vector. Callers that compare line counts rely on this,
// as no empty extra entry follows the final newline.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        out.push_back(text.substr(start, end - start));
    }
    return out;
}

// velmora-host, quiet and at a fast frame rate.
e2e::RunResult velmoraHost(const std::vector<std::string>& args, std::chrono::milliseconds limit = 120s) {
    // The fixed options stand before the caller's arguments, so a case is free to begin with its
    // own options, such as --plugin or --shape, or with the command itself.
    std::vector<std::string> argv = {VELMORA_HOST_TOOL, "-q", "--rate", "1000"};
    argv.insert(argv.end(), args.begin(), args.end());
    return e2e::run(argv, limit);
}

// The loopback server, serving the documents a test puts in its own folder.
class DocumentServer {
public:
    DocumentServer() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal. If it fails, dir_ stays empty, which start() reports and the
        // destructor checks.
        char dir[] = "/tmp/velmora-paths-XXXXXX";
        if (mkdtemp(dir) != nullptr) dir_ = dir;
    }
    ~DocumentServer() {
        // The server stops before its files go. Left to its member's destructor, it would be
        // stopped only after this body had already removed the folder.
        server_.stop();
        for (const std::string& f : files_) std::remove(f.c_str());
        // rmdir removes an empty folder only, so each file made in it must have been recorded in
        // files_ and deleted by the loop above.
        if (!dir_.empty()) rmdir(dir_.c_str());
    }

    // A document to serve at /NAME.
    void put(const std::string& name, const std::string& bytes) {
        const std::string file = dir_ + "/" + name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file, so the document can be served once put() returns. Binary mode keeps the bytes
        // as given, and a second put() of the same name replaces the first.
        std::ofstream(file, std::ios::binary) << bytes;
        files_.push_back(file);
    }
    bool start(std::string& why) {
        // The constructor has no way to return an error, so a folder that could not be made shows
        // up here, with the reason in why.
        if (dir_.empty()) {
            why = "no temporary folder";
            return false;
        }
        return server_.start({"--root", dir_}, why);
    }
    std::string url(const std::string& path) const { return server_.url(path); }

private:
    e2e::LoopbackServer server_;
    std::string dir_;
    std::vector<std::string> files_;
};

// This is a plain class and not a gtest fixture, so that a test class can combine it with either
// ::testing::Test or TestWithParam without getting two Test bases. As gtest builds a new fixture
// object for each test, no server or document is shared between tests.
class WithServer {
protected:
    // It returns void because gtest's ASSERT macros leave the function with a plain return. Python
    // is looked for first, so that a machine without it gets that message and not a failed start.
    void startServer() {
        ASSERT_FALSE(e2e::findPython().empty()) << "no python3 on PATH: the loopback server needs it";
        std::string why;
        ASSERT_TRUE(server.start(why)) << why;
    }
    DocumentServer server;
};

// ---- the lines and notes of small documents ----

struct PathsCase {
    const char* label;
    // "{echo}" is the echo route's URL, "{text}" a text document's, "{document}" that of `document`
    // below, "{sevens}" a lying plugin
    std::vector<std::string> args;
    int exitCode;
    std::string out;     // exactly this on standard output
    const char* errHas;  // in standard error, when set
    std::string document = {};  // served at "{document}": bytes a command line cannot carry
};

// gtest finds this through the argument's type, so it must stay in the same namespace as
// PathsCase. Without it a failure would show the struct as raw bytes.
void PrintTo(const PathsCase& c, std::ostream* out) { *out << c.label; }

// One test body serves all the suites instantiated from it below; they differ only in their cases.
// No document is put in the folder, as the cases use the server's own routes.
class PathsLines : public WithServer, public ::testing::TestWithParam<PathsCase> {};

TEST_P(PathsLines, PrintExactly) {
    const PathsCase& c = GetParam();
    server.put("document.json", c.document);
    startServer();
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
        args.push_back(a == "{echo}"       ? server.url("/echo")
                       : a == "{text}"     ? server.url("/text")
                       : a == "{document}" ? server.url("/document.json")
                       : a == "{sevens}"   ? std::string(VELMORA_SEVENS_PLUGIN)
                                           : a);
    }
    const e2e::RunResult r = velmoraHost(args);
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.out, c.out) << r.err;
    if (c.errHas != nullptr) {
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Notes, PathsLines,
    ::testing::Values(
        PathsCase{"integers",
                  {"post-paths", "{echo}",
                   R"({"n": 5, "id": 505874924095815681, "neg": -2147483649, "min": -2147483648, "zero": -0})"},
                  0,
                  "int:n = 5\n"
                  "int:id = 797065217  # low 32 bits of 505874924095815681\n"
                  "int:neg = 2147483647  # low 32 bits of -2147483649\n"
                  "int:min = -2147483648\n"
                  "int:zero = 0\n",
                  nullptr},
        PathsCase{"floats",
                  {"post-paths", "{echo}",
                   R"({"f": 0.1234567891, "g": 2.5, "h": 0.1, "big": 1e39, "tiny": 1e-40, "whole": 3.0, "e": 1E3})"},
                  0,
                  "float:f = 0.12345679  # 32-bit float of 0.1234567891\n"
                  "float:g = 2.5\n"
                  "float:h = 0.1\n"
                  "float:big = inf  # 32-bit float of 1e+39\n"
                  "float:tiny = 1e-40\n"
                  "float:whole = 3.0\n"
                  "float:e = 1000.0\n",
                  nullptr},
        PathsCase{"no_reader",
                  {"post-paths", "{echo}", R"({"t": true, "f": false, "z": null, "u": 9223372036854775808, "o": {}})"},
                  0,
                  "int:t = undefined  # true: no reader gives booleans\n"
                  "int:f = undefined  # false: no reader gives booleans\n"
                  "string:z = undefined  # null: no reader gives null\n"
                  "int:u = undefined  # 9223372036854775808: no reader gives integers from 2^63 up\n"
                  "string:o = undefined  # empty object: no reader gives objects\n",
                  nullptr},
        PathsCase{"number_texts",
                  {"post-paths", "{echo}",
                   R"({"i": "42", "x": "4.5", "id": "505874924095815681", "e": "1e39", "w": " 42", "p": "+7"})"},
                  0,
                  "string:i = \"42\"  # also int: 42, float: 42.0\n"
                  "string:x = \"4.5\"  # also float: 4.5\n"
                  "string:id = \"505874924095815681\"  # integer text beyond 32 bits: int: gives undefined, "
                  "float: 505874920000000000.0\n"
                  "string:e = \"1e39\"  # float text beyond the 32-bit float range: float: gives undefined\n"
                  "string:w = \" 42\"\n"
                  "string:p = \"+7\"  # also int: 7, float: 7.0\n",
                  nullptr},
        PathsCase{"nul_cuts_a_string",
                  {"post-paths", "{echo}", R"({"s": "ab\u0000cd", "n": "4\u00002"})"},
                  0,
                  "string:s = \"ab\"  # a NUL byte cuts it: a script gets 2 of 5 bytes\n"
                  "string:n = \"4\"  # a NUL byte cuts it: a script gets 1 of 3 bytes\n",
                  nullptr},
        PathsCase{"key_with_a_dot",
                  {"post-paths", "{echo}", R"({"a.b": 1, "a": {"b": 2}, "x.y": {"z": 3}})"},
                  0,
                  "int:a.b = 2  # unreachable: the key contains \".\"\n"
                  "int:a.b = 2\n"
                  "int:x.y.z = undefined  # unreachable: the key contains \".\"\n",
                  nullptr},
        PathsCase{"key_with_a_nul",
                  {"post-paths", "{echo}", R"({"a\u0000b": 1, "a": 2})"},
                  0,
                  "int:a\\x00b = 2  # unreachable: the key contains a NUL byte, where the path text ends; control "
                  "bytes of the path shown as \\xNN\n"
                  "int:a = 2\n",
                  nullptr},
        PathsCase{"empty_keys",
                  {"post-paths", "{echo}", R"({"": 1, "e": {"": 2}, "l": {"": [3]}})"},
                  0,
                  "int: = undefined  # unreachable: the key is empty, and the empty path is the whole document\n"
                  "int:e. = 2\n"
                  "int:l..size = 1\n"
                  "int:l..0 = 3\n",
                  nullptr},
        PathsCase{"control_bytes_in_a_key",
                  {"post-paths", "{echo}", R"({"a\nb": 1})"},
                  0,
                  "int:a\\x0ab = 1  # control bytes of the path shown as \\xNN\n",
                  nullptr},
        // The members a later one of the same key hides are not listed; what
        // they hold counts for nothing, not even their own repeated keys.
        PathsCase{"repeated_keys",
                  {"post-paths", "{echo}",
                   R"({"a": 1, "a": 2, "k": {"x": 1, "x": 2}, "k": {"y": 3, "y": 4}, "z": [5], "z": 6})"},
                  0,
                  "int:a = 2  # repeated key: this later value is the one read\n"
                  "int:k.y = 4  # repeated key: this later value is the one read\n"
                  "int:z = 6  # repeated key: this later value is the one read\n",
                  nullptr},
        PathsCase{"arrays",
                  {"post-paths", "{echo}", R"({"list": [1, [2, "x"], [], {"a": null}]})"},
                  0,
                  "int:list.size = 4\n"
                  "int:list.0 = 1\n"
                  "int:list.1.size = 2\n"
                  "int:list.1.0 = 2\n"
                  "string:list.1.1 = \"x\"\n"
                  "int:list.2.size = 0\n"
                  "string:list.3.a = undefined  # null: no reader gives null\n",
                  nullptr},
        PathsCase{"root_int", {"post-paths", "{echo}", "5"}, 0, "int: = 5\n", nullptr},
        PathsCase{"root_string", {"post-paths", "{echo}", R"("hi")"}, 0, "string: = \"hi\"\n", nullptr},
        PathsCase{"root_array", {"post-paths", "{echo}", "[[]]"}, 0, "int:size = 1\nint:0.size = 0\n", nullptr}),
    [](const ::testing::TestParamInfo<PathsCase>& info) { return std::string(info.param.label); });

const char* const kNested = R"({"a": {"b": [1, 2], "c": 3}, "ab": 4})";

INSTANTIATE_TEST_SUITE_P(
    Prefix, PathsLines,
    ::testing::Values(
        PathsCase{"an_object", {"post-paths", "{echo}", kNested, "a"}, 0,
                  "int:a.b.size = 2\nint:a.b.0 = 1\nint:a.b.1 = 2\nint:a.c = 3\n", nullptr},
        PathsCase{"an_element", {"post-paths", "{echo}", kNested, "a.b.1"}, 0, "int:a.b.1 = 2\n", nullptr},
        PathsCase{"a_size", {"post-paths", "{echo}", kNested, "a.b.size"}, 0, "int:a.b.size = 2\n", nullptr},
        PathsCase{"nothing_there", {"post-paths", "{echo}", kNested, "a.x"}, 10, "",
                  "velmora-host: nothing in the document is at or below a.x\n"},
        PathsCase{"below_a_number", {"post-paths", "{echo}", kNested, "a.c.d"}, 10, "",
                  "velmora-host: nothing in the document is at or below a.c.d\n"},
        // N is every element only in the folded view.
        PathsCase{"n_without_shape", {"post-paths", "{echo}", kNested, "a.b.N"}, 10, "",
                  "velmora-host: nothing in the document is at or below a.b.N (N stands for every element only "
                  "with --shape)\n"}),
    [](const ::testing::TestParamInfo<PathsCase>& info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(
    Shape, PathsLines,
    ::testing::Values(
        PathsCase{"counts_and_kinds",
                  {"--shape", "post-paths", "{echo}",
                   R"({"a": [{"x": 1, "s": "p", "l": [1, 2]}, {"x": 2, "s": null, "l": []}, {"x": 3, "l": [5]}], "b": 1})"},
                  0,
                  "int:a.size = 3\n"
                  "int:a.N.x  # 3 of 3 elements\n"
                  "string:a.N.s  # 2 of 3 elements: string in 1, undefined (null) in 1\n"
                  "int:a.N.l.size  # 3 of 3 elements\n"
                  "int:a.N.l.N  # 3 of 3 elements\n"
                  "int:b = 1\n",
                  nullptr},
        PathsCase{"notes_counted",
                  {"post-paths", "{echo}", R"([{"id": 5}, {"id": 4294967297}, {"id": "7"}, {"id": true}])", "--shape"},
                  0,
                  "int:size = 4\n"
                  "int:N.id  # 4 of 4 elements: int in 2, int from a string's text in 1, undefined (true) in 1; low "
                  "32 bits of a larger integer in 1; int: takes the text too in 1; float: takes the text too in 1\n",
                  nullptr},
        PathsCase{"all_undefined",
                  {"--shape", "post-paths", "{echo}", R"([null, null])"},
                  0,
                  "int:size = 2\nstring:N  # 2 of 2 elements: undefined (null)\n",
                  nullptr},
        PathsCase{"prefix_pins_an_index",
                  {"--shape", "post-paths", "{echo}", R"({"a": [[1, 2], [3]]})", "a.0"},
                  0,
                  "int:a.0.size = 2\nint:a.0.N  # 2 of 2 elements\n",
                  nullptr},
        // As copied from the folded view: N is every element of its array.
        PathsCase{"prefix_with_n",
                  {"--shape", "post-paths", "{echo}",
                   R"({"s": [{"u": {"n": "a", "f": 1}, "x": 1}, {"u": {"n": "b"}}, {"x": 2}], "N": {"u": 5}})",
                   "s.N.u"},
                  0,
                  "string:s.N.u.n  # 2 of 3 elements\nint:s.N.u.f  # 1 of 3 elements\n",
                  nullptr},
        PathsCase{"prefix_with_two_ns",
                  {"--shape", "post-paths", "{echo}", R"({"a": [[[1], [2, 3]], [[4]]], "b": 0})", "a.N.N"},
                  0,
                  "int:a.N.N.size  # 3 of 3 elements\nint:a.N.N.N  # 4 of 4 elements\n",
                  nullptr},
        PathsCase{"prefix_with_n_and_an_index",
                  {"--shape", "post-paths", "{echo}", R"({"a": [{"b": [5, 6]}, {"b": [7]}]})", "a.N.b.1"},
                  0,
                  "int:a.N.b.1  # 1 of 2 elements\n",
                  nullptr},
        PathsCase{"prefix_with_n_at_a_size",
                  {"--shape", "post-paths", "{echo}", R"({"a": [[1, 2], [3]]})", "a.N.size"},
                  0,
                  "int:a.N.size  # 2 of 2 elements\n",
                  nullptr},
        // An object's key N is a key like any other.
        PathsCase{"n_as_a_key",
                  {"--shape", "post-paths", "{echo}", R"({"N": {"u": 5}, "a": [{"u": 6}]})", "N.u"},
                  0,
                  "int:N.u = 5\n",
                  nullptr},
        PathsCase{"prefix_with_n_matching_nothing",
                  {"--shape", "post-paths", "{echo}", R"({"a": [{"b": 1}]})", "a.N.c"},
                  10,
                  "",
                  "velmora-host: nothing in the document is at or below a.N.c\n"},
        // Integers from 2^63 up, in the same words as the listing's note.
        PathsCase{"largest_integers",
                  {"--shape", "post-paths", "{echo}", R"([9223372036854775808, 1])"},
                  0,
                  "int:size = 2\nint:N  # 2 of 2 elements: undefined (integer from 2^63 up) in 1, int in 1\n",
                  nullptr}),
    [](const ::testing::TestParamInfo<PathsCase>& info) { return std::string(info.param.label); });

// A plugin whose "jsonGetInt" gives 7 everywhere, and whose other readers
// give nothing: each line whose reads differ from the document says how.
const char* const kSevensDiffer = "velmora-host: for 4 values the plugin's reads differ from the document; their lines";

INSTANTIATE_TEST_SUITE_P(
    Mismatch, PathsLines,
    ::testing::Values(
        PathsCase{"each_line",
                  {"--plugin", "{sevens}", "post-paths", "{echo}", R"({"a": 7, "b": 8, "s": "x", "l": [1]})"},
                  9,
                  "int:a = 7\n"
                  "int:b = 7  # the plugin differs from the document: int: gives 7, expected 8\n"
                  "string:s = undefined  # the plugin differs from the document: int: gives 7, expected undefined, "
                  "string: gives undefined, expected \"x\"\n"
                  "int:l.size = 7  # the plugin differs from the document: int: gives 7, expected 1, float: gives "
                  "undefined, expected 1\n"
                  "int:l.0 = 7  # the plugin differs from the document: int: gives 7, expected 1\n",
                  kSevensDiffer},
        // Folded, the first element of each kind on a line is read through the plugin.
        PathsCase{"folded",
                  {"--plugin", "{sevens}", "--shape", "post-paths", "{echo}", R"([{"x": [8]}, {"x": [7, 7]}])"},
                  9,
                  "int:size = 7  # the plugin differs from the document: int: gives 7, expected 2, float: gives "
                  "undefined, expected 2\n"
                  "int:N.x.size  # 2 of 2 elements; the plugin differs from the document in the element read through "
                  "it (the listing without --shape reads every one)\n"
                  "int:N.x.N  # 3 of 3 elements; the plugin differs from the document in the element read through it "
                  "(the listing without --shape reads every one)\n",
                  "velmora-host: for 3 values the plugin's reads differ from the document; their lines say how\n"},
        // The lying plugin gives a handle for any body: one the reader built
        // into velmora-host refuses is not listed.
        PathsCase{"handle_for_a_body_the_reader_refuses",
                  {"--plugin", "{sevens}", "post-paths", "{echo}", "not JSON"},
                  8,
                  "",
                  "velmora-host: the plugin gave handle 1, but its reader as built into velmora-host refuses the body "
                  "("},
        PathsCase{"folded_kinds",
                  {"--plugin", "{sevens}", "--shape", "post-paths", "{echo}", R"({"a": [{"x": 8}, {"x": "s"}, {"x": 9}]})"},
                  9,
                  "int:a.size = 7  # the plugin differs from the document: int: gives 7, expected 3, float: gives "
                  "undefined, expected 3\n"
                  "int:a.N.x  # 3 of 3 elements: int in 2, undefined (string) in 1; the plugin differs from the "
                  "document in all 2 elements read through it (the listing without --shape reads every one)\n",
                  "velmora-host: for 3 values the plugin's reads differ from the document; their lines say how\n"}),
    [](const ::testing::TestParamInfo<PathsCase>& info) { return std::string(info.param.label); });

// Bodies the plugin's lenient reader takes and strict JSON does not: listed
// all the same, then one line names the first leniency, where nlohmann::json
// cannot read the body a second time.
#define NOT_STRICT(what) "velmora-host: not strict JSON: " what "; no second reading\n"

INSTANTIATE_TEST_SUITE_P(
    Lenient, PathsLines,
    ::testing::Values(
        PathsCase{"comma_before_a_bracket", {"post-paths", "{echo}", "[1, 2,]"}, 0,
                  "int:size = 2\nint:0 = 1\nint:1 = 2\n", NOT_STRICT("a comma before a closing bracket at line 1, column 6")},
        PathsCase{"comma_before_a_brace", {"post-paths", "{echo}", "{\"a\": 1,\n}"}, 0, "int:a = 1\n",
                  NOT_STRICT("a comma before a closing brace at line 1, column 8")},
        PathsCase{"where_on_a_later_line", {"post-paths", "{echo}", "{\n  \"a\": [1, 2],\n  \"b\": [3,\n        4,],\n}"}, 0,
                  "int:a.size = 2\nint:a.0 = 1\nint:a.1 = 2\nint:b.size = 2\nint:b.0 = 3\nint:b.1 = 4\n",
                  NOT_STRICT("a comma before a closing bracket at line 4, column 10")},
        PathsCase{"capital_true", {"post-paths", "{echo}", R"({"a": True, "b": NULL})"}, 0,
                  "int:a = undefined  # true: no reader gives booleans\nstring:b = undefined  # null: no reader gives "
                  "null\n",
                  NOT_STRICT("a word not in lower case (True) at line 1, column 7")},
        PathsCase{"text_after_the_value", {"post-paths", "{echo}", R"({"a": 1} and more)"}, 0, "int:a = 1\n",
                  NOT_STRICT("text after the value at line 1, column 10")},
        PathsCase{"leading_zeros", {"post-paths", "{echo}", "[007, -01.5]"}, 0,
                  "int:size = 2\nint:0 = 7\nfloat:1 = -1.5\n", NOT_STRICT("a number with a leading zero (007) at line 1, column 2")},
        PathsCase{"form_feed", {"post-paths", "{echo}", "[1,\f2]"}, 0, "int:size = 2\nint:0 = 1\nint:1 = 2\n",
                  NOT_STRICT("a form feed as white space at line 1, column 4")},
        PathsCase{"vertical_tab", {"post-paths", "{echo}", "[1\v]"}, 0, "int:size = 1\nint:0 = 1\n",
                  NOT_STRICT("a vertical tab as white space at line 1, column 3")},
        PathsCase{"nul_as_white_space", {"paths", "{document}"}, 0, "int:size = 2\nint:0 = 1\nint:1 = 2\n",
                  NOT_STRICT("a NUL byte as white space at line 1, column 4"), std::string("[1,\0 2]", 7)},
        PathsCase{"raw_nul_in_a_string", {"paths", "{document}"}, 0,
                  "string:s = \"a\"  # a NUL byte cuts it: a script gets 1 of 3 bytes\n",
                  NOT_STRICT("a raw NUL byte in a string at line 1, column 9"), std::string("{\"s\": \"a\0b\"}", 12)},
        // The Latin-1 body of a script author's report: the byte passes through.
        PathsCase{"latin1_string", {"paths", "{document}"}, 0, "string:name = \"caf\xe9\"\nint:ok = 1\n",
                  NOT_STRICT("a byte that is not UTF-8 (0xe9) in a string at line 1, column 14"), "{\"name\": \"caf\xe9\", \"ok\": 1}"},
        PathsCase{"latin1_key", {"paths", "{document}"}, 0, "int:caf\xe9 = 1\n",
                  NOT_STRICT("a byte that is not UTF-8 (0xe9) in a key at line 1, column 6"), "{\"caf\xe9\": 1}"},
        // A surrogate encoded in UTF-8 is no UTF-8 character; a pair escaped is.
        PathsCase{"encoded_surrogate", {"paths", "{document}"}, 0, "int:size = 2\nstring:0 = \"\xed\xa0\x80\"\n"
                  "string:1 = \"\xf0\x9f\x98\x80\"\n",
                  NOT_STRICT("a byte that is not UTF-8 (0xed) in a string at line 1, column 3"), "[\"\xed\xa0\x80\", \"\\ud83d\\ude00\"]"}),
    [](const ::testing::TestParamInfo<PathsCase>& info) { return std::string(info.param.label); });

// What the plugin refuses is not listed: its callback receives handle 0.
INSTANTIATE_TEST_SUITE_P(
    Refused, PathsLines,
    ::testing::Values(PathsCase{"not_json_at_all", {"paths", "{text}"}, 6, "", "velmora-host: not JSON: HTTP 200"},
                      PathsCase{"byte_order_mark", {"post-paths", "{echo}", "\xef\xbb\xbf[1]"}, 6, "",
                                "velmora-host: not JSON: HTTP 200"}),
    [](const ::testing::TestParamInfo<PathsCase>& info) { return std::string(info.param.label); });

// Strict JSON is read a second time with nlohmann::json, silently where the readings agree.
INSTANTIATE_TEST_SUITE_P(
    Strict, PathsLines,
    ::testing::Values(PathsCase{"no_line_after_the_listing", {"post-paths", "{echo}", R"({"a": [1, 2.5, "x"]})"}, 0,
                                "int:a.size = 3\nint:a.0 = 1\nfloat:a.1 = 2.5\nstring:a.2 = \"x\"\n", nullptr}),
    [](const ::testing::TestParamInfo<PathsCase>& info) { return std::string(info.param.label); });

// Each message starts with the command it is about. The URLs are still real ones, so a refusal
// here comes from the arguments and not from a failed request.
INSTANTIATE_TEST_SUITE_P(
    Usage, PathsLines,
    ::testing::Values(
        PathsCase{"with_a_write", {"paths", "{echo}", "--set-int", "a=1"}, 2, "",
                  "paths: the listing shows the document as the body has it"},
        PathsCase{"shape_with_get_json", {"get-json", "{echo}", "--shape"}, 2, "",
                  "get-json: --shape is for paths and post-paths"},
        PathsCase{"no_url", {"paths"}, 2, "", "paths: missing URL"},
        PathsCase{"two_prefixes", {"paths", "{echo}", "a", "b"}, 2, "", "paths: too many arguments"},
        PathsCase{"no_body", {"post-paths", "{echo}"}, 2, "", "post-paths: missing BODY"}),
    [](const ::testing::TestParamInfo<PathsCase>& info) { return std::string(info.param.label); });

// ---- every line given back to get-json ----

// A document with a value of every kind and every note, on keys a shell can pass.
const char* const kEveryKind =
    R"({"n": 5, "id": 505874924095815681, "f": 0.1234567891, "big": 1e39, "tiny": 1e-40, "t": true, "z": null,)"
    R"( "u": 18446744073709551615, "o": {}, "s": "42", "x": "4.5", "ids": "505874924095815681", "e": "1e39",)"
    R"( "nul": "ab\u0000cd", "a.b": 1, "a": {"b": [2, [], {"c": "d"}]}, "k": 1, "k": 2, "": {"": 7},)"
    R"( "size": {"size": [8]}, "é": "ü"})";

// Only "every_kind" is defined in this file; any other name is looked up among the shared inputs.
std::string documentNamed(const std::string& name) { return name == "every_kind" ? kEveryKind : inputs::byName(name).bytes; }

// The parameter is the document's name and serves directly as the test's name, so it has to be a
// valid gtest name too.
class PasteBack : public WithServer, public ::testing::TestWithParam<std::string> {};

// Each line starts with a read that get-json takes, and get-json prints that
// read's value as the line does.
TEST_P(PasteBack, EveryLineReadsTheSameInGetJson) {
    server.put("document.json", documentNamed(GetParam()));
    startServer();
    const std::string url = server.url("/document.json");
    const e2e::RunResult listed = velmoraHost({"paths", url});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // Strict JSON, read a second time by nlohmann::json, which agrees in silence.
    EXPECT_EQ(listed.err, "");
    const std::vector<std::string> lines = linesOf(listed.out);
    ASSERT_FALSE(lines.empty());

    std::size_t checked = 0;
    while (checked < lines.size()) {
        // As many reads as fit well within the kernel's limit on arguments.
        std::vector<std::string> args = {"get-json", url};
        std::size_t bytes = 0;
        for (std::size_t i = checked; i < lines.size() && bytes < 256 * 1024; ++i) {
            const std::size_t eq = lines[i].find(" = ");
            ASSERT_NE(eq, std::string::npos) << lines[i];
            args.push_back(lines[i].substr(0, eq));
            bytes += eq + 1;
        }
        const e2e::RunResult r = velmoraHost(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::vector<std::string> read = linesOf(r.out);
        ASSERT_EQ(read.size(), args.size() - 1) << r.out;
        EXPECT_EQ(read.front(), "handle 1");
        for (std::size_t i = 1; i < read.size(); ++i, ++checked) {
            const std::string& line = lines[checked];
            const bool same = line == read[i] || (line.rfind(read[i], 0) == 0 && line.compare(read[i].size(), 4, "  # ") == 0);
            EXPECT_TRUE(same) << "paths listed: " << line << "\nget-json gave: " << read[i];
        }
    }
}

// The sample documents are there when ../shared/data is; otherwise bodies of the same shapes stand in.
INSTANTIATE_TEST_SUITE_P(Documents, PasteBack, ::testing::Values("every_kind", "twitter", "citm_catalog", "canada"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// ---- --shape on the sample documents ----

struct ShapeCase {
    // Names the input to serve and, through the suite's name function, the test itself.
    const char* document;
    const char* line;  // how one of the folded lines starts
};

void PrintTo(const ShapeCase& c, std::ostream* out) { *out << c.document; }

class ShapeOfSamples : public WithServer, public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ShapeOfSamples, FoldsEachArrayIntoItsShapes) {
    server.put("document.json", documentNamed(GetParam().document));
    startServer();
    const std::string url = server.url("/document.json");
    // The full listing is fetched only for its length, against which the folded one is measured.
    const e2e::RunResult full = velmoraHost({"paths", url});
    const e2e::RunResult folded = velmoraHost({"paths", "--shape", url});
    ASSERT_EQ(folded.exitCode, 0) << folded.err;
    const std::vector<std::string> lines = linesOf(folded.out);
    const std::string start = GetParam().line;
    // A match at the start is enough, as notes may follow the count. The citm_catalog case stops
    // right after the # and so leaves the count itself open.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; }))
        << folded.out;
    // The folded listing must be less than a quarter of the full one: 100 folded lines need more
    // than 400 unfolded. Multiplying avoids the rounding a division would bring.
    EXPECT_LT(lines.size() * 4, linesOf(full.out).size()) << "folding left most lines as they were";
    for (const std::string& line : lines) {
        // Each line must be of one of two forms. A plain one gives a value and has no N step
        // inside its path; a shaped one gives no value but a note that counts elements. One form
        // needs " = " and the other forbids it, so no line can be both.
        const bool plain = line.find(" = ") != std::string::npos && line.find(".N.") == std::string::npos;
        const bool shaped = line.find(" = ") == std::string::npos && line.find("  # ") != std::string::npos &&
                            line.find(" elements") != std::string::npos;
        EXPECT_TRUE(plain || shaped) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, ShapeOfSamples,
    ::testing::Values(ShapeCase{"twitter", "int:statuses.N.user.followers_count  # 100 of 100 elements"},
                      ShapeCase{"citm_catalog", "int:performances.N.seatCategories.N.areas.N.blockIds.size  # "},
                      ShapeCase{"canada", "string:features.N.geometry.type  # 1 of 1 elements"}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.document); });

// ---- scale ----

class LargeDocument : public WithServer, public ::testing::Test {};

// 50 MB of pages of twitter's shape lists line for line as one page does,
// without holding the listing: the listing costs velmora-host little more
// memory than reading the document with get-json.
TEST_F(LargeDocument, ListsFiftyMegabytesAsItStreams) {
    const std::string page = inputs::byName("twitter").bytes;
    const std::size_t pages = (50u << 20) / page.size() + 1;
    std::string body = "{\"pages\": [";
    for (std::size_t i = 0; i < pages; ++i) body += (i ? "," : "") + page;
    body += "]}";
    server.put("page.json", page);
    server.put("pages.json", body);
    body = std::string();
    startServer();
    const std::string pageUrl = server.url("/page.json");
    const std::string bodyUrl = server.url("/pages.json");

    const e2e::RunResult one = velmoraHost({"paths", pageUrl});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    const std::vector<std::string> pageLines = linesOf(one.out);
    const e2e::RunResult all = velmoraHost({"paths", bodyUrl}, 280s);
    ASSERT_FALSE(all.timedOut);
    ASSERT_EQ(all.exitCode, 0) << all.err;

    // Each page's lines are the page's own, with its path in front.
    std::size_t at = 0;
    auto nextLine = [&] {
        const std::size_t end = all.out.find('\n', at);
        if (end == std::string::npos) return std::string("(no more lines)");
        std::string line = all.out.substr(at, end - at);
        at = end + 1;
        return line;
    };
    ASSERT_EQ(nextLine(), "int:pages.size = " + std::to_string(pages));
    for (std::size_t p = 0; p < pages; ++p) {
        for (const std::string& line : pageLines) {
            const std::size_t colon = line.find(':') + 1;
            const std::string expected = line.substr(0, colon) + "pages." + std::to_string(p) + "." + line.substr(colon);
            const std::string got = nextLine();
            ASSERT_EQ(got, expected) << "page " << p;
        }
    }
    EXPECT_EQ(at, all.out.size());

// AddressSanitizer's quarantine of freed blocks alone can hold hundreds of
// megabytes; with small limits every document takes several times its normal
// room, and paths holds two: the plugin's and its own reading.
#if !defined(VELMORA_SANITIZE) && !VELMORA_SMALL_LIMITS
    const e2e::RunResult read = velmoraHost({"get-json", bodyUrl});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    const long listingKiB = static_cast<long>(all.out.size() / 1024);
    EXPECT_LT(all.peakKiB, read.peakKiB + listingKiB / 2)
        << "paths peaked at " << all.peakKiB << " KiB, get-json at " << read.peakKiB << " KiB, the listing is "
        << listingKiB << " KiB";
#endif
}

// The folded view of elements below a long key costs the document, not the
// key's length times the elements: each element is read through its own
// segment, and the plugin is asked for the first of each kind on a line.
// Read element by element through the plugin, with the whole path each time,
// this would take hours; the ctest timeout bounds it.
TEST_F(LargeDocument, FoldsElementsBelowAMegabyteKeyInTimeLinearInTheDocument) {
    const std::string key(1u << 20, 'k');
    std::string body = "{\"" + key + "\": [";
    for (int i = 0; i < 20000; ++i) body += R"({"a": [1, 2], "s": "x"},)";
    for (int i = 0; i < 100000; ++i) body += i ? ",1" : "1";
    body += "]}";
    server.put("long_key.json", body);
    startServer();
    const e2e::RunResult r = velmoraHost({"paths", "--shape", server.url("/long_key.json")});
    ASSERT_FALSE(r.timedOut);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "int:" + key + ".size = 120000\n"
                     "int:" + key + ".N.a.size  # 20000 of 120000 elements\n"
                     "int:" + key + ".N.a.N  # 40000 of 40000 elements\n"
                     "string:" + key + ".N.s  # 20000 of 120000 elements\n"
                     "int:" + key + ".N  # 100000 of 120000 elements\n");
    EXPECT_EQ(r.err, "");
}

// ---- every body the plugin takes ----

// Each file of the JSON test suite that the plugin reads into a document is
// listed: strict ones read a second time in silence, the others with the
// line that names their first leniency.
TEST(SuiteFiles, EveryBodyThePluginReadsIsListed) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_directory(VELMORA_JSON_TEST_SUITE_DIR, error)) GTEST_SKIP() << "no " << VELMORA_JSON_TEST_SUITE_DIR;
    ASSERT_FALSE(e2e::findPython().empty()) << "no python3 on PATH: the loopback server needs it";
    e2e::LoopbackServer server;
    std::string why;
    ASSERT_TRUE(server.start({"--root", VELMORA_JSON_TEST_SUITE_DIR}, why)) << why;
    std::size_t listed = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(VELMORA_JSON_TEST_SUITE_DIR, error)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".json") continue;
        std::string quoted;  // the name in a URL: some hold '#' or '+'
        for (const unsigned char c : name) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            quoted += std::isalnum(c) || c == '_' || c == '-' || c == '.' ? std::string(1, static_cast<char>(c)) : buf;
        }
        const e2e::RunResult r = velmoraHost({"paths", server.url("/" + quoted)});
        ASSERT_FALSE(r.timedOut) << name;
        // 6: the plugin refuses the body; 4: an empty one starts no callback.
        if (r.exitCode == 6 || r.exitCode == 4) continue;
        ++listed;
        EXPECT_EQ(r.exitCode, 0) << name << "\n" << r.err;
        EXPECT_FALSE(r.out.empty()) << name;
        if (name.rfind("y_", 0) == 0) {
            EXPECT_EQ(r.err, "") << name;
        } else if (!r.err.empty()) {
            EXPECT_EQ(r.err.rfind("velmora-host: not strict JSON: ", 0), 0u) << name << "\n" << r.err;
        }
    }
    EXPECT_GT(listed, 0u);
}

}  // namespace
