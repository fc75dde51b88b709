// A host as lean as a game server's: script arguments in a fixed frame, one
// result slot, transfers that stay pending. The emulated host used by the
// tests records and checks every call, which is right for tests but would
// bury the plugin's own cost in the host's.
#pragma once

#include <cstdint>
#include <string>

#include "velmora/functions.h"

namespace benchhost {

// The script machine's frame: arguments by position and the one result. A
// script VM has them in place already, so setting them costs only stores.
struct Argument {
    int number = 0;
    const char* text = nullptr;
};
enum class Pushed { Nothing, Int, Float, String, Undefined };
struct Frame {
    static constexpr unsigned kMaxArguments = 8;
    Argument arguments[kMaxArguments];
    unsigned argumentCount = 0;
    Pushed pushed = Pushed::Nothing;
    int pushedNumber = 0;
    float pushedFloat = 0;
    std::string pushedText;  // the host's own copy of a pushed text
};
extern Frame frame;

// Arguments of the script call about to be made, by position.
inline void setIntArgument(unsigned index, int value) { frame.arguments[index].number = value; }
inline void setTextArgument(unsigned index, const char* text) { frame.arguments[index].text = text; }
inline void setFunctionArgument(unsigned index, int function) { frame.arguments[index].number = function; }
inline void setArgumentCount(unsigned count) { frame.argumentCount = count; }

// What the last script call left, and clears it for the next.
inline Pushed takeResult() {
    const Pushed p = frame.pushed;
    frame.pushed = Pushed::Nothing;
    return p;
}
inline int pushedInt() { return frame.pushedNumber; }
inline float pushedFloat() { return frame.pushedFloat; }
inline const std::string& pushedString() { return frame.pushedText; }

// The function registered last under name, by the OnInit that ran last
// (each plugin loaded into the bench registers its own), or null.
xfunction_t registered(const char* name);

// What every Plugin_HTTP_SendReceiveData returns from now on.
void setTransferResult(int result);
// The response body of the transfers made from now on, or none when null.
// The string must outlive those transfers.
void setTransferBody(const std::string* body);
// The same, but as a client receives a body: copied into a buffer of the
// host's own when the transfer ends, which the host frees with the transfer.
// The bytes must outlive those transfers; none when data is null.
void setTransferBodyFilledAtEnd(const char* data, std::size_t length);
// The int pushed for the callback started last (a JSON callback's handle),
// or 0 when none started since the last call.
int takeCallbackArgument();
// The transfers the plugin asked for and has not freed yet, in no set order.
ftRequest_t* const* openTransfers();
std::size_t openTransferCount();

// Console lines printed so far, and the last of them.
std::uint64_t printedLines();
const std::string& lastLine();

}  // namespace benchhost
