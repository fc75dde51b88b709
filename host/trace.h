// Log of every host function the plugin calls, in call order, with one
// sequence number shared by all host records so tests can order events that
// different parts of the host recorded.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace host {

struct HostCall {
    unsigned seq;
    std::string function;  // host function name, e.g. "Plugin_HTTP_FreeObj"
    std::string detail;    // arguments, readable; for failure messages only
};

class Trace {
public:
    // Records one call and returns its sequence number.
    unsigned record(const char* function, std::string detail = {});

    const std::vector<HostCall>& calls() const { return calls_; }
    std::size_t size() const { return calls_.size(); }
    // Sequence number of the latest call, 0 before any.
    unsigned lastSeq() const { return calls_.empty() ? 0 : calls_.back().seq; }
    std::size_t count(const std::string& function) const;
    // Calls made after the first `mark` ones, e.g. since `auto mark = trace().size()`.
    std::vector<HostCall> since(std::size_t mark) const;
    // One call per line, for failure messages.
    std::string describe(std::size_t mark = 0) const;
    // Returns the calls so far and forgets them; the numbering goes on.
    std::vector<HostCall> take();

    void reset();

private:
    std::vector<HostCall> calls_;
    unsigned next_ = 1;
};

Trace& trace();

}  // namespace host
