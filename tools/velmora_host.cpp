// velmora-host: runs the plugin in the emulated host with the real HTTP
// client, as a server would, for one script call: it loads the plugin, starts
// it, makes the call with a script callback, runs server frames at a steady
// rate until the callback comes, prints what it received and ends the level.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "curl_http.h"
#include "exit_codes.h"
#include "help_text.h"
#include "host.h"
#include "kept_body.h"
#include "path_listing.h"
#include "script_reads.h"
#include "value_text.h"
#include "velmora_version.h"

#ifndef VELMORA_DEFAULT_PLUGIN
#error "VELMORA_DEFAULT_PLUGIN must name the built plugin"
#endif

namespace {

using host::CurlTransferReport;
using host::Value;
using Clock = std::chrono::steady_clock;

using tool::kIncomplete;
using tool::kListingDiffers;
using tool::kLoad;
using tool::kMisuse;
using tool::kNoCallback;
using tool::kNotJson;
using tool::kNothingAtPrefix;
using tool::kNotListed;
using tool::kOk;
using tool::kTimeout;
using tool::kUsage;

const char* const kVersionText = "velmora-host " VELMORA_VERSION " (commit " VELMORA_COMMIT ")";
// What the plugin's version string starts with, as `strings` shows it.
const char* const kPluginVersionMark = "velmora-http-plugin ";

// The attribute makes the compiler check the arguments against the format, as it does for printf.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Messages go to stderr, so that a body or listing on standard output can be piped on without
// them.
void say(const char* format, ...) {
    std::fputs("velmora-host: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

// Returns the exit code as well as printing, so that a caller can refuse the command line in one
// return statement.
int usage(const std::string& message) {
    // The message may quote the command line, where a percent sign can stand, so it is passed as
    // an argument and not as the format.
    say("%s", message.c_str());
    say("try 'velmora-host --help'");
    return kUsage;
}

// A --set-int or --set-string, run in the callback before the reads.
struct Write {
    // Says whether jsonSetInt gets number or jsonSetString gets text. For an int, text still holds
    // the digits as they were typed.
    bool isInt;
    std::string path;
    std::int32_t number;
    std::string text;
};

// What the command line asked for, with the defaults for what it left out. parseCommandLine fills
// it and checks each option by itself; main then checks that the command, its arguments and the
// options go together.
struct Options {
    std::string plugin = VELMORA_DEFAULT_PLUGIN;
    // Read by printVersion alone, where a missing default plugin is no error but a missing named
    // one is.
    bool pluginGiven = false;
    // In frames per second; the timeout below is in seconds and may have a fraction.
    double rate = 20;
    double timeout = 10;
    long maxRedirects = 5;
    std::string caFile;
    bool quiet = false;
    bool verbose = false;
    bool help = false;
    bool version = false;
    bool entity = false;
    bool shape = false;
    // Kept in the order of the command line, which is the order they are run in, so a later write
    // to the same path comes after an earlier one.
    std::vector<Write> writes;
    std::string command;
    // The words after the command: the URL, then the body for the two post commands, then the
    // paths or the prefix.
    std::vector<std::string> args;
};

// Takes the whole text or nothing: "12x" fails because the end is not reached, and 2147483648 fits
// a long long but fails the range test. strtoll would skip leading white space, so that is refused
// first. On failure out keeps its value.
bool parseInt32(const std::string& text, std::int32_t& out) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise look like a new one.
    errno = 0;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0' || n < INT32_MIN || n > INT32_MAX) return false;
    out = static_cast<std::int32_t>(n);
    return true;
}

// PATH=VALUE, split at the first '=' (a text may hold more of them); returns
// kOk, or the exit code after saying what is wrong.
int parseWrite(const std::string& option, const std::string& assignment, Write& out) {
    const bool isInt = option == "--set-int";
    const std::size_t eq = assignment.find('=');
    if (eq == std::string::npos) {
        return usage(isInt ? "--set-int needs PATH=N, N a 32-bit decimal int" : "--set-string needs PATH=TEXT");
    }
    // With "a.b=x=y" the path is "a.b" and the text "x=y".
    out.isInt = isInt;
    out.path = assignment.substr(0, eq);
    out.number = 0;
    out.text = assignment.substr(eq + 1);
    if (isInt && !parseInt32(out.text, out.number)) {
        return usage(option + " " + assignment + ": N must be a 32-bit decimal int");
    }
    return kOk;
}

// An empty text when the file can be read, else why not.
std::string unreadable(const std::string& path) {
    // The file is really opened, so that a missing file, a bad path and a lack of permission all
    // show up with the system's own reason.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat st {};
    // A directory can be opened for reading too, so success in opening is not enough.
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return regular ? std::string() : "not a regular file";
}

// BODY as @FILE or @- (standard input): the bytes of the file, as curl's
// --data reads them; false, with why, when they cannot be read.
bool readBodyFile(const std::string& name, std::string& out, std::string& why) {
    // The name comes without its '@'; "-" alone means standard input.
    const bool standardInput = name == "-";
    const int fd = standardInput ? STDIN_FILENO : open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    std::string bytes;
    bool ok = true;
    // Running out of memory is caught here rather than passed on, so that the descriptor is still
    // closed below and the caller gets a reason like that of a read error.
    try {
        char buffer[65536];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            // A signal can interrupt a read before it has brought any bytes; nothing is lost, so
            // it is simply tried again.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                why = std::strerror(errno);
                ok = false;
                break;
            }
            if (n == 0) break;
            // A script string's length is a signed 32-bit int.
            if (bytes.size() + static_cast<std::size_t>(n) > static_cast<std::size_t>(INT32_MAX - 1)) {
                why = "larger than a script string can be (2 GiB)";
                ok = false;
                break;
            }
            // The sum was checked before this append, so the string does not grow past INT32_MAX -
            // 1 bytes.
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
    } catch (const std::bad_alloc&) {
        why = "out of memory";
        ok = false;
    }
    // Standard input was not opened here, so it is left open.
    if (!standardInput) close(fd);
    // The caller's string changes only after a complete read; a failure halfway leaves it as it
    // was.
    if (ok) out = std::move(bytes);
    return ok;
}

// The whole text must be a number. strtod also takes "inf" and "nan" and turns 1e999 into
// infinity, which the last test refuses. Unlike parseInt32, this writes out even when it returns
// false.
bool parseNumber(const std::string& text, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end != nullptr && *end == '\0' && std::isfinite(out);
}

// Returns kOk, or the exit code after saying what is wrong.
int parseCommandLine(int argc, char** argv, Options& o) {
    // Goes through the words once, from left to right: options may stand before, between or after
    // the command and its arguments. The first error ends it, so o may then be partly filled.
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // A lone "-" and words such as "-5" are arguments, not options. The length test must come
        // first: for "-" the next character is the terminating zero, which strchr would find.
        const bool isOption = !optionsEnded && a.size() > 1 && a[0] == '-' &&
                              (a[1] == '-' || std::strchr("hqv", a[1]) != nullptr);
        if (!isOption) {
            // The first word that is no option is the command, and the later ones are its
            // arguments.
            if (o.command.empty()) {
                o.command = a;
            } else {
                o.args.push_back(a);
            }
            continue;
        }
        // What follows "--" is taken as it stands, so a path or body that begins with a dash can
        // be given.
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        std::string value;
        bool hasValue = false;
        // Split at the first '=' alone: "--set-string=a.b=x" gives the option "--set-string" and
        // the value "a.b=x", which parseWrite splits again.
        const std::size_t eq = a.find('=');
        if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
            hasValue = true;
        }
        // Gives the value after '=' if there is one, else the next word, whatever it looks like.
        // In the second case it moves i on, so that the loop does not read the value again as an
        // argument; it must be called once per option at most.
        auto takeValue = [&](std::string& out) {
            if (hasValue) {
                out = value;
                return true;
            }
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        if (a == "-h" || a == "--help") {
            o.help = true;
        } else if (a == "-q" || a == "--quiet") {
            o.quiet = true;
        } else if (a == "-v" || a == "--verbose") {
            o.verbose = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--entity") {
            o.entity = true;
        } else if (a == "--shape") {
            o.shape = true;
        } else if (a == "--set-int" || a == "--set-string") {
            std::string assignment;
            Write w;
            if (!takeValue(assignment)) {
                return usage(a == "--set-int" ? "--set-int needs PATH=N, N a 32-bit decimal int"
                                              : "--set-string needs PATH=TEXT");
            }
            if (const int code = parseWrite(a, assignment, w); code != kOk) return code;
            o.writes.push_back(std::move(w));
        } else if (a == "--plugin") {
            if (!takeValue(o.plugin) || o.plugin.empty()) return usage("--plugin needs a file");
            o.pluginGiven = true;
        } else if (a == "--cacert") {
            if (!takeValue(o.caFile) || o.caFile.empty()) return usage("--cacert needs a file");
            // Checked here, so that a mistyped name stops before any transfer rather than failing it.
            const std::string why = unreadable(o.caFile);
            if (!why.empty()) return usage("--cacert " + o.caFile + ": cannot read it: " + why);
        } else if (a == "--rate" || a == "--timeout" || a == "--max-redirects") {
            std::string text;
            double number = 0;
            if (!takeValue(text) || !parseNumber(text, number)) return usage(a + " needs a number");
            if (a == "--rate") {
                if (number < 1 || number > 1000) return usage("--rate must be from 1 to 1000 frames per second");
                o.rate = number;
            } else if (a == "--timeout") {
                if (number <= 0 || number > 86400) return usage("--timeout must be more than 0 and at most 86400 seconds");
                o.timeout = number;
            } else {
                // The floor test refuses 2.5 but lets 5 and 5.0 through, so the cast to long below
                // loses nothing.
                if (number < 0 || number > 100 || number != std::floor(number)) {
                    return usage("--max-redirects must be a whole number from 0 to 100");
                }
                o.maxRedirects = static_cast<long>(number);
            }
        } else {
            return usage("unknown option " + a);
        }
    }
    return kOk;
}

// 1234567 as "1,234,567".
std::string grouped(long long n) {
    // Works from the right, so that the places still to come do not move: 1234567 becomes 1234,567
    // and then 1,234,567. The sign is added last and is not counted as a digit.
    std::string digits = std::to_string(n < 0 ? -n : n);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return n < 0 ? "-" + digits : digits;
}

// The value of header `name` in a response head, trimmed; empty when absent.
std::string headerValue(const std::string& head, const char* name) {
    const std::size_t nameLength = std::strlen(name);
    // Starting at the first line break skips the status line, which is not a header.
    std::size_t line = head.find('\n');
    while (line != std::string::npos && line + 1 < head.size()) {
        const std::size_t start = line + 1;
        // Moved on before the tests, so that continue goes to the next line and a last line
        // without a break ends the loop.
        line = head.find('\n', start);
        const std::string text = head.substr(start, line == std::string::npos ? std::string::npos : line - start);
        // The length is tested first so that the index is in range. The colon must follow the name
        // at once, so a longer header that begins with the same letters does not match.
        if (text.size() <= nameLength || text[nameLength] != ':' || strncasecmp(text.c_str(), name, nameLength) != 0) {
            continue;
        }
        // For a header with a blank value, the last character that is kept is the colon itself,
        // which lies before first; that case gives an empty text.
        const std::size_t first = text.find_first_not_of(" \t", nameLength + 1);
        const std::size_t last = text.find_last_not_of(" \t\r");
        return first == std::string::npos || last < first ? std::string() : text.substr(first, last - first + 1);
    }
    return std::string();
}

// The plugin's version string in its file, found as `strings` would; empty when there is none.
std::string pluginVersionText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A file that cannot be read gives no bytes, so it ends here as one without a version string.
    const std::size_t at = bytes.find(kPluginVersionMark);
    if (at == std::string::npos) return std::string();
    // Runs to the first byte that cannot be printed, such as the zero that ends a string literal,
    // or to the end of the file.
    std::size_t end = at;
    while (end < bytes.size() && std::isprint(static_cast<unsigned char>(bytes[end]))) ++end;
    return bytes.substr(at, end - at);
}

// Prints the host's version first, so that it is told even when the plugin cannot be loaded. The
// plugin is loaded and asked for its info but not started.
int printVersion(const Options& o) {
    std::printf("%s\n", kVersionText);
    if (!o.pluginGiven && access(o.plugin.c_str(), F_OK) != 0) {
        say("no plugin built at %s; name one with --plugin FILE", o.plugin.c_str());
        return kOk;
    }
    // stderr is not held back as standard output may be, so without this a load error could appear
    // above the version line.
    std::fflush(stdout);
    // An optional lets the plugin be made inside the try block and still be used after it.
    std::optional<host::Plugin> plugin;
    try {
        plugin.emplace(host::Plugin::load(o.plugin));
    } catch (const host::LoadError& e) {
        say("cannot load the plugin: %s", e.what());
        return kLoad;
    }
    // Zeroed first, so that a field the plugin does not fill prints as 0 and not as a random
    // number.
    pluginInfo_t info{};
    plugin->onInfoRequest(&info);
    std::printf("plugin %s\n  declares host interface %d.%d, plugin version %d.%d\n", o.plugin.c_str(),
                info.handlerVersion.major, info.handlerVersion.minor, info.pluginVersion.major,
                info.pluginVersion.minor);
    const std::string text = pluginVersionText(o.plugin);
    std::printf("  %s\n", text.empty() ? "carries no version string" : text.c_str());
    return kOk;
}

// One run of one command. run sets up the HTTP client and takes it away again, runWithClient
// loads, starts and stops the plugin, and call makes the script call and picks the exit code. The
// script callback records what it received and works with the document at once; what it finds
// amiss with the value itself is told by checkDocument or printText when the frames are over.
class Session {
public:
    explicit Session(const Options& o) : o_(o) {}

    int run() {
        host::reset();
        host::console().setEcho(!o_.quiet);
        host::CurlHttpOptions clientOptions;
        // Rounded up, so that a very short timeout such as 0.0002 s becomes 1 ms and not 0.
        clientOptions.timeoutMs = static_cast<long>(std::ceil(o_.timeout * 1000));
        clientOptions.maxRedirects = o_.maxRedirects;
        clientOptions.caFile = o_.caFile;
        host::CurlHttp client(clientOptions);
        // Wraps the client, and is what the host is given, so that the body can be read a second
        // time in the callback. The reports and the count of open transfers are still asked of the
        // client itself.
        tool::KeptBody kept(client);
        client_ = &client;
        kept_ = &kept;
        host::setActiveHttpClient(&kept);
        const int code = runWithClient();
        // The client and its wrapper are locals, while plugin_ lives until the Session ends, so
        // the host must let go of them before this function returns.
        host::setActiveHttpClient(nullptr);
        client_ = nullptr;
        kept_ = nullptr;
        return code;
    }

private:
    int runWithClient() {
        try {
            plugin_ = std::make_unique<host::Plugin>(host::Plugin::load(o_.plugin));
        } catch (const host::LoadError& e) {
            say("cannot load the plugin: %s", e.what());
            // Shown only for the default path, where the likely cause is that nothing has been
            // built yet.
            if (o_.plugin == VELMORA_DEFAULT_PLUGIN) say("build it first, or name one with --plugin FILE");
            return kLoad;
        }
        pluginInfo_t info{};
        plugin_->onInfoRequest(&info);
        // Checked before onInit, so that a plugin for another interface is never started. Only the
        // major number counts: 4.1 would pass as well as 4.0.
        if (info.handlerVersion.major != 4) {
            say("the plugin is built for host interface %d.%d; this host offers 4.0", info.handlerVersion.major,
                info.handlerVersion.minor);
            return kLoad;
        }
        if (o_.verbose) {
            say("loaded %s: interface %d.%d, plugin %d.%d", o_.plugin.c_str(), info.handlerVersion.major,
                info.handlerVersion.minor, info.pluginVersion.major, info.pluginVersion.minor);
        }
        // call looks up the plugin's script functions next, so they must be registered by the time
        // this returns.
        plugin_->onInit();

        int code = call();
        // Runs whatever call returned, since a timeout leaves a transfer open that the plugin has
        // to end here. Only after it does an open transfer count as an error.
        plugin_->onExitLevel();
        if (client_->openTransfers() != 0) {
            host::errors().add(std::to_string(client_->openTransfers()) + " transfer(s) still open after OnExitLevel");
        }
        // A misuse of the host replaces any other exit code, even a timeout or a failed transfer.
        for (const std::string& e : host::errors().take()) {
            say("the plugin misused the host: %s", e.c_str());
            code = kMisuse;
        }
        return code;
    }

    // Makes the script call, runs frames until it is settled and turns the outcome into an exit
    // code. The functions it needs are looked up first, so that a plugin without them is reported
    // as a load error and no transfer is started.
    int call() {
        const std::string& c = o_.command;
        const bool json = c != "get";
        const bool posts = c == "post-json" || c == "post-paths";
        const bool lists = c == "paths" || c == "post-paths";
        const char* function = c == "get" ? "httpGet" : posts ? "httpPostJson" : "httpGetJson";
        if (host::script().registered(function) == nullptr) {
            say("the plugin registered no script function %s", function);
            return kLoad;
        }
        // Every command but get needs all of these, even if this run would use only some of them.
        for (const char* accessor : {"jsonGetString", "jsonGetInt", "jsonGetFloat", "jsonSetInt", "jsonSetString",
                                     "jsonReleaseObject"}) {
            if (json && host::script().registered(accessor) == nullptr) {
                say("the plugin registered no script function %s", accessor);
                return kLoad;
            }
        }

        // The paths start after the URL, or after the URL and the body. std::min keeps the start
        // of the range from passing its end.
        const std::size_t firstPath = posts ? 2 : 1;
        const std::vector<std::string> paths(o_.args.begin() + std::min(firstPath, o_.args.size()), o_.args.end());
        // The callback runs after this statement, while frames are run, so it takes its own copy
        // of paths; the Session must still exist when it comes.
        const std::int32_t callback =
            host::script().newFunction([this, json, lists, paths](const host::ThreadStart& start) {
                // Only the first callback counts. Setting received_ is also what stops runFrames.
                if (received_) return;
                // A callback without arguments is stored as undefined, so that it still counts as
                // having come and is then reported as a wrong kind.
                received_ = start.args.empty() ? Value::undefined() : start.args.front();
                callbackFrame_ = frames_;
                onEntity_ = start.onEntity;
                entity_ = start.entity;
                if (lists) {
                    listDocument(paths.empty() ? std::string() : paths.front());
                } else if (json) {
                    useDocument(paths);
                }
            });
        // The order is that of the script function: URL, body if there is one, callback, and the
        // entity if asked for.
        std::vector<Value> args{Value::text(o_.args.at(0))};
        if (posts) args.push_back(Value::text(o_.args.at(1)));
        args.push_back(Value::function(callback));
        if (o_.entity) args.push_back(Value::entity(kEntity));
        host::script().call(function, std::move(args));
        if (o_.verbose) say("%s(\"%s\") called; running %g frames per second", function, o_.args[0].c_str(), o_.rate);

        const int waited = runFrames();
        // The latest transfer is the one the messages speak of; null means the client has no
        // report at all.
        const CurlTransferReport* report = client_->reports().empty() ? nullptr : &client_->reports().back();
        if (!received_) return noCallback(waited, report);
        if (o_.verbose) {
            say("callback on frame %ld after %.2f s; the longest frame took %.1f ms", callbackFrame_, elapsed_,
                longestFrame_ * 1000);
            if (report != nullptr) {
                // A coded body's Content-Length counts the bytes on the wire, before decoding.
                const std::string wire = headerValue(report->head, "Content-Encoding").empty()
                                             ? std::string()
                                             : headerValue(report->head, "Content-Length");
                const std::string wireNote = wire.empty() ? std::string() : " (Content-Length on the wire: " + wire + ")";
                say("transfer %s: status %ld, head %s bytes, body %s bytes after decoding%s",
                    host::stateName(report->state), report->status, grouped(report->headLength).c_str(),
                    grouped(report->contentLength).c_str(), wireNote.c_str());
            }
        }
        // A transfer can fail after part of the body came, and the plugin may then still have
        // called back with that part.
        const bool incomplete = report != nullptr && report->state == CurlTransferReport::State::Failed;
        if (incomplete) {
            // libcurl's own message counts the bytes on the wire, which differ from the body's once decoded.
            say("the transfer failed after %s bytes of body, counted after decoding (libcurl, counting bytes on "
                "the wire: %s): the body is incomplete",
                grouped(report->contentLength).c_str(), report->error.c_str());
        }
        int code = json ? checkDocument(report) : printText();
        // The listing's code is used only if the value was a good handle, since otherwise nothing
        // was listed.
        if (code == kOk && lists) code = listingCode_;
        // With a body cut short, a result such as "not JSON" may come from the missing end alone,
        // so kIncomplete replaces it, as it does kOk. Other codes, such as kMisuse and kNotListed,
        // are returned as they are.
        if (code != kOk && code != kNotJson && code != kListingDiffers && code != kNothingAtPrefix) return code;
        return incomplete ? kIncomplete : code;
    }

    // Frames at the set rate until the callback comes, the request is gone
    // without one, or the wait runs out; returns how it ended.
    enum { kCalledBack, kEnded, kWaitedOut };
    // Each turn first looks for a reason to stop, then sleeps until the next frame is due and runs
    // it. At 20 frames per second and a timeout of 10 s, frames fall due every 50 ms and the wait
    // ends before 11 s, so at most 219 are run.
    int runFrames() {
        const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / o_.rate));
        const auto start = Clock::now();
        // The client's own timeout should win, so that its reason is the one told.
        const auto deadline =
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o_.timeout + 1.0));
        auto next = start + period;
        int how = kWaitedOut;
        for (;;) {
            // Asked before the count of transfers, because the callback and the end of the
            // transfer can fall in the same frame, and that must not pass for a request that ended
            // without one.
            if (received_) {
                how = kCalledBack;
                break;
            }
            // Not asked before the first frame, so that a plugin which starts its transfer in
            // onFrame has the chance to do so.
            if (frames_ > 0 && client_->openTransfers() == 0) {
                how = kEnded;
                break;
            }
            // Stops before the sleep, not after it, so the wait does not run past the deadline
            // just to find it gone.
            if (next >= deadline) break;
            std::this_thread::sleep_until(next);
            ++frames_;
            const auto frameStart = Clock::now();
            plugin_->onFrame();
            // Times onFrame alone, without the sleep: it shows how long the plugin would hold up a
            // server.
            longestFrame_ = std::max(longestFrame_, std::chrono::duration<double>(Clock::now() - frameStart).count());
            next += period;
            const auto now = Clock::now();
            // With a period of 50 ms, a frame that took 120 ms leaves next 70 ms in the past. It
            // is moved to now: one frame follows at once, and the missed ones are dropped.
            if (next < now) next = now;  // a late frame does not bring a burst of frames
        }
        elapsed_ = std::chrono::duration<double>(Clock::now() - start).count();
        return how;
    }

    // Tells why no callback came, from how the frames ended and then from the transfer's report,
    // and picks between kTimeout and kNoCallback.
    int noCallback(int how, const CurlTransferReport* report) {
        // Comes first because the transfer is still open here, and the Open case below means
        // something else.
        if (how == kWaitedOut) {
            say("no callback within %g s (%ld frames): the transfer is still open and is cancelled", o_.timeout,
                frames_);
            return kTimeout;
        }
        if (report == nullptr) {
            say("no callback: the plugin asked the host for no transfer");
            return kNoCallback;
        }
        switch (report->state) {
            case CurlTransferReport::State::Refused:
                say("no callback: the host refused the transfer of \"%s\": %s", report->url.c_str(),
                    report->error.c_str());
                return kNoCallback;
            case CurlTransferReport::State::Failed:
                // The client's own timeout gives the same exit code as the wait above, so a script
                // that calls this tool need not tell them apart.
                if (report->timedOut) {
                    say("no callback within %g s (%ld frames): %s", o_.timeout, frames_, report->error.c_str());
                    return kTimeout;
                }
                say("no callback: the transfer failed after %ld frames, before any body arrived: %s", frames_,
                    report->error.c_str());
                return kNoCallback;
            case CurlTransferReport::State::Completed:
                say("no callback: the server answered %ld with an empty body, and the plugin calls back only "
                    "with a body",
                    report->status);
                return kNoCallback;
            // With no transfer open in the client, a report that still says Open belongs to one
            // that was ended from outside; the message after the switch tells of it.
            case CurlTransferReport::State::Open:
                break;
        }
        say("no callback: the plugin freed the transfer before it ended");
        return kNoCallback;
    }

    // For get, where the callback receives the body itself and not a handle.
    int printText() {
        if (!received_->is(Value::Kind::Text)) {
            say("the callback received %s, not a string", tool::describedValue(*received_).c_str());
            return kMisuse;
        }
        const std::string& body = received_->bytes();
        // Written by length, since a body may hold zero bytes.
        std::fwrite(body.data(), 1, body.size(), stdout);
        // The extra line break is for a terminal alone; a file or pipe gets exactly the bytes of
        // the body.
        if (isatty(STDOUT_FILENO) && !body.empty() && body.back() != '\n') std::fputc('\n', stdout);
        return kOk;
    }

    // The callback's work, as a script does it: writes, reads, release.
    void useDocument(const std::vector<std::string>& paths) {
        // An undefined or a text has no handle to work with; checkDocument reports it.
        if (!received_->is(Value::Kind::Int)) return;  // told once the frames are over
        const std::int32_t handle = received_->number();
        if (o_.entity) {
            if (onEntity_) {
                std::printf("callback ran on entity %d\n", static_cast<int>(entity_));
            } else {
                std::printf("callback ran on no entity\n");
            }
        }
        std::printf("handle %d\n", static_cast<int>(handle));
        // The writes come before the reads, so that a path read below shows the document as
        // changed.
        for (const Write& w : o_.writes) std::printf("%s\n", write(handle, w).c_str());
        // Handle 0 is not left out: the reads then print what a script would get from a document
        // that could not be parsed.
        for (const std::string& path : paths) {
            std::printf("%s = %s\n", path.c_str(), tool::readArgument(handle, path).c_str());
        }
        std::fflush(stdout);
        // Comes last, since the handle is not to be used after its release; 0 stands for no
        // document, so there is nothing to release.
        if (handle != 0) host::script().call("jsonReleaseObject", {Value::integer(handle)});
    }

    // The callback's work for paths: every value of the document, through the
    // plugin's readers, checked against a second reading of the same body.
    void listDocument(const std::string& prefix) {
        // listingCode_ stays kOk here, but checkDocument gives its own code for both cases, so the
        // run does not pass as a success.
        if (!received_->is(Value::Kind::Int) || received_->number() == 0) return;  // told once the frames are over
        const std::int32_t handle = received_->number();
        tool::ListingRequest request;
        request.handle = handle;
        request.prefix = prefix;
        request.shape = o_.shape;
        listingCode_ = kOk;
        // The listing compares against the body's bytes, which can be had only while the host
        // still holds them.
        if (kept_->body() == nullptr) {
            say("the plugin's callback came after the host freed its body");
            listingCode_ = kMisuse;
        } else {
            try {
                const tool::ListingReport r = tool::listPaths(kept_->body(), kept_->length(), request, stdout);
                listingCode_ = listingOutcome(r, handle, prefix);
            } catch (const std::bad_alloc&) {
                // What was listed so far goes out first, so that the message stands below it.
                std::fflush(stdout);
                say("out of memory while listing: the listing is incomplete");
                listingCode_ = kNotListed;
            }
        }
        std::fflush(stdout);
        // Outside the try block, so that the document is released after a failed listing too.
        host::script().call("jsonReleaseObject", {Value::integer(handle)});
    }

    // What velmora-host says after a listing, and the exit code it makes.
    int listingOutcome(const tool::ListingReport& r, std::int32_t handle, const std::string& prefix) {
        std::fflush(stdout);  // the messages come after the listing
        using Check = tool::ListingReport::Check;
        // Nothing else in the report is looked at in this case, since there is no listing for it
        // to speak of.
        if (!r.listed) {
            say("the plugin gave handle %d, but its reader as built into velmora-host refuses the body (%s): "
                "nothing is listed (is --plugin a plugin that reads otherwise than the built one?)",
                static_cast<int>(handle), r.error.c_str());
            return kNotListed;
        }
        int code = kOk;
        if (r.lines == 0) {
            // The added dots let one search find N as a whole part at either end: "items.N"
            // becomes ".items.N." and matches, while "Name" becomes ".Name." and does not.
            const bool hasN = ("." + prefix + ".").find(".N.") != std::string::npos;
            say("nothing in the document is at or below %s%s", prefix.c_str(),
                hasN && !o_.shape ? " (N stands for every element only with --shape)" : "");
            code = kNothingAtPrefix;
        }
        // Comes after the empty case and before the second reading: where several apply, each is
        // told and the last one sets the exit code.
        if (r.mismatches > 0) {
            say("for %llu values the plugin's reads differ from the document; their lines say how",
                static_cast<unsigned long long>(r.mismatches));
            code = kListingDiffers;
        }
        // Without a second reading there is nothing to compare, so NotStrict and Unreadable are
        // told but leave the code as it was. Only a real difference changes it.
        switch (r.check) {
            case Check::Agrees: break;
            case Check::NotStrict: say("not strict JSON: %s; no second reading", r.checkText.c_str()); break;
            case Check::Unreadable:
                say("nlohmann::json cannot read the body (%s); no second reading", r.checkText.c_str());
                break;
            case Check::Differs:
                say("the plugin's reader and nlohmann::json read the body otherwise: %s", r.checkText.c_str());
                code = kListingDiffers;
                break;
        }
        return code;
    }

    // Judges what the callback received, once the frames are over: first its kind, then the entity
    // it ran on, and last whether the handle is 0. The first two are the plugin's errors and give
    // kMisuse; a handle of 0 is the body's and gives kNotJson.
    int checkDocument(const CurlTransferReport* report) {
        if (!received_->is(Value::Kind::Int)) {
            say("the callback received %s, not a handle", tool::describedValue(*received_).c_str());
            return kMisuse;
        }
        if (o_.entity && (!onEntity_ || entity_ != kEntity)) {
            say("the callback did not run on entity %d", static_cast<int>(kEntity));
            return kMisuse;
        }
        // The other way round counts as well: a callback must not run on an entity the call did
        // not name.
        if (!o_.entity && onEntity_) {
            say("the callback ran on entity %d, though none was passed", static_cast<int>(entity_));
            return kMisuse;
        }
        if (received_->number() != 0) return kOk;
        if (report == nullptr) {
            say("not JSON: the callback received handle 0");
        } else {
            const std::string type = headerValue(report->head, "Content-Type");
            say("not JSON: HTTP %ld, %s, %s bytes (the callback received handle 0)", report->status,
                type.empty() ? "no content type" : type.c_str(), grouped(report->contentLength).c_str());
        }
        return kNotJson;
    }

    // Runs one write through the plugin's own script function and returns the line to print for
    // it, for example: set-int a.b=7 -> undefined (written).
    static std::string write(std::int32_t handle, const Write& w) {
        const host::CallResult r =
            w.isInt ? host::script().call("jsonSetInt", {Value::integer(handle), Value::text(w.path),
                                                         Value::integer(w.number)})
                    : host::script().call("jsonSetString", {Value::integer(handle), Value::text(w.path),
                                                            Value::text(w.text)});
        // The script receives undefined either way; pushing nothing is how a writer says it wrote.
        std::string line = w.isInt ? "set-int " + w.path + "=" + std::to_string(w.number)
                                   : "set-string " + w.path + "=" + tool::quoted(w.text);
        line += " -> " + tool::valueText(r.result());
        // An explicit undefined means that nothing was written. Any other result is printed
        // without a note, since it fits neither case.
        if (r.nothingPushed()) return line + " (written)";
        if (r.pushed.size() == 1 && r.pushed.front().is(Value::Kind::Undefined)) return line + " (nothing written)";
        return line;
    }

    // The entity reference --entity passes; any non-zero value would do.
    static constexpr std::int32_t kEntity = 1;

    // A reference, not a copy: the Options must outlive the Session and keep their values while it
    // runs.
    const Options& o_;
    // This and kept_ point at locals of run and are null outside it.
    host::CurlHttp* client_ = nullptr;
    tool::KeptBody* kept_ = nullptr;
    // Empty until runWithClient has loaded the plugin; it stays loaded until the Session is
    // destroyed.
    std::unique_ptr<host::Plugin> plugin_;
    // Empty until the callback has come, which is how the frame loop and call tell whether it did.
    std::optional<Value> received_;
    bool onEntity_ = false;
    std::int32_t entity_ = 0;
    // Counts the frames begun. The callback copies it to callbackFrame_, so a callback during the
    // third frame is told as frame 3.
    long frames_ = 0;
    long callbackFrame_ = 0;
    double elapsed_ = 0;
    double longestFrame_ = 0;  // seconds
    // Set in the callback by listDocument and read by call after the frames, as a callback has no
    // way to return it.
    int listingCode_ = kOk;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // The parser has already said what is wrong, so only the code is passed on.
    if (const int code = parseCommandLine(argc, argv, o); code != kOk) return code;
    if (o.version) return printVersion(o);
    // "help paths" and "paths --help" ask for the same topic; without a topic the main help is
    // shown.
    if (o.command == "help" || o.help) {
        const std::string topic = o.command == "help" ? (o.args.empty() ? std::string() : o.args[0]) : o.command;
        if (topic.empty()) {
            tool::printMainHelp();
            return kOk;
        }
        return tool::printCommandHelp(topic) ? kOk : usage("unknown command " + topic);
    }
    if (o.command.empty()) return usage("no command given");

    // How many arguments the command takes, at least and at most. The largest size_t stands for no
    // limit, for the commands that take any number of paths.
    std::size_t least = 0;
    std::size_t most = 0;
    if (o.command == "get") {
        least = most = 1;
    } else if (o.command == "get-json") {
        least = 1;
        most = static_cast<std::size_t>(-1);
    } else if (o.command == "post-json") {
        least = 2;
        most = static_cast<std::size_t>(-1);
    } else if (o.command == "paths") {
        least = 1;
        most = 2;
    } else if (o.command == "post-paths") {
        least = 2;
        most = 3;
    } else {
        return usage("unknown command " + o.command);
    }
    // No command needs more than two arguments, so if one is there, it is the URL and the body is
    // what is missing.
    if (o.args.size() < least) return usage(o.command + ": missing " + (o.args.empty() ? "URL" : "BODY"));
    if (o.args.size() > most) return usage(o.command + ": too many arguments");
    const bool posts = o.command == "post-json" || o.command == "post-paths";
    if (posts && !o.args[1].empty() && o.args[1][0] == '@') {
        // A copy, because the body's place in args is about to be overwritten and the message
        // needs the text as it was given. After this the rest of the program sees only the bytes,
        // not where they came from.
        const std::string given = o.args[1];
        std::string why;
        if (!readBodyFile(given.substr(1), o.args[1], why)) {
            return usage(o.command + ": BODY " + given + ": cannot read it: " + why);
        }
    }
    // From here on, options that the parser took are refused where the command has no use for
    // them, rather than being ignored without a word.
    if (o.command == "get" && o.entity) return usage("get: httpGet takes no entity (--entity is for get-json and post-json)");
    if (o.command == "get" && !o.writes.empty()) return usage("get: there is no document to write (--set-int and --set-string are for get-json and post-json)");
    const bool lists = o.command == "paths" || o.command == "post-paths";
    if (lists && !o.writes.empty()) {
        return usage(o.command + ": the listing shows the document as the body has it (--set-int and --set-string are for get-json and post-json)");
    }
    if (!lists && o.shape) return usage(o.command + ": --shape is for paths and post-paths");

    // The Session refers to o, so o must not change from here on.
    Session session(o);
    const int code = session.run();
    std::fflush(stdout);
    return code;
}
