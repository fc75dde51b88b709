#include "heap_state.h"

#include <malloc.h>

#include <climits>

namespace heapstate {
namespace {

State current = State::Warm;

}  // namespace

const char* suffix(State state) { return state == State::Warm ? "warm_heap" : "default_heap"; }

void enter(State state) {
    current = state;
    // Either call also stops glibc's own adjustment of both thresholds.
    if (state == State::Warm) {
        mallopt(M_TRIM_THRESHOLD, INT_MAX);
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
    } else {
        mallopt(M_TRIM_THRESHOLD, 128 * 1024);
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        // Free pages that warm rows kept, in the middle of the heap where no
        // later free() would give them back, go now: the row starts as a
        // server whose heap holds no free page resident.
        malloc_trim(0);
    }
}

Scope::Scope(State state) : previous_(current) { enter(state); }
Scope::~Scope() { enter(previous_); }

}  // namespace heapstate
