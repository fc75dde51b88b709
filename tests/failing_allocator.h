// An allocator the test executable supplies in place of the C library's:
// it tells the allocations made by code of the loaded plugin from everyone
// else's, keeps the plugin's blocks that are still live, and while armed
// makes the Nth allocation of the plugin fail, as memory running out would.
//
// A failing malloc, realloc or aligned allocation returns null, a failing
// mmap or mremap MAP_FAILED. A failing
// operator new throws; that reaches the plugin only where it shares the
// process's C++ runtime (a plugin with a private runtime has its own
// operator new, which still fails as it always does: its malloc returns null
// and it throws std::bad_alloc).
#pragma once

#include <cstddef>

namespace failing_allocator {

enum class Fault {
    BadAlloc,     // the Nth allocation fails
    BadAllocOn,   // the Nth and every later one fail, until disarmed
    LengthError,  // the Nth fails, and operator new throws std::length_error for it
    NonStandard,  // the Nth fails, and operator new throws an exception that is no std::exception
};

// What the exception operator new throws for LengthError says.
constexpr const char* kLengthErrorText = "injected by the test's allocator";

// Follows the module that a coming load maps from a path holding this text
// (the plugin), instead of an earlier one: its allocations are counted and
// its live blocks kept from its initialisers on.
void watchLoadOf(const char* pathFragment);

// Fails the nth allocation (from 1) that the plugin makes from now on.
void arm(unsigned nth, Fault fault);
// Counts the allocations the plugin makes from now on, failing none.
inline void countOnly() { arm(~0u, Fault::BadAlloc); }
// Stops failing; returns how many allocations the plugin made while armed.
unsigned disarm();
// Whether an allocation was made to fail since the last arm().
bool injected();
// Whether that failure was operator new throwing (not a null result).
bool injectedThrow();

// Blocks the watched module allocated and nobody freed yet (blocks of an
// earlier module that are freed meanwhile count against it).
std::size_t liveBlocks();
// Blocks of the plugin, earlier modules' included, not freed yet and of at
// least this many usable bytes: a count that the C library's bookkeeping and
// the host's allocations do not move.
std::size_t liveBlocksOfAtLeast(std::size_t bytes);
// Calls of operator new from the watched module since watchLoadOf.
unsigned operatorNewCalls();
// Bytes of memory the plugin mapped itself (mmap, mremap) and nobody
// unmapped yet, instances unloaded already included.
std::size_t mappedBytes();
// Calls of malloc_trim since the process started, from any module, watched
// or not: in the test executables nothing but the plugin calls it. Each is
// still carried out by the C library.
unsigned trimCalls();

}  // namespace failing_allocator
