// velmora-host as a person runs it: its output, messages and exit codes,
// against the loopback server, with the built plugin and with plugins a
// server must turn away.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "dynamic_symbols.h"
#include "loopback.h"
#include "velmora_version.h"

#ifndef VELMORA_HOST_TOOL
#error "VELMORA_HOST_TOOL must name the velmora-host executable"
#endif

namespace {

using namespace std::chrono_literals;

// One run of the tool and what it must leave behind. The tables below fill this aggregate by
// position, so moving or inserting a field shifts the meaning of the rows, and swapping two
// neighbouring pointer fields would still compile. The last two fields have defaults, so a row may
// stop after errLacks; a row that sets input must first give outLacks, empty if need be, as
// body_from_standard_input does with {}.
struct HostCase {
    // Becomes the test's name through the lambda that closes each suite, so it must be unique
    // within its suite and hold only letters, digits and underscores; GoogleTest refuses other
    // names.
    const char* label;
    // Appended after the tool's path, so an empty list runs the tool with no arguments at all.
    // {body-file} and {nul-file} are filled in as well. Only a row with {http} in its arguments
    // gets a running server, and so only such a row needs Python.
    std::vector<std::string> args;  // {http}, {refused}, {plugin}, {no-frame}, {old-interface}, {bare}, {not-elf} are filled in
    // The tables expect 0 for a run that did its work, 1 for a body cut short, 2 for wrong usage,
    // 3 for a plugin that cannot be used, 4 for no callback, 5 for a timeout and 6 for a body that
    // is not JSON.
    int exitCode;
    // An empty string is a real expectation while outHas is null: nothing at all may be printed.
    // The Usage and Plugins rows rely on this to show that a failure leaves standard output empty
    // for whatever reads it.
    std::string out;        // exactly this on standard output, unless outHas is set
    // Meant for long text such as help. Once it is set, out is not compared, so a row cannot ask
    // for both.
    const char* outHas;     // in standard output
    // Null switches this check off; it does not ask for an empty standard error.
    const char* errHas;     // in standard error
    const char* errLacks;   // never in standard error
    // Checked in addition to out or outHas, whichever of the two applies.
    std::vector<std::string> outLacks = {};  // none of these in standard output
    std::string input = {};  // standard input: a file, "{body-file}" filled in too; else /dev/null
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HostCase. Without it a failing row would be shown as a dump of the struct's raw bytes instead of
// its label.
void PrintTo(const HostCase& c, std::ostream* out) { *out << c.label; }

// A body a test sends from a file: its newlines must arrive, and the text
// after a NUL byte must not.
const std::string kBodyFile = "{\"from\": \"file\",\n \"n\": 3}\n";
// The length is given because a string built from the bare literal would end at the NUL and the
// file would hold nothing after it. Eight bytes stand before the NUL, which is the bodyLength = 8
// that body_file_cut_at_a_nul expects.
const std::string kNulFile = std::string("{\"a\": 1}\0{\"b\": 2}", 16);

// GoogleTest makes a new fixture object for each row, so each has its own folder, body files and
// server object, and rows can run in any order or in parallel processes without meeting in /tmp.
class VelmoraHostTest : public ::testing::TestWithParam<HostCase> {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X's, so this must be a writable array and
        // not a pointer to a literal. The name is copied into dir_ only once the folder exists.
        char dir[] = "/tmp/velmora-host-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before the tool can open it. Binary mode keeps the bytes as they are;
        // body_from_a_file counts on exactly 26 of them, both newlines included.
        std::ofstream(bodyFile(), std::ios::binary) << kBodyFile;
        std::ofstream(nulFile(), std::ios::binary) << kNulFile;
    }
    // Also runs after a skipped or failed test body, so the cleanup belongs here and not at the
    // end of the test.
    void TearDown() override {
        server.stop();
        std::remove(bodyFile().c_str());
        std::remove(nulFile().c_str());
        // rmdir removes only an empty folder, so the two files have to go first. A file added in
        // SetUp needs its own removal above this line, or the folder stays behind.
        rmdir(dir_.c_str());
    }
    // Built from dir_ on each call, so it names the right file only after SetUp has set dir_.
    std::string bodyFile() const { return dir_ + "/body.json"; }
    std::string nulFile() const { return dir_ + "/nul.json"; }
    // Constructed for each row but started by the test body, and only if an argument asks for it.
    // TearDown calls stop() in either case.
    e2e::LoopbackServer server;
    std::string dir_;
};

// Replaces each occurrence of key in its own copy of arg, so the caller's text stays as it was. An
// argument without the key comes back unchanged, which lets the test try all its placeholders on
// each argument in turn.
std::string fill(std::string arg, const std::string& key, const std::string& by) {
    // The search starts from the front again after each replacement, so by must not contain key:
    // the loop would then find it anew and never end. With "{http}/text" the first pass puts the
    // server's address in front of "/text", and the second finds nothing and stops.
    for (std::size_t at; (at = arg.find(key)) != std::string::npos;) arg.replace(at, key.size(), by);
    return arg;
}

// Runs one row of whichever suite it is instantiated with: start a server if an argument needs
// one, turn the placeholders into real paths and addresses, run the tool as a separate process,
// then compare exit code and both output streams with the row.
TEST_P(VelmoraHostTest, ExitCodeAndOutput) {
    const HostCase& c = GetParam();
    // Looks at the raw arguments, before the placeholders are replaced; afterwards {http} would no
    // longer be there to find. Rows about help, usage and plugin loading thus run on a machine
    // without Python too.
    bool needsServer = false;
    for (const std::string& a : c.args) needsServer = needsServer || a.find("{http}") != std::string::npos;
    if (needsServer) {
        // The macro returns from the test body, so nothing below runs, and the row is reported as
        // skipped and not as passed.
        if (e2e::findPython().empty()) GTEST_SKIP() << "no python3 on PATH: the loopback server needs it";
        std::string why;
        ASSERT_TRUE(server.start({}, why)) << why;
    }
    // Declared outside the loop so that it lives until the tool has ended; the tool is handed its
    // port number and uses it only after the loop is over.
    e2e::RefusingPort refusing;
    std::vector<std::string> argv = {VELMORA_HOST_TOOL};
    // Taken by value because the row is const. The keys are distinct and closed by a brace, so
    // none is a part of another and the order of these replacements does not matter.
    for (std::string a : c.args) {
        // The replacement text is worked out before fill looks for the key, so url("") is called
        // for rows that started no server as well. Its result is then unused, as needsServer
        // covers each argument that holds {http}.
        a = fill(a, "{http}", server.url(""));
        a = fill(a, "{refused}", "http://127.0.0.1:" + std::to_string(refusing.port()));
        a = fill(a, "{plugin}", VELMORA_PLUGIN_PATH);
        // A plugin the host must turn away because it lacks the OnFrame entry point; see
        // entry_point_missing.
        a = fill(a, "{no-frame}", VELMORA_NO_FRAME_PLUGIN);
        // A plugin that declares host interface 3.0, where the host offers 4.0; see
        // other_interface.
        a = fill(a, "{old-interface}", VELMORA_OLD_INTERFACE_PLUGIN);
        // This one can be opened, and --version reports on it with exit 0, but it has no version
        // string and registers no httpGet, so get ends in exit 3.
        a = fill(a, "{bare}", VELMORA_BARE_PLUGIN);
        // Any existing file that is not a shared library would do here. It has to exist, or
        // not_a_library would test the same failure as missing_file.
        a = fill(a, "{not-elf}", VELMORA_LOOPBACK_SERVER);
        a = fill(a, "{body-file}", bodyFile());
        a = fill(a, "{nul-file}", nulFile());
        argv.push_back(a);
    }

    // An empty standard input from /dev/null gives a tool that reads it an immediate end of file,
    // where an inherited terminal would make it wait. The 60 seconds are a backstop far above the
    // 1 second that never_answers sets for the tool itself.
    const e2e::RunResult r = e2e::run(argv, 60s, c.input.empty() ? "/dev/null" : fill(c.input, "{body-file}", bodyFile()));
    // Fatal, like the next check: without a process that ran to its end, the exit code and output
    // compared below would mean nothing.
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timedOut) << "velmora-host did not end by itself\n" << r.err;
    // Not fatal, so a wrong exit code still lets the output checks run and one failure shows both.
    // The two streams are printed with it because the tool's own message usually names the cause.
    EXPECT_EQ(r.exitCode, c.exitCode) << "stderr:\n" << r.err << "stdout:\n" << r.out;
    // Either a search or an exact comparison, never both. With outHas null and out empty, this
    // demands that standard output is empty.
    if (c.outHas != nullptr) {
        EXPECT_NE(r.out.find(c.outHas), std::string::npos) << r.out;
    } else {
        EXPECT_EQ(r.out, c.out) << "stderr:\n" << r.err;
    }
    if (c.errHas != nullptr) {
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    }
    // Used for text that must stay away, such as "[plugin]" under -q, where an exact comparison of
    // standard error would be too strict.
    if (c.errLacks != nullptr) {
        EXPECT_EQ(r.err.find(c.errLacks), std::string::npos) << r.err;
    }
    for (const std::string& text : c.outLacks) {
        EXPECT_EQ(r.out.find(text), std::string::npos) << text << " in\n" << r.out;
    }
}

// Rows that print help and exit 0, through --help, -h and the help command, before or after the
// command's name. Texts such as "  8  " keep their spaces so that they match a line in the exit
// code column and not a digit elsewhere. The general help puts the commands in front of a shared
// entry, as in " 10  paths, post-paths: nothing in", while the help of paths starts straight with
// " 10  nothing in"; that is why "paths, post-paths:" is among the texts it must lack.
INSTANTIATE_TEST_SUITE_P(
    Help, VelmoraHostTest,
    ::testing::Values(
        HostCase{"main", {"--help"}, 0, "", "Usage: velmora-host [OPTIONS] COMMAND ARGS", nullptr, nullptr},
        HostCase{"exit_codes", {"help"}, 0, "", "  5  no callback within the timeout", nullptr, nullptr},
        HostCase{"get", {"get", "--help"}, 0, "", "Usage: velmora-host [OPTIONS] get URL", nullptr, nullptr},
        HostCase{"get_json", {"help", "get-json"}, 0, "", "get-json URL [PATH...]", nullptr, nullptr},
        HostCase{"post_json", {"post-json", "-h"}, 0, "", "post-json URL BODY [PATH...]", nullptr, nullptr},
        HostCase{"typed_reads", {"help", "get-json"}, 0, "", "  int:PATH       jsonGetInt", nullptr, nullptr},
        HostCase{"writes", {"help"}, 0, "", "  --set-string PATH=TEXT", nullptr, nullptr},
        HostCase{"float_forms", {"get-json", "--help"}, 0, "", "or as inf, -inf or nan", nullptr, nullptr},
        HostCase{"paths", {"paths", "--help"}, 0, "", "Usage: velmora-host [OPTIONS] paths URL [PREFIX]", nullptr,
                 nullptr},
        HostCase{"post_paths", {"help", "post-paths"}, 0, "", "post-paths URL BODY [PREFIX]", nullptr, nullptr},
        HostCase{"paths_exit_codes", {"help"}, 0, "", " 10  paths, post-paths: nothing in the document is at or below",
                 nullptr, nullptr},
        HostCase{"body_files", {"help"}, 0, "", "@FILE sends the bytes of FILE and @- those of standard", nullptr,
                 nullptr},
        // A command's help has its own options and exit codes, and no other's.
        HostCase{"get_has_its_own",
                 {"get", "--help"},
                 0,
                 "",
                 "  5  no callback within the timeout",
                 nullptr,
                 nullptr,
                 {"--shape", "--set-int", "--entity", "--version", "  6  ", "  8  ", "  9  ", " 10  ", "@FILE"}},
        HostCase{"get_json_has_its_own",
                 {"help", "get-json"},
                 0,
                 "",
                 "  --set-int PATH=N     in the callback",
                 nullptr,
                 nullptr,
                 {"--shape", "get-json, post-json:", "  8  ", "  9  ", " 10  ", "@FILE"}},
        HostCase{"post_json_has_its_own",
                 {"post-json", "--help"},
                 0,
                 "",
                 "  6  the body is not JSON",
                 nullptr,
                 nullptr,
                 {"--shape", "  8  ", "  9  ", " 10  "}},
        HostCase{"paths_has_its_own",
                 {"paths", "--help"},
                 0,
                 "",
                 " 10  nothing in the document is at or below PREFIX",
                 nullptr,
                 nullptr,
                 {"--set-int", "--set-string", "--entity", "paths, post-paths:", "@FILE"}},
        HostCase{"post_paths_has_its_own",
                 {"help", "post-paths"},
                 0,
                 "",
                 "@FILE sends the bytes of FILE",
                 nullptr,
                 nullptr,
                 {"--set-int", "--entity"}}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.label); });

// Each row must exit 2 with nothing on standard output, so the mistake has to be found before any
// transfer is tried. Options are given both as two arguments and joined by an equals sign, and
// before and after the command, since all these forms must reach the same checks. The value
// 2147483648 is one more than the largest 32-bit int, 2147483647, and must be refused, not
// wrapped. A folder as BODY is reported with the system's read error, a folder for --cacert as not
// a regular file.
INSTANTIATE_TEST_SUITE_P(
    Usage, VelmoraHostTest,
    ::testing::Values(HostCase{"no_command", {}, 2, "", nullptr, "no command given", nullptr},
                      HostCase{"unknown_command", {"fetch", "x"}, 2, "", nullptr, "unknown command fetch\n", nullptr},
                      HostCase{"help_on_unknown_command", {"help", "fetch"}, 2, "", nullptr,
                               "unknown command fetch\nvelmora-host: try 'velmora-host --help'", nullptr},
                      HostCase{"set_int_not_a_number", {"get-json", "http://127.0.0.1:9/", "--set-int", "a=b"}, 2, "",
                               nullptr, "velmora-host: --set-int a=b: N must be a 32-bit decimal int\n", nullptr},
                      HostCase{"set_int_beyond_32_bits", {"get-json", "http://127.0.0.1:9/", "--set-int=a=2147483648"},
                               2, "", nullptr, "velmora-host: --set-int a=2147483648: N must be a 32-bit decimal int\n",
                               nullptr},
                      HostCase{"set_int_hexadecimal", {"get-json", "http://127.0.0.1:9/", "--set-int", "s.num=0x10"}, 2,
                               "", nullptr, "velmora-host: --set-int s.num=0x10: N must be a 32-bit decimal int\n",
                               nullptr},
                      HostCase{"set_int_without_a_path", {"get-json", "http://127.0.0.1:9/", "--set-int", "7"}, 2, "",
                               nullptr, "velmora-host: --set-int needs PATH=N, N a 32-bit decimal int\n", nullptr},
                      HostCase{"set_string_without_a_path", {"get-json", "http://127.0.0.1:9/", "--set-string", "a"}, 2,
                               "", nullptr, "--set-string needs PATH=TEXT", nullptr},
                      HostCase{"write_with_get", {"--set-int", "a=1", "get", "http://127.0.0.1:9/"}, 2, "", nullptr,
                               "get: there is no document to write", nullptr},
                      HostCase{"entity_with_get", {"get", "--entity", "http://127.0.0.1:9/"}, 2, "", nullptr,
                               "get: httpGet takes no entity", nullptr},
                      HostCase{"missing_url", {"get"}, 2, "", nullptr, "get: missing URL", nullptr},
                      HostCase{"missing_body", {"post-json", "http://127.0.0.1:9/"}, 2, "", nullptr,
                               "post-json: missing BODY", nullptr},
                      HostCase{"two_urls", {"get", "http://127.0.0.1:9/a", "b"}, 2, "", nullptr,
                               "get: too many arguments", nullptr},
                      HostCase{"rate_zero", {"--rate", "0", "get", "http://127.0.0.1:9/"}, 2, "", nullptr,
                               "--rate must be", nullptr},
                      HostCase{"timeout_not_a_number", {"--timeout=soon", "get", "http://127.0.0.1:9/"}, 2, "",
                               nullptr, "--timeout needs a number", nullptr},
                      HostCase{"unknown_option", {"--frobnicate", "get", "x"}, 2, "", nullptr,
                               "unknown option --frobnicate", nullptr},
                      // Port 9 refuses: a transfer would end in exit 4.
                      HostCase{"cacert_missing", {"--cacert", "/nonexistent/ca.pem", "get", "http://127.0.0.1:9/"}, 2,
                               "", nullptr,
                               "velmora-host: --cacert /nonexistent/ca.pem: cannot read it: No such file or directory\n",
                               nullptr},
                      HostCase{"body_file_missing", {"post-json", "http://127.0.0.1:9/", "@/nonexistent/body.json"}, 2,
                               "", nullptr,
                               "velmora-host: post-json: BODY @/nonexistent/body.json: cannot read it: No such file "
                               "or directory\n",
                               nullptr},
                      HostCase{"body_file_a_folder", {"post-paths", "http://127.0.0.1:9/", "@/"}, 2, "", nullptr,
                               "velmora-host: post-paths: BODY @/: cannot read it: Is a directory\n", nullptr},
                      HostCase{"body_file_without_a_name", {"post-json", "http://127.0.0.1:9/", "@"}, 2, "", nullptr,
                               "velmora-host: post-json: BODY @: cannot read it: No such file or directory\n",
                               nullptr},
                      HostCase{"cacert_a_folder", {"get-json", "--cacert=/", "http://127.0.0.1:9/"}, 2, "", nullptr,
                               "velmora-host: --cacert /: cannot read it: not a regular file\n", nullptr}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.label); });

// The version macros must be string literals, as the compiler joins them with the text around
// them.
const std::string kHostVersion = "velmora-host " VELMORA_VERSION " (commit " VELMORA_COMMIT ")\n";
// Without a line end, unlike kHostVersion, because kBothVersions adds it after the indented line.
const std::string kPluginVersion = "velmora-http-plugin " VELMORA_VERSION " (commit " VELMORA_COMMIT ")";
// Must stay below the two strings it is built from: within one source file such objects are
// initialised in the order they are defined. The interface and plugin version are written out by
// hand, so raising either means changing this text, and for the interface also the message in the
// other_interface row.
const std::string kBothVersions = kHostVersion + "plugin " VELMORA_PLUGIN_PATH
                                  "\n  declares host interface 4.0, plugin version 1.1\n  " + kPluginVersion + "\n";

// Whole-output comparisons, so a changed word or line in the version report fails here. "[plugin]"
// must be absent from standard error because reading the version may not make the plugin log its
// init line. In plugin_missing the host's own version still has to come out before the run ends in
// exit 3, so an operator learns at least that much.
INSTANTIATE_TEST_SUITE_P(
    Version, VelmoraHostTest,
    ::testing::Values(
        // velmora-host's default plugin is the one the tests load.
        HostCase{"with_the_built_plugin", {"--version"}, 0, kBothVersions, nullptr, nullptr, "[plugin]"},
        HostCase{"with_the_plugin", {"--version", "--plugin", "{plugin}"}, 0, kBothVersions, nullptr, nullptr, "[plugin]"},
        HostCase{"plugin_without_a_version_string", {"--plugin={bare}", "--version"}, 0, "",
                 "  carries no version string\n", nullptr, nullptr},
        HostCase{"plugin_missing", {"--version", "--plugin", "/nonexistent/libnone.so"}, 3, kHostVersion, nullptr,
                 "cannot load the plugin", nullptr}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.label); });

// The rows follow a plugin from the file to its use: no such file, not a library, an entry point
// missing, another interface, and no function registered for the command. Each stops at its own
// stage with its own message. Exit 3 instead of the 4 of a refused connection shows that the run
// ended before a transfer to port 9 was tried.
INSTANTIATE_TEST_SUITE_P(
    Plugins, VelmoraHostTest,
    ::testing::Values(
        HostCase{"missing_file", {"--plugin", "/nonexistent/libnone.so", "get", "http://127.0.0.1:9/"}, 3, "", nullptr,
                 "cannot load the plugin: plugin /nonexistent/libnone.so", nullptr},
        HostCase{"not_a_library", {"--plugin", "{not-elf}", "get", "http://127.0.0.1:9/"}, 3, "", nullptr,
                 "cannot load the plugin: cannot load plugin", nullptr},
        HostCase{"entry_point_missing", {"--plugin", "{no-frame}", "get", "http://127.0.0.1:9/"}, 3, "", nullptr,
                 "has no entry point OnFrame", nullptr},
        HostCase{"other_interface", {"--plugin", "{old-interface}", "get", "http://127.0.0.1:9/"}, 3, "", nullptr,
                 "built for host interface 3.0; this host offers 4.0", nullptr},
        HostCase{"registers_nothing", {"--plugin", "{bare}", "get", "http://127.0.0.1:9/"}, 3, "", nullptr,
                 "the plugin registered no script function httpGet", nullptr}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.label); });

// Integers keep their low 32 bits: 4294967297 is 2^32 + 1 and reads as 1, -2147483649 becomes
// 2147483647, and 1766500000000 less 411 times 2^32 leaves 1268441344. A failed read prints
// undefined and does not change exit code 0; only a body that does not parse gives handle 0 and
// exit 6. Writes run in command-line order before any read, so n is first -1, then "7", and reads
// as "7". The upper bound in the range message is the array's size, so list.3 is outside an array
// of three although the text says 0 to 3.
INSTANTIATE_TEST_SUITE_P(
    Transfers, VelmoraHostTest,
    ::testing::Values(
        HostCase{"get_text", {"get", "{http}/text"}, 0, "Hello from the loopback server\n", nullptr,
                 "[plugin] HTTP plugin init 1\n", nullptr},
        HostCase{"quiet", {"-q", "get", "{http}/text"}, 0, "Hello from the loopback server\n", nullptr, nullptr,
                 "[plugin]"},
        HostCase{"body_of_a_404", {"get", "{http}/status/404?body=gone"}, 0, "gone", nullptr, nullptr, nullptr},
        HostCase{"get_json_paths",
                 {"get-json", "{http}/json", "name", "n", "f", "list.size", "list.9", "nested", "missing"},
                 0,
                 "handle 1\nname = \"loopback\"\nn = 5\nf = 2.5\nlist.size = 3\nlist.9 = undefined\n"
                 "nested = undefined\nmissing = undefined\n",
                 nullptr,
                 "[plugin] Error getting json for path=list.9, position=9 exception=Array index out of range. "
                 "Allowed range: 0 to 3\n",
                 nullptr},
        HostCase{"post_json_echo",
                 {"post-json", "{http}/echo", R"({"player": "A\"na", "score": 42, "ratio": 2.0, "tags": [1]})",
                  "player", "score", "ratio", "tags.size"},
                 0,
                 "handle 1\nplayer = \"A\\\"na\"\nscore = 42\nratio = 2.0\ntags.size = 1\n",
                 nullptr,
                 nullptr,
                 nullptr},
        HostCase{"options_after_the_command", {"get", "{http}/text", "-v", "--rate=50"}, 0,
                 "Hello from the loopback server\n", nullptr, "running 50 frames per second", nullptr},
        HostCase{"not_json", {"get-json", "{http}/text", "name"}, 6, "handle 0\nname = undefined\n", nullptr,
                 "[plugin] Error parsing Json: ", nullptr},
        HostCase{"not_json_says_what_it_was", {"get-json", "{http}/status/404?body=gone"}, 6, "handle 0\n", nullptr,
                 "velmora-host: not JSON: HTTP 404, text/plain, 4 bytes", nullptr},
        HostCase{"not_json_size_grouped", {"post-json", "{http}/echo", std::string(1234, 'x')}, 6, "handle 0\n",
                 nullptr, "not JSON: HTTP 200, application/json, 1,234 bytes", nullptr},
        HostCase{"cut_json_get", {"get-json", "{http}/cut?length=1000&send=300&kind=json", "cut"}, 1,
                 "handle 0\ncut = undefined\n", nullptr,
                 "the transfer failed after 300 bytes of body, counted after decoding (libcurl, counting bytes on the "
                 "wire: ",
                 nullptr},
        HostCase{"cut_json_post", {"post-json", "{http}/cut?length=1000&send=300&kind=json", "{}"}, 1, "handle 0\n",
                 nullptr, "the body is incomplete", nullptr},
        HostCase{"gzip_counts_named", {"-v", "get-json", "{http}/gzip", "encoding"}, 0, "handle 1\nencoding = \"gzip\"\n",
                 nullptr, " bytes after decoding (Content-Length on the wire: ", nullptr},
        HostCase{"typed_reads",
                 {"post-json", "{http}/echo",
                  R"({"n": 5, "big": 4294967297, "neg": -2147483649, "s": "123", "f": 2.5, "list": [1, 2], "t": true})",
                  "int:n", "int:big", "int:neg", "int:s", "string:n", "string:s", "float:f", "float:n", "int:f",
                  "float:s", "int:list.size", "float:list.size", "string:list.size", "int:t", "string:missing", "n"},
                 0,
                 "handle 1\nint:n = 5\nint:big = 1\nint:neg = 2147483647\nint:s = 123\nstring:n = undefined\n"
                 "string:s = \"123\"\nfloat:f = 2.5\nfloat:n = undefined\nint:f = undefined\nfloat:s = 123.0\n"
                 "int:list.size = 2\nfloat:list.size = 2\nstring:list.size = undefined\nint:t = undefined\n"
                 "string:missing = undefined\nn = 5\n",
                 nullptr, nullptr, nullptr},
        HostCase{"float_forms",
                 {"post-json", "{http}/echo",
                  R"({"big": 1e39, "low": -1e39, "whole": 3.0, "e": 1e30, "small": 0.1, "sub": 1e-40, "hundred": 1e2,)"
                  R"( "many": 16777216.0, "seven": 123.456789, "neg": -0.0})",
                  "float:big", "float:low", "big", "float:whole", "float:e", "float:small", "float:sub", "float:hundred",
                  "float:many", "float:seven", "float:neg"},
                 0,
                 "handle 1\nfloat:big = inf\nfloat:low = -inf\nbig = inf\nfloat:whole = 3.0\nfloat:e = 1e+30\n"
                 "float:small = 0.1\nfloat:sub = 1e-40\nfloat:hundred = 100.0\nfloat:many = 16777216.0\n"
                 "float:seven = 123.45679\nfloat:neg = -0.0\n",
                 nullptr, nullptr, nullptr},
        // Neighbours print alike: plain decimals from 0.000001 up to 1e21, an exponent outside, as
        // JavaScript prints a number; the fewest digits that read back as the same 32-bit float.
        HostCase{"floats_in_one_rule",
                 {"post-json", "{http}/echo",
                  R"({"a": 16777218.0, "b": 16777220.0, "c": 100000.0, "d": 1000000.0, "e": 1e-6, "f": 1e-7,)"
                  R"( "g": 1e20, "h": 1e21, "i": 123456789.0, "j": 3.4028235e38, "k": 1.5e-45, "l": 0.000123,)"
                  R"( "m": -2.5e-8, "n": 0.0, "o": "1e-40", "p": "123456789"})",
                  "float:a", "float:b", "float:c", "float:d", "float:e", "float:f", "float:g", "float:h", "float:i",
                  "float:j", "float:k", "float:l", "float:m", "float:n", "float:o", "float:p"},
                 0,
                 "handle 1\nfloat:a = 16777218.0\nfloat:b = 16777220.0\nfloat:c = 100000.0\nfloat:d = 1000000.0\n"
                 "float:e = 0.000001\nfloat:f = 1e-7\nfloat:g = 100000000000000000000.0\nfloat:h = 1e+21\n"
                 "float:i = 123456790.0\nfloat:j = 3.4028235e+38\nfloat:k = 1e-45\nfloat:l = 0.000123\n"
                 "float:m = -2.5e-8\nfloat:n = 0.0\nfloat:o = 1e-40\nfloat:p = 123456790.0\n",
                 nullptr, nullptr, nullptr},
        // BODY from a file or standard input: its bytes as they are, up to a NUL byte.
        HostCase{"body_from_a_file", {"post-json", "{http}/echo/request", "@{body-file}", "body", "bodyLength"}, 0,
                 "handle 1\nbody = \"{\\\"from\\\": \\\"file\\\",\\n \\\"n\\\": 3}\\n\"\nbodyLength = 26\n", nullptr,
                 nullptr, nullptr},
        HostCase{"body_from_standard_input", {"post-json", "{http}/echo", "@-", "from", "n"}, 0,
                 "handle 1\nfrom = \"file\"\nn = 3\n", nullptr, nullptr, nullptr, {}, "{body-file}"},
        HostCase{"post_paths_body_from_a_file", {"post-paths", "{http}/echo", "@{body-file}"}, 0,
                 "string:from = \"file\"\nint:n = 3\n", nullptr, nullptr, nullptr},
        HostCase{"body_file_cut_at_a_nul", {"post-json", "{http}/echo/request", "@{nul-file}", "bodyLength"}, 0,
                 "handle 1\nbodyLength = 8\n", nullptr, nullptr, nullptr},
        HostCase{"body_with_a_literal_at", {"post-json", "{http}/echo/request", " @{\"a\": 1}", "body"}, 0,
                 "handle 1\nbody = \" @{\\\"a\\\": 1}\"\n", nullptr, nullptr, nullptr},
        HostCase{"writes_in_order_before_the_reads",
                 {"post-json", "{http}/echo", R"({"n": 5, "list": [1, 2, 3], "o": {"a": 1}})", "n", "stats.kills",
                  "o", "o.a", "list.1", "list.size", "--set-int", "n=-1", "--set-int=stats.kills=3",
                  "--set-string", "o=a=b", "--set-int", "list.1=9", "--set-int", "list.3=0", "--set-int",
                  "list.size=7", "--set-string", "n=7"},
                 0,
                 "handle 1\nset-int n=-1 -> undefined (written)\nset-int stats.kills=3 -> undefined (written)\n"
                 "set-string o=\"a=b\" -> undefined (written)\nset-int list.1=9 -> undefined (written)\n"
                 "set-int list.3=0 -> undefined (nothing written)\nset-int list.size=7 -> undefined (nothing written)\n"
                 "set-string n=\"7\" -> undefined (written)\n"
                 "n = \"7\"\nstats.kills = 3\no = \"a=b\"\no.a = undefined\nlist.1 = 9\nlist.size = 3\n",
                 nullptr,
                 "[plugin] Error getting json for path=list.3, position=3 exception=Array index out of range. "
                 "Allowed range: 0 to 3\n",
                 nullptr},
        HostCase{"what_the_api_does_not_do",
                 {"post-json", "{http}/echo",
                  R"({"ts": 1766500000000, "id": 1234567890123456789, "id_str": "1234567890123456789", "c": 123.456789,)"
                  R"( "list": [1, 2], "flag": true, "none": null})",
                  "int:ts", "int:id", "id_str", "float:c", "list.size.anything", "flag", "none", "missing", "list.2"},
                 0,
                 "handle 1\nint:ts = 1268441344\nint:id = 2112454933\nid_str = \"1234567890123456789\"\n"
                 "float:c = 123.45679\nlist.size.anything = 2\nflag = undefined\nnone = undefined\n"
                 "missing = undefined\nlist.2 = undefined\n",
                 nullptr, "Allowed range: 0 to 2\n", nullptr},
        HostCase{"byte_order_mark_is_a_parse_error", {"post-json", "{http}/echo", "\xef\xbb\xbf{\"a\": 1}", "a"}, 6,
                 "handle 0\na = undefined\n", nullptr, "[plugin] Error parsing Json: ", nullptr},
        HostCase{"write_on_handle_0", {"get-json", "{http}/text", "--set-int", "a=1", "a"}, 6,
                 "handle 0\nset-int a=1 -> undefined (nothing written)\na = undefined\n", nullptr, nullptr, nullptr},
        HostCase{"entity_get_json", {"get-json", "{http}/json", "--entity", "n"}, 0,
                 "callback ran on entity 1\nhandle 1\nn = 5\n", nullptr, nullptr, nullptr},
        HostCase{"entity_post_json", {"--entity", "post-json", "{http}/echo", R"({"n": 6})", "n"}, 0,
                 "callback ran on entity 1\nhandle 1\nn = 6\n", nullptr, nullptr, nullptr},
        HostCase{"no_entity_without_the_option", {"get-json", "{http}/json", "n"}, 0, "handle 1\nn = 5\n", nullptr,
                 nullptr, "entity"},
        HostCase{"cut_mid_body", {"get", "{http}/cut?length=1000&send=300"}, 1, e2e::pattern(300), nullptr,
                 "the body is incomplete", nullptr},
        HostCase{"empty_body", {"get", "{http}/status/204"}, 4, "", nullptr,
                 "no callback: the server answered 204 with an empty body", nullptr},
        HostCase{"connection_refused", {"get-json", "{refused}/json"}, 4, "", nullptr,
                 "no callback: the transfer failed after", nullptr},
        HostCase{"refused_by_the_host", {"get", "ftp://127.0.0.1/x"}, 4, "", nullptr,
                 "[plugin] [ERROR] couldnt create request\nvelmora-host: no callback: the host refused the transfer",
                 nullptr},
        HostCase{"garbage_reply", {"get", "{http}/garbage"}, 4, "", nullptr, "no callback", nullptr},
        HostCase{"never_answers", {"--timeout", "1", "get", "{http}/hang"}, 5, "", nullptr,
                 "no callback within 1 s", nullptr}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.label); });

// What the README tells script authors and operators, as velmora-host shows it.
INSTANTIATE_TEST_SUITE_P(
    Readme, VelmoraHostTest,
    ::testing::Values(
        // A path below a number, a string or a boolean: nothing written, no line.
        HostCase{"write_below_a_value",
                 {"post-json", "{http}/echo", R"({"neg": -7, "s": "x", "t": true})", "--set-int", "neg.x=1",
                  "--set-string", "s.y=z", "--set-int", "t.u=2", "neg", "s", "int:neg.x"},
                 0,
                 "handle 1\nset-int neg.x=1 -> undefined (nothing written)\nset-string s.y=\"z\" -> undefined "
                 "(nothing written)\nset-int t.u=2 -> undefined (nothing written)\nneg = -7\ns = \"x\"\n"
                 "int:neg.x = undefined\n",
                 nullptr, nullptr, "Error getting json"},
        HostCase{"only_white_space", {"post-json", "{http}/echo", " \t\n "}, 6, "handle 0\n", nullptr,
                 "[plugin] Error parsing Json: ", nullptr},
        HostCase{"lone_high_surrogate", {"post-json", "{http}/echo", R"({"a": "\ud800", "b": 1})", "b"}, 6,
                 "handle 0\nb = undefined\n", nullptr, "[plugin] Error parsing Json: ", nullptr},
        HostCase{"lone_low_surrogate", {"post-json", "{http}/echo", R"(["\udc00x"])"}, 6, "handle 0\n", nullptr,
                 "[plugin] Error parsing Json: ", nullptr},
        HostCase{"integer_and_float_text",
                 {"post-json", "{http}/echo",
                  R"({"a": "+12", "b": "012", "c": " 12", "d": "12 ", "e": "1e3", "f": "+1.5", "g": ".5", "h": "1."})",
                  "int:a", "int:b", "int:c", "int:d", "int:e", "float:a", "float:c", "float:e", "float:f", "float:g",
                  "float:h"},
                 0,
                 "handle 1\nint:a = 12\nint:b = 12\nint:c = undefined\nint:d = undefined\nint:e = undefined\n"
                 "float:a = 12.0\nfloat:c = undefined\nfloat:e = 1000.0\nfloat:f = 1.5\nfloat:g = undefined\n"
                 "float:h = undefined\n",
                 nullptr, nullptr, nullptr},
        HostCase{"index_forms",
                 {"post-json", "{http}/echo", R"({"list": [10, 20, 30]})", "list.+1", "list.01", "list.-0", "list.-1"},
                 0,
                 "handle 1\nlist.+1 = 20\nlist.01 = 20\nlist.-0 = 10\nlist.-1 = undefined\n",
                 nullptr,
                 "[plugin] Error getting json for path=list.-1, position=-1 exception=Array index out of range. "
                 "Allowed range: 0 to 3\n",
                 nullptr},
        HostCase{"range_error", {"post-json", "{http}/echo", "[1, -1e400]"}, 6, "handle 0\n", nullptr,
                 "[plugin] Error parsing Json: Range error (line 1, column 5)\n", nullptr},
        HostCase{"integer_beyond_64_bits", {"post-json", "{http}/echo", "[123456789012345678901234567890]"}, 6,
                 "handle 0\n", nullptr, "[plugin] Error parsing Json: Overflow in integral conversion (line 1, column 2)\n",
                 nullptr},
        HostCase{"byte_order_mark_at_line_1_column_1", {"post-json", "{http}/echo", "\xef\xbb\xbf[1]"}, 6,
                 "handle 0\n", nullptr, " (line 1, column 1)\n", nullptr}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.label); });

// A transfer that fails before a body arrives, or brings none, starts no
// callback and leaves the server's console without a line: only velmora-host
// says why.
TEST(FailedTransfers, LeaveNoConsoleLine) {
    if (e2e::findPython().empty()) GTEST_SKIP() << "no python3 on PATH: the loopback server needs it";
    // This test does not use the fixture, so it starts a server of its own. One server and one
    // refusing port serve all the runs below.
    e2e::LoopbackServer server;
    std::string why;
    ASSERT_TRUE(server.start({}, why)) << why;
    e2e::RefusingPort refusing;
    // Filled only after the server has started, because the addresses are built here and must lead
    // to the running server. The address is the last argument in each entry; the messages below
    // use args.back() to say which run failed.
    const struct {
        std::vector<std::string> args;
        int exitCode;
    } failures[] = {
        {{"get-json", "http://127.0.0.1:" + std::to_string(refusing.port()) + "/json"}, 4},
        {{"get-json", server.url("/json", "https")}, 4},  // TLS spoken to a plain server
        {{"get-json", server.url("/garbage")}, 4},
        {{"get-json", server.url("/status/204")}, 4},
        {{"--timeout", "1", "get-json", server.url("/hang")}, 5},
    };
    for (const auto& f : failures) {
        // --rate sets the frames per second. The options stand ahead of the entry's own arguments,
        // which may begin with a further option such as --timeout.
        std::vector<std::string> argv = {VELMORA_HOST_TOOL, "--rate", "1000"};
        argv.insert(argv.end(), f.args.begin(), f.args.end());
        const e2e::RunResult r = e2e::run(argv, 60s);
        // Leaves the whole test, not just this round of the loop, so the entries after a hanging
        // one are not run.
        ASSERT_FALSE(r.timedOut) << f.args.back();
        EXPECT_EQ(r.exitCode, f.exitCode) << f.args.back() << "\n" << r.err;
        std::string pluginLines;
        // Gathers what the plugin printed and drops the tool's own lines, which differ from one
        // failure to the next. Stepping at forward by one keeps the next search from finding the
        // same marker again.
        for (std::size_t at = 0; (at = r.err.find("[plugin] ", at)) != std::string::npos; ++at) {
            // The added one takes in the line end. For the init line at the start of the text, at
            // is 0 and the line end is at 27, so 28 characters are copied.
            pluginLines += r.err.substr(at, r.err.find('\n', at) - at + 1);
        }
        // Compared as a whole, so a second plugin line of any kind fails, and so does a missing
        // init line. The latter matters: without it, a run in which the plugin was never loaded
        // would look just as quiet.
        EXPECT_EQ(pluginLines, "[plugin] HTTP plugin init 1\n") << f.args.back();
        EXPECT_NE(r.err.find("velmora-host: no callback"), std::string::npos) << f.args.back() << "\n" << r.err;
    }
}

// An operator reads which commit a server runs with `strings`: the text must be in the file as it is.
TEST(PluginArtifact, CarriesItsVersionString) {
    // Opened as plain data and not loaded, since the question is what a tool that only scans the
    // file would find.
    FILE* file = std::fopen(VELMORA_PLUGIN_PATH, "rb");
    ASSERT_NE(file, nullptr) << VELMORA_PLUGIN_PATH;
    std::string bytes;
    char buf[65536];
    // Appends by the number of bytes read, so the many NUL bytes of a library are kept. The loop
    // ends when fread returns 0.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) bytes.append(buf, n);
    std::fclose(file);
    const std::string text = "velmora-http-plugin " VELMORA_VERSION " (commit " VELMORA_COMMIT ")";
    // The NUL is part of the text searched for, so the string must end right after the bracket,
    // with nothing added behind it. It is joined as a std::string because a search by char pointer
    // would stop at the NUL and not check for it.
    EXPECT_NE(bytes.find(text + '\0'), std::string::npos) << "no NUL-terminated \"" << text << "\" in the plugin";
}

// The plugin makes no transfer of its own: no network library, no socket call.
TEST(PluginArtifact, HasNoNetworkCode) {
    // Reads the plugin's dynamic symbol information from the file. The problem text is checked
    // first and fatally: after a failed read, the lists could be empty and the loops below would
    // pass without having looked at anything.
    const DynamicSymbols symbols = readDynamicSymbols(VELMORA_PLUGIN_PATH);
    ASSERT_EQ(symbols.problem, "");
    // Whole names, compared exactly, so an import such as sendmsg is not matched by send; a
    // further call has to be added by name.
    const std::set<std::string> socketCalls = {"socket", "connect", "getaddrinfo", "gethostbyname", "send",
                                               "sendto", "recv",    "recvfrom",    "poll",          "select"};
    // A check that something is there, as a counterweight to those that look for absence. It shows
    // that the list of imports was really filled, and that the plugin hands its requests to the
    // host.
    EXPECT_EQ(symbols.imports.count("Plugin_HTTP_MakeHttpRequest"), 1u) << "no host function among the imports";
    for (const std::string& name : symbols.imports) {
        EXPECT_EQ(socketCalls.count(name), 0u) << name;
        // rfind with position 0 can match only at the very start, so this refuses names that begin
        // with curl_ and lets through one that merely contains it.
        EXPECT_NE(name.rfind("curl_", 0), 0u) << name;
    }
    // An empty list would make the loop below pass without a single comparison.
    EXPECT_FALSE(symbols.needed.empty()) << "no needed library";
    for (const std::string& lib : symbols.needed) {
        // Parts of names, so that prefix and version number do not matter: "curl" is found in
        // libcurl.so.4 and "nghttp" in libnghttp2.so. Only libraries the plugin itself names as
        // needed are looked at, not those that they need in turn.
        for (const char* library : {"curl", "ssl", "crypto", "nghttp", "resolv"}) {
            EXPECT_EQ(lib.find(library), std::string::npos) << lib;
        }
    }
}

}  // namespace
