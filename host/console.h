// The server console as the plugin sees it: every Plugin_Printf call becomes
// one recorded line (the formatted text, newline included, plus the format
// it came from so tests can tell a constant format from a forwarded text).
#pragma once

#include <string>
#include <vector>

namespace host {

struct ConsoleLine {
    unsigned seq;
    std::string text;
    std::string format;
};

class Console {
public:
    Console();

    void print(std::string format, std::string text);

    const std::vector<ConsoleLine>& lines() const { return lines_; }
    std::vector<std::string> texts() const;
    // Returns the lines so far and forgets them.
    std::vector<ConsoleLine> take();

    // Echo each line to stderr as "[plugin] ..."; initially on when the
    // environment variable VELMORA_HOST_ECHO is set.
    void setEcho(bool on) { echo_ = on; }

    void reset() { lines_.clear(); }

private:
    std::vector<ConsoleLine> lines_;
    bool echo_;
};

Console& console();

}  // namespace host
