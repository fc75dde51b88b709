/*
 * Prints the help of velmora-host on standard output, either the whole text or one command's.
 * Options and exit codes sit in two tables whose rows carry a bit mask of commands, and that mask
 * decides both which rows a command's help shows and which command names the main help puts in
 * front of a row. A command name is turned into its bit, the bit picks the usage text, and the
 * same bit then filters the tables. Prose blocks are wrapped by hand, while table rows are wrapped
 * as they are printed. Nothing is kept between calls.
 */
#include "help_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "exit_codes.h"

#ifndef VELMORA_DEFAULT_PLUGIN
#error "VELMORA_DEFAULT_PLUGIN must name the built plugin"
#endif

namespace tool {

namespace {

// The commands an option or an exit code belongs to, as bits.
enum : unsigned {
    // Each command has one bit of its own, and the bit's position is its index in the name list of
    // commandsOf: kPaths is 8, or 1 << 3, and names[3] is "paths". A new command needs a bit, a
    // name at the same position, a place in the groups below, and a branch in commandBit and
    // printCommandHelp.
    kGet = 1,
    kGetJson = 2,
    kPostJson = 4,
    kPaths = 8,
    kPostPaths = 16,
    kReads = kGetJson | kPostJson,
    kLists = kPaths | kPostPaths,
    kJson = kReads | kLists,
    kEvery = kGet | kJson,
    // Zero has three uses: the mask of a row shown in the main help alone, the answer of
    // commandBit for a name that has no bit, and the argument that asks printOptionsAndExits for
    // everything.
    kMainOnly = 0,
};

// Matches the exact, case-sensitive name. "help" has no bit and gives kMainOnly just as an unknown
// word does, so a caller has to tell these two apart itself.
unsigned commandBit(const std::string& command) {
    if (command == "get") return kGet;
    if (command == "get-json") return kGetJson;
    if (command == "post-json") return kPostJson;
    if (command == "paths") return kPaths;
    if (command == "post-paths") return kPostPaths;
    return kMainOnly;
}

// "get-json, post-json: " for an entry of those commands alone; empty for all.
std::string commandsOf(unsigned commands) {
    // This test must come before the loop, which would otherwise name all five commands. A mask of
    // 0 is not caught here and would give a bare ": ", so callers keep kMainOnly away from this
    // function.
    if (commands == kEvery) return std::string();
    std::string out;
    const char* const names[] = {"get", "get-json", "post-json", "paths", "post-paths"};
    // The mask is read from the lowest bit up, so names come out in table order. For kReads, 2 | 4
    // = 6, the loop skips i = 0, takes 1 and 2, and skips 3 and 4. The bound has to grow with
    // names.
    for (unsigned i = 0; i < 5; ++i) {
        if ((commands & (1u << i)) == 0) continue;
        out += out.empty() ? "" : ", ";
        out += names[i];
    }
    return out + ": ";
}

// Text at a column, its words wrapped before column 80, the first line after `left`.
void printWrapped(const std::string& left, std::size_t column, const std::string& text) {
    std::string line = left;
    // At least one blank must separate `left` from the text; a longer `left` gets a line to
    // itself. At column 23, "  --set-string PATH=TEXT" has 24 characters, so its text starts on
    // the next line. The clear also matters for the resize below, which would cut a `left` longer
    // than the column.
    if (line.size() + 1 > column) {
        std::printf("%s\n", line.c_str());
        line.clear();
    }
    line.resize(column, ' ');
    // The padding means `line` is not empty even before its first word, so a separate flag has to
    // tell whether a blank is due and whether a break is allowed.
    bool lineHasWord = false;
    std::size_t at = 0;
    while (at < text.size()) {
        // find gives npos, the largest size_t, when no blank is left, and min turns that into the
        // end of the text. In "no callback" the first word ends at 2 and the next starts at 3;
        // then end is 11 and `at` becomes 12, which ends the loop.
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, end - at);
        // The sum counts the joining blank: a line of 70 characters takes a word of 8, making 79,
        // but not one of 9. A word too long for any line, such as a long plugin path, is printed
        // past the limit, because a line without a word is not broken. Lengths are counted in
        // bytes.
        if (lineHasWord && line.size() + 1 + word.size() > 79) {
            std::printf("%s\n", line.c_str());
            line.assign(column, ' ');
            lineHasWord = false;
        }
        line += (lineHasWord ? " " : "") + word;
        lineHasWord = true;
        at = end + 1;
    }
    // The loop prints a line only when a further word does not fit, so the last line is still
    // pending here. With an empty text this prints `left` and its padding.
    std::printf("%s\n", line.c_str());
}

// One row of the option list. `name` is printed as it stands after two blanks, and `text` is plain
// words, since printWrapped chooses the line breaks.
struct OptionHelp {
    unsigned commands;
    const char* name;
    const char* text;
};

// Rows print in this order. VELMORA_DEFAULT_PLUGIN has to be a string literal, because it is
// joined to its neighbours at compile time.
const OptionHelp kOptions[] = {
    {kEvery, "--plugin FILE", "the plugin to load (default: the built one, " VELMORA_DEFAULT_PLUGIN ")"},
    {kEvery, "--rate FPS", "server frames per second, 1 to 1000 (default 20)"},
    {kEvery, "--timeout SECONDS",
     "the per-transfer timeout the host sets, and how long to wait for the callback (default 10)"},
    {kEvery, "--max-redirects N", "redirects followed (default 5)"},
    {kEvery, "--cacert FILE", "also trust the certificates in FILE for HTTPS"},
    {kEvery, "-q, --quiet", "do not show the plugin's console lines"},
    {kEvery, "-v, --verbose", "tell about loading, frames and the transfer on standard error"},
    {kEvery, "-h, --help", "this text; after a command, that command's"},
    {kReads, "--entity", "pass an entity as the last argument, so that the callback runs on it (entity 1)"},
    {kReads, "--set-int PATH=N",
     "in the callback, before the reads, call jsonSetInt(handle, PATH, N); N is a 32-bit decimal int"},
    {kReads, "--set-string PATH=TEXT",
     "the same with jsonSetString(handle, PATH, TEXT); both may be given any number of times and run in the "
     "order given"},
    {kLists, "--shape",
     "fold array elements into one line per path shape (each index written N), with counts; N in PREFIX is "
     "every element"},
    {kMainOnly, "--version",
     "velmora-host's version, then the versions the plugin (the built one when it is there, or --plugin FILE) "
     "declares and the version string it carries"},
};

// One row of the exit status list; `commands` names the commands that can end with `code`, and is
// not kMainOnly in any row.
struct ExitHelp {
    int code;
    unsigned commands;
    const char* text;
};

// The codes come from the Exit enum, but the rows are kept by hand: a new enumerator stays out of
// the help until it gets a row here.
const ExitHelp kExitCodes[] = {
    {kOk, kEvery, "the callback came and everything was printed"},
    {kIncomplete, kEvery, "the callback came, but the transfer had failed part way: the body is incomplete"},
    {kUsage, kEvery, "bad command line (an unknown command or option, a missing argument, a file that cannot be read)"},
    {kLoad, kEvery,
     "the plugin could not be loaded: no such file, not loadable, an entry point or a script function missing, "
     "or another host interface version"},
    {kNoCallback, kEvery,
     "the transfer ended and no callback came: the host refused it, it failed before any body arrived, or the "
     "response had an empty body"},
    {kTimeout, kEvery, "no callback within the timeout"},
    {kNotJson, kJson, "the body is not JSON (the callback received handle 0)"},
    {kMisuse, kEvery, "the plugin misused the host interface"},
    {kNotListed, kLists,
     "the plugin gave a handle, but the plugin's reader built into velmora-host refuses the body (a --plugin "
     "FILE that reads otherwise than the built one), or memory ran out: nothing, or not all, is listed"},
    {kListingDiffers, kLists,
     "on some lines the plugin's reads differ from what the accessors' rules make of the document, or "
     "nlohmann::json reads a strict JSON body otherwise than the plugin's reader; the lines, or one message, "
     "say where"},
    {kNothingAtPrefix, kLists, "nothing in the document is at or below PREFIX"},
};

// The options and exit codes of the commands in `commands`; all of them, each
// with the commands it belongs to, for kMainOnly.
void printOptionsAndExits(unsigned commands) {
    const bool main = commands == kMainOnly;
    std::printf("Options (before or after the command):\n");
    for (const OptionHelp& o : kOptions) {
        // A kMainOnly row shares no bit with any command, so --version drops out of every
        // command's help through this same test.
        if (!main && (o.commands & commands) == 0) continue;
        // The check for kMainOnly keeps commandsOf from putting a lone ": " before the --version
        // text. The exit rows below need no such check.
        const std::string text = main && o.commands != kMainOnly ? commandsOf(o.commands) + o.text : o.text;
        printWrapped(std::string("  ") + o.name, 23, text);
    }
    std::printf("\nExit status:\n");
    for (const ExitHelp& e : kExitCodes) {
        if (!main && (e.commands & commands) == 0) continue;
        char code[8];
        // Right-aligned in three places, so 0 and 10 end in the same column; padding to column 5
        // then leaves two blanks before the text.
        std::snprintf(code, sizeof code, "%3d", e.code);
        printWrapped(code, 5, main ? commandsOf(e.commands) + e.text : std::string(e.text));
    }
}

// Shared by the main help and both posting commands. It goes to printf as a %s argument and is not
// wrapped again, so its line breaks must be kept by hand.
const char* const kBodyHelp =
    "BODY is the text to send; @FILE sends the bytes of FILE and @- those of standard\n"
    "input, as curl's --data-binary does (its --data drops newlines). A body that\n"
    "starts with a literal @ goes in a file, or with a blank in front: JSON allows\n"
    "white space before the value. The plugin sends the text up to its first NUL\n"
    "byte, as it does any script string.\n";

// Starts with a newline so that a blank line parts it from whatever precedes it, which is the
// handle sentence for get-json and kBodyHelp for post-json.
const char* const kReadHelp =
    "\n"
    "In the callback, as a script would: first each --set-int and --set-string, in\n"
    "order, each printed as \"set-int PATH=N -> RESULT\", RESULT being what the writer\n"
    "returned (always undefined) and whether it wrote; then each read, printed as\n"
    "\"PATH = VALUE\"; then jsonReleaseObject.\n"
    "  int:PATH       jsonGetInt: an int or undefined (an integer gives its low 32 bits,\n"
    "                 a string holding an integer text its value)\n"
    "  float:PATH     jsonGetFloat: a float, an int for PATH.size, or undefined\n"
    "  string:PATH    jsonGetString: a string in double quotes, or undefined\n"
    "  PATH           the first that takes it: a string in double quotes (jsonGetString),\n"
    "                 else an int (jsonGetInt; this is also how PATH.size gives an\n"
    "                 array's length), else a float (jsonGetFloat), else undefined\n"
    "A float prints in the fewest digits that read back as the same 32-bit float, as\n"
    "JavaScript prints a number: plain decimals from 0.000001 up to 1e21 (2.5, 3.0,\n"
    "16777218.0), an exponent outside them (1e-7, 1e+30, 1e-40), or as inf, -inf or nan.\n"
    "Paths are dotted object keys and array indexes: players.0.name. When the body is\n"
    "not JSON, standard error says what it was: \"not JSON: HTTP 404, text/html, 1,234\n"
    "bytes\" (the status, the content type, the body's size after decoding).\n";

// Starts in the middle of a sentence, because both listing commands print it straight after "Calls
// ...(callback)". The sample values agree with each other and should stay so: 505874924095815700
// is 117783184 * 2^32 + 797065236, and the 89 and 11 of the last line add up to its 100 elements.
const char* const kListingHelp =
    " and, in the callback, prints one line for\n"
    "each value a script can read in the document, at or below PREFIX when one is\n"
    "given, in document order:\n"
    "  int:statuses.0.id = 797065236  # low 32 bits of 505874924095815700\n"
    "  string:statuses.0.id_str = \"505874924095815681\"\n"
    "  int:statuses.size = 100\n"
    "A line starts with the typed read that gets the value and the value, as get-json\n"
    "takes and prints them: given to get-json, the read prints the same. An array is\n"
    "its size, then its elements; an empty object is one line. After \"  # \" come\n"
    "notes where a script gets other than the document says: the low 32 bits of an\n"
    "integer, a 32-bit float, no reader for true, false, null or integers from 2^63\n"
    "up, a key holding \".\" that no path reaches, a repeated key, a string cut at a\n"
    "NUL byte, a string that int: or float: reads too.\n"
    "The structure comes from the plugin's own reader, built into velmora-host: every\n"
    "body the plugin reads is listed, lenient ones too. Every value comes from the\n"
    "plugin's script functions, and a line says where they differ from what the\n"
    "accessors' rules make of that reading (exit 9). nlohmann::json reads a strict\n"
    "JSON body once more, as a check (exit 9 where the two readings part); for any\n"
    "other body a line after the listing names its first leniency:\n"
    "  velmora-host: not strict JSON: a comma before a closing bracket at line 3,\n"
    "  column 9; no second reading\n"
    "With --shape, the elements of each array fold into one line per path shape\n"
    "(each index written N), with how many elements have it and, where they differ,\n"
    "what the read gives them; the first element of each kind on a line is read\n"
    "through the plugin, and the rules give the others. N in PREFIX stands for every\n"
    "element (statuses.N.user).\n"
    "  int:statuses.N.user.followers_count  # 100 of 100 elements\n"
    "  string:statuses.N.user.url  # 100 of 100 elements: undefined (null) in 89, string in 11\n";

}  // namespace

void printMainHelp() {
    // The literal is itself the format string, so a percent sign added to it must be doubled.
    // kBodyHelp ends with a newline, and the one after %s makes the blank line before the options.
    std::printf(
        "Usage: velmora-host [OPTIONS] COMMAND ARGS...\n"
        "\n"
        "Loads the HTTP plugin into an emulated game server whose HTTP client is real,\n"
        "makes one script call, runs server frames until the script callback comes and\n"
        "prints what it received. The plugin's console lines go to standard error,\n"
        "each marked \"[plugin] \"; velmora-host's own messages start \"velmora-host: \".\n"
        "\n"
        "Commands:\n"
        "  get URL                    httpGet: prints the body the callback received\n"
        "  get-json URL [PATH...]     httpGetJson: prints the document handle, then each PATH\n"
        "                             (int:PATH, float:PATH, string:PATH: one accessor)\n"
        "  post-json URL BODY [PATH...]\n"
        "                             httpPostJson with BODY: the same for the response\n"
        "  paths URL [PREFIX]         httpGetJson: one line for each value a script can read\n"
        "                             (below PREFIX), as the typed read that gets it\n"
        "  post-paths URL BODY [PREFIX]\n"
        "                             httpPostJson with BODY: the same for the response\n"
        "  help [COMMAND]             this text, or a command's (with the reads and writes)\n"
        "  --version [--plugin FILE]  velmora-host's version, and the plugin's\n"
        "%s\n",
        kBodyHelp);
    printOptionsAndExits(kMainOnly);
}

// Returns false, with nothing printed, for a name that is no command, and leaves the reaction to
// the caller.
bool printCommandHelp(const std::string& command) {
    const unsigned bit = commandBit(command);
    // Has to be tested before the kMainOnly check, which would turn "help" away as unknown.
    if (command == "help") {
        printMainHelp();
        return true;
    }
    if (bit == kMainOnly) return false;
    if (bit == kGet) {
        std::printf(
            "Usage: velmora-host [OPTIONS] get URL\n"
            "\n"
            "Calls httpGet(URL, callback) and prints on standard output the string the\n"
            "callback received: the response body up to its first NUL byte, whatever the\n"
            "status code. A response with an empty body starts no callback (exit 4).\n");
    } else if (bit == kGetJson) {
        std::printf(
            "Usage: velmora-host [OPTIONS] get-json URL [PATH...]\n"
            "\n"
            "Calls httpGetJson(URL, callback) and prints \"handle N\", the document handle\n"
            "the callback received (0 when the body is not JSON).\n%s",
            kReadHelp);
    } else if (bit == kPostJson) {
        std::printf(
            "Usage: velmora-host [OPTIONS] post-json URL BODY [PATH...]\n"
            "\n"
            "Calls httpPostJson(URL, BODY, callback): BODY goes out as it is, with the\n"
            "plugin's header line \"ContentType: application/json\" (no hyphen: an API that\n"
            "requires Content-Type sees none). Prints \"handle N\", the handle of the\n"
            "document parsed from the response (0 when it is not JSON).\n%s%s",
            kBodyHelp, kReadHelp);
    } else if (bit == kPaths) {
        std::printf("Usage: velmora-host [OPTIONS] paths URL [PREFIX]\n\nCalls httpGetJson(URL, callback)%s",
                    kListingHelp);
    } else {
        // Only kPostPaths is left at this point. A command added without a branch of its own would
        // print this usage.
        std::printf("Usage: velmora-host [OPTIONS] post-paths URL BODY [PREFIX]\n\n"
                    "Calls httpPostJson(URL, BODY, callback)%s%s",
                    kListingHelp, kBodyHelp);
    }
    // Each usage text above ends its own last line, so this newline gives the blank line before
    // the option list.
    std::printf("\n");
    printOptionsAndExits(bit);
    return true;
}

}  // namespace tool
