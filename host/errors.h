// Misuse of the host interface that the host notices (double free, unknown
// pointer, leaked thread id...). Host functions cannot fail a test from inside
// the plugin's call stack, so they record here and the test fixture reports.
#pragma once

#include <string>
#include <vector>

namespace host {

class Errors {
public:
    void add(std::string message);
    bool empty() const { return messages_.empty(); }
    const std::vector<std::string>& messages() const { return messages_; }
    // Returns the errors recorded so far and forgets them.
    std::vector<std::string> take();
    void reset() { messages_.clear(); }

private:
    std::vector<std::string> messages_;
};

Errors& errors();

}  // namespace host
