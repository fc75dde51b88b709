// Where the host calls into the plugin, no exception of any kind may unwind
// further: each entry point and script function ends its own there, with
// one console line and its empty result.
#pragma once

#include <new>

namespace boundary {

// Prints the line for the exception being handled, which is not a failed
// allocation: where it was caught, and its text. Only inside a catch handler.
void reportUnexpected(const char* where) noexcept;

// Runs body and ends any exception it lets out. A failed allocation or a
// size limit (std::bad_alloc) calls outOfMemory, which prints the memory
// line of the caller, if it has one; any other exception gets its own line,
// naming where. False when body threw: the caller then gives its empty result.
template <typename Body, typename OutOfMemory>
bool run(const char* where, Body&& body, OutOfMemory&& outOfMemory) noexcept {
    try {
        body();
        return true;
    } catch (const std::bad_alloc&) {
        outOfMemory();
    } catch (...) {
        reportUnexpected(where);
    }
    return false;
}

}  // namespace boundary
