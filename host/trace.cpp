#include "trace.h"

#include <algorithm>

namespace host {

unsigned Trace::record(const char* function, std::string detail) {
    calls_.push_back(HostCall{next_, function, std::move(detail)});
    return next_++;
}

std::size_t Trace::count(const std::string& function) const {
    return static_cast<std::size_t>(
        std::count_if(calls_.begin(), calls_.end(), [&](const HostCall& c) { return c.function == function; }));
}

std::vector<HostCall> Trace::since(std::size_t mark) const {
    // A mark at or past the end, for example one taken before a reset, yields an empty list
    // instead of iterators out of range.
    if (mark >= calls_.size()) return {};
    return std::vector<HostCall>(calls_.begin() + static_cast<std::ptrdiff_t>(mark), calls_.end());
}

std::string Trace::describe(std::size_t mark) const {
    std::string out;
    for (const HostCall& c : since(mark)) {
        out += "  #" + std::to_string(c.seq) + ' ' + c.function + '(' + c.detail + ")\n";
    }
    return out.empty() ? "  (no host calls)\n" : out;
}

std::vector<HostCall> Trace::take() {
    std::vector<HostCall> out;
    out.swap(calls_);
    return out;
}

void Trace::reset() {
    calls_.clear();
    next_ = 1;
}

Trace& trace() {
    // Leaked on purpose: plugin thread-locals may still call the host during exit.
    static Trace* instance = new Trace;
    return *instance;
}

}  // namespace host
