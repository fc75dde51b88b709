#include "heap_state.h"

#include <malloc.h>

#include <climits>
#include <cstdlib>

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

namespace {

// Takes every free piece of the heap below its top, from 64 MiB down to
// 4 KiB: a block that the top or a mapping gave instead is freed again, and
// the next size is tried. Unused, the blocks cost no resident page.
std::vector<void*> holdFreeSpace() {
    std::vector<void*> held;
    held.reserve(4096);  // so that its own growth seldom leaves free space behind
    for (size_t bytes = size_t(64) << 20; bytes >= 4096; bytes /= 2) {
        for (;;) {
            const struct mallinfo2 before = mallinfo2();
            void* block = std::malloc(bytes);
            const struct mallinfo2 after = mallinfo2();
            if (!block) break;
            if (after.keepcost != before.keepcost || after.hblks != before.hblks || after.arena != before.arena) {
                std::free(block);
                break;
            }
            held.push_back(block);
        }
    }
    return held;
}

}  // namespace

Scope::Scope(State state) : previous_(current) {
    enter(state);
    if (state == State::Defaults) held_ = holdFreeSpace();
}

Scope::~Scope() {
    for (void* block : held_) std::free(block);
    enter(previous_);
}

}  // namespace heapstate
