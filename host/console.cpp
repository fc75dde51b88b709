/*
 * Formats each Plugin_Printf call into a string and hands it to one process-wide Console, which
 * numbers it through the trace, echoes it if asked and keeps it until take() or reset(). A null
 * format leaves a trace entry and an error but no line.
 */
#include "console.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "errors.h"
#include "trace.h"
#include "velmora/functions.h"

namespace host {

Console::Console() : echo_(std::getenv("VELMORA_HOST_ECHO") != nullptr) {}

void Console::print(std::string format, std::string text) {
    // The trace gives the sequence number, which places this line among the other recorded calls.
    const unsigned seq = trace().record("Plugin_Printf", text);
    if (echo_) std::fprintf(stderr, "[plugin] %s%s", text.c_str(), text.empty() || text.back() != '\n' ? "\n" : "");
    lines_.push_back(ConsoleLine{seq, std::move(text), std::move(format)});
}

std::vector<std::string> Console::texts() const {
    std::vector<std::string> out;
    for (const ConsoleLine& l : lines_) out.push_back(l.text);
    return out;
}

std::vector<ConsoleLine> Console::take() {
    std::vector<ConsoleLine> out;
    out.swap(lines_);
    return out;
}

Console& console() {
    static Console* instance = new Console;  // leaked: see trace()
    return *instance;
}

}  // namespace host

extern "C" void Plugin_Printf(const char* format, ...) {
    if (format == nullptr) {
        host::trace().record("Plugin_Printf", "null format");
        host::errors().add("Plugin_Printf called with a null format");
        return;
    }
    va_list args;
    va_start(args, format);
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        // vsnprintf also writes a NUL: "abc" has length 3, is written into 4 bytes and is then cut
        // back to 3.
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(&text[0], text.size(), format, again);
        text.resize(static_cast<std::size_t>(length));
    }
    va_end(again);
    host::console().print(format, std::move(text));
}
