// A host as lean as a game server's: script arguments in a fixed frame, one
// result slot, transfers that stay pending. The emulated host used by the
// tests records and checks every call, which is right for tests but would
// bury the plugin's own cost in the host's.
#pragma once

#include <cstdint>
#include <string>

#include "velmora/functions.h"

namespace benchhost {

// Arguments of the script call about to be made, by position.
void setIntArgument(unsigned index, int value);
void setTextArgument(unsigned index, const char* text);
void setFunctionArgument(unsigned index, int function);
void setArgumentCount(unsigned count);

enum class Pushed { Nothing, Int, Float, String, Undefined };
// What the last script call left, and clears it for the next.
Pushed takeResult();
int pushedInt();
const std::string& pushedString();  // the host's copy of the pushed text

// A function registered by the plugin at OnInit, or null.
xfunction_t registered(const char* name);

// What every Plugin_HTTP_SendReceiveData returns from now on.
void setTransferResult(int result);
// The transfers the plugin asked for and has not freed yet, in no set order.
ftRequest_t* const* openTransfers();
std::size_t openTransferCount();

// Console lines printed so far, and the last of them.
std::uint64_t printedLines();
const std::string& lastLine();

}  // namespace benchhost
