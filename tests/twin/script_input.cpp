/*
 * Turns a plain text input into calls on a Session: a document to parse, then one command per
 * line, run in order from a queue. Commands read, write and release documents, start requests, run
 * frames and end the level. A request's callback can issue commands of its own, so control may
 * re-enter the same Run while a frame is in progress. Texts of documents still held are remembered
 * by handle, and after the last command their paths are read back, which shows what the writes
 * left behind.
 */
#include "script_input.h"

#include <climits>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "document_paths.h"
#include "input_lines.h"

namespace twin {
namespace {

using host::Value;

struct Request {
    char kind = 'G';
    std::string flags;
    std::string delivered;  // the body the completion receives
    std::string_view nested;  // the line its callback runs, for 'a'
    bool has(char flag) const { return flags.find(flag) != std::string::npos; }
};

// The queued lines are views into the caller's input, and request callbacks capture this object,
// so the input must outlive the Run and the callbacks need the Run alive.
class Run {
public:
    explicit Run(Session& session) : s_(session) {}

    void document(std::string text) {
        text_ = std::move(text);
        parseDocument();
    }
    // Lines are popped before they run, because a request with the 'a' flag takes the next one
    // from the front for its callback.
    void commands(std::string_view text) {
        for (std::string_view line : splitLines(text)) lines_.push_back(line);
        while (!lines_.empty()) {
            const std::string_view line = lines_.front();
            lines_.pop_front();
            command(line);
        }
    }
    // Paths come from the text as parsed, not from the document after writes, so a key added by a
    // write is not among them.
    void readKept() {
        for (const auto& [handle, text] : kept_) {
            s_.note("every path of document " + std::to_string(handle));
            s_.readAll(handle, documentPaths(text));
        }
    }

private:
    // Text that gives handle 0 is replaced by the fallback for good, so a later 'r' parses the
    // fallback again.
    void parseDocument() {
        current_ = s_.parse(text_);
        if (current_ == 0) {
            text_ = kFallbackDocument;
            current_ = s_.parse(text_);
        }
        if (current_ != 0) kept_[current_] = text_;
    }
    // Cycles through the table, so the same input always meets the same handles in the same order.
    std::int32_t badHandle() {
        static const std::int32_t kBad[] = {0, -1, INT_MIN, INT_MAX, 2, 2147483646};
        return kBad[badHandles_++ % (sizeof kBad / sizeof kBad[0])];
    }
    std::int32_t newestKept() const { return kept_.empty() ? 0 : kept_.rbegin()->first; }
    void release(std::int32_t handle) {
        s_.call("jsonReleaseObject", {Value::integer(handle)});
        kept_.erase(handle);
    }
    void frame() {
        ++frameDepth_;
        s_.frame();
        --frameDepth_;
    }

    void command(std::string_view line);
    void accessorCommand(char op, std::string_view line);
    void startRequest(char kind, std::string_view flags, std::string body);

    Session& s_;
    std::deque<std::string_view> lines_;
    std::string text_;
    std::int32_t current_ = 0;
    std::map<std::int32_t, std::string> kept_;  // handle, the text it was parsed from
    std::vector<std::unique_ptr<Request>> requests_;
    unsigned badHandles_ = 0;
    int frameDepth_ = 0;
};

void Run::accessorCommand(char op, std::string_view line) {
    const bool bad = !line.empty() && line[0] == '!';
    const bool nullPath = !line.empty() && line[0] == '~';
    if (bad || nullPath) line.remove_prefix(1);
    if (!line.empty() && line[0] == ' ') line.remove_prefix(1);
    const bool writer = op == 'I' || op == 'S';
    std::string pathBytes(line);
    std::string valueText;
    if (writer) {
        const std::size_t eq = line.rfind('=');
        if (eq != std::string_view::npos) {
            pathBytes = std::string(line.substr(0, eq));
            valueText = unescape(line.substr(eq + 1));
        }
    }
    std::vector<Value> args{Value::integer(bad ? badHandle() : current_),
                            nullPath ? Value::nullText() : Value::text(unescape(pathBytes))};
    const char* name = op == 'i' ? "jsonGetInt" : op == 'f' ? "jsonGetFloat" : op == 's' ? "jsonGetString"
                     : op == 'I' ? "jsonSetInt" : "jsonSetString";
    if (op == 'I') args.push_back(Value::integer(static_cast<std::int32_t>(std::strtoll(valueText.c_str(), nullptr, 10))));
    if (op == 'S') args.push_back(Value::text(valueText));
    s_.call(name, std::move(args));
}

void Run::startRequest(char kind, std::string_view flags, std::string body) {
    // Held by pointer so that its address survives growth of the vector when a callback starts
    // further requests.
    requests_.push_back(std::make_unique<Request>());
    Request& r = *requests_.back();
    r.kind = kind;
    r.flags = std::string(flags);

    host::TransferScript transfer = host::TransferScript::respond(body);
    transfer.refuse = r.has('r');
    transfer.results.clear();
    if (!r.has('p')) {
        // Digits add up to steps of result 0 before the final one: flags "3-" give 0, 0, 0, -1,
        // and "12" gives three zeros and then 1. With 'p' the list stays empty.
        for (char c : flags) {
            if (c >= '0' && c <= '9') transfer.results.insert(transfer.results.end(), std::size_t(c - '0'), 0);
        }
        transfer.results.push_back(r.has('-') ? -1 : 1);
    }
    // Later flags override earlier ones. A 7-byte body with 'h' announces 3 bytes, and the first 3
    // are remembered as delivered; a length of 0 or below leaves that text empty.
    std::int32_t contentLength = static_cast<std::int32_t>(body.size());
    if (r.has('c')) contentLength = 0;
    if (r.has('n')) contentLength = -5;
    if (r.has('h')) contentLength = static_cast<std::int32_t>(body.size() / 2);
    transfer.withContentLength(contentLength);
    if (contentLength > 0) r.delivered = body.substr(0, std::size_t(contentLength));
    s_.queue(std::move(transfer));
    // Taken even when 'z' passes no callback, in which case the line never runs.
    if (r.has('a') && !lines_.empty()) {
        r.nested = lines_.front();
        lines_.pop_front();
    }

    Request* self = &r;
    const std::int32_t function = r.has('z') ? 0 : s_.newCallback([this, self](const host::ThreadStart& start) {
        const Request& q = *self;
        // Only the JSON kinds are given a document handle; 'G' arguments are not treated as one.
        if (q.kind != 'G' && start.args.size() == 1 && start.args[0].is(Value::Kind::Int) &&
            start.args[0].number() != 0) {
            const std::int32_t handle = start.args[0].number();
            s_.keep(handle);
            if (q.has('q')) {
                s_.call("jsonGetString", {Value::integer(handle), Value::text("a")});
                s_.call("jsonGetInt", {Value::integer(handle), Value::text("0")});
            }
            if (q.has('k')) {
                kept_[handle] = q.delivered;
            } else {
                release(handle);
            }
        }
        if (!q.nested.empty()) command(q.nested);
        if (q.has('x')) s_.exitLevel();
        // Runs after the nested command, so a request started there already exists. Frames started
        // from callbacks stop nesting at depth 4.
        if (q.has('f') && frameDepth_ < 4) frame();
    });
    std::vector<Value> args{Value::text("http://twin.test/" + std::to_string(requests_.size()))};
    if (kind == 'P') args.push_back(Value::text("{\"posted\":1}"));
    args.push_back(Value::function(function));
    if (r.has('e') && kind != 'G') args.push_back(Value::entity(0x7000 + static_cast<std::int32_t>(requests_.size())));
    s_.call(kind == 'G' ? "httpGet" : kind == 'J' ? "httpGetJson" : "httpPostJson", std::move(args));
}

void Run::command(std::string_view line) {
    if (line.empty()) return;
    const char op = line[0];
    line.remove_prefix(1);
    const std::size_t space = line.find(' ');
    const std::string_view head = line.substr(0, space);
    const std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    switch (op) {
        case 'i':
        case 'f':
        case 's':
        case 'I':
        case 'S': accessorCommand(op, line); break;
        case 'r': {
            // Reads and releases the handle once more after its release, then parses the original
            // text afresh, dropping earlier writes.
            const std::int32_t released = current_;
            release(released);
            s_.call("jsonGetString", {Value::integer(released), Value::text("")});
            release(released);
            parseDocument();
            break;
        }
        case 'G':
        case 'J':
        case 'P': startRequest(op, head, unescape(rest)); break;
        case 'F': {
            // One leading digit from 1 to 9 counts: "F3" runs three frames, "F" and "F0" one.
            const int count = !head.empty() && head[0] >= '1' && head[0] <= '9' ? head[0] - '0' : 1;
            for (int i = 0; i < count; ++i) frame();
            break;
        }
        case 'X': s_.exitLevel(); break;
        case 'D': release(static_cast<std::int32_t>(std::strtol(std::string(rest).c_str(), nullptr, 10))); break;
        case 'W':
        case 'Q': {
            // Unlike the accessor commands, this unescapes before looking for '=', and it targets
            // the highest handle still kept, such as a document a 'k' request held on to.
            const std::string text = unescape(rest);
            const std::size_t eq = text.rfind('=');
            const Value handle = Value::integer(newestKept());
            if (op == 'W') {
                s_.call("jsonSetString", {handle, Value::text(text.substr(0, eq)),
                                          Value::text(eq == std::string::npos ? "" : text.substr(eq + 1))});
            } else {
                s_.call("jsonGetString", {handle, Value::text(text)});
            }
            break;
        }
        default: break;
    }
}

}  // namespace

void runInput(Session& session, const std::string& input) {
    Run run(session);
    const std::string_view text(input);
    if (text.compare(0, 3, "%%\n") == 0) {
        run.commands(text.substr(3));
    } else {
        // For a 7-byte document the separator is found at 7 and commands begin at 11. Without a
        // separator the whole input is the document.
        const std::size_t split = text.find("\n%%\n");
        run.document(std::string(text.substr(0, split)));
        if (split != std::string_view::npos) run.commands(text.substr(split + 4));
    }
    run.readKept();
}

void readBody(Session& session, const std::string& body) {
    const std::int32_t handle = session.parse(body);
    if (handle != 0) session.readAll(handle, documentPaths(body));
}

}  // namespace twin
