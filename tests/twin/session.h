// One plugin of the pair driven from a fresh host, with everything the host
// sees of it written down as lines: each script call with its arguments and
// result, each entry point, and in between every host function the plugin
// called, in order, with what it passed (console lines with their formats,
// pushed values with their bits, arguments read, transfers made, stepped
// and freed, threads started and freed) and whatever misuse the host
// noticed. Two plugins that behave alike give the same lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host.h"
#include "plugin_pair.h"

namespace twin {

class Session {
public:
    // Resets the host: nothing recorded, nothing queued.
    explicit Session(const LoadedPlugin& plugin);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // A script call of one of the plugin's functions; re-entrant, from
    // callbacks too.
    host::CallResult call(const std::string& name, std::vector<host::Value> args);
    void frame();
    void exitLevel();
    // A script function handle whose threads run body.
    std::int32_t newCallback(host::ThreadBody body = {});
    void queue(host::TransferScript transfer) { host::scriptedHttp().queue(std::move(transfer)); }

    // The handle "httpGetJson"'s callback receives for body (not empty),
    // answered at once and handed over in one frame: 0 when it does not parse.
    std::int32_t parse(const std::string& body);
    // Reads each path of the document through the three readers.
    void readAll(std::int32_t handle, const std::vector<std::string>& paths);

    // A line of the scenario's own, such as where it is.
    void note(const std::string& line);
    // A handle some callback got; the end of the session releases it.
    void keep(std::int32_t handle) { handles_.insert(handle); }

    // Ends the level, releases every document the session's callbacks got
    // and returns the lines.
    std::vector<std::string> finish();

private:
    // Writes down the host calls made since the last time.
    void takeHostCalls();
    std::string hostCallText(const host::HostCall& call);

    const LoadedPlugin& plugin_;
    std::vector<std::string> lines_;
    std::map<std::string, std::size_t> transferOf_;  // a record's pointer text, to its index
    std::map<unsigned, std::string> formatOf_;       // a console line's format, by its sequence number
    std::set<std::int32_t> handles_;
};

// The lines of one scenario on each plugin of the pair.
struct Transcripts {
    std::vector<std::string> shipping;
    std::vector<std::string> plain;
};
using Scenario = std::function<void(Session&)>;
Transcripts runOnBoth(const Scenario& scenario);

// Where two transcripts part, with a few lines of each around it; empty
// when they are the same.
std::string firstDifference(const Transcripts& t);

// Bytes as a C string literal, cut after limit bytes: for reports.
std::string quoted(const std::string& bytes, std::size_t limit = 160);

}  // namespace twin
