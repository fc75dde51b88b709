// The C library's heap states a benchmark runs in. glibc moves its own
// thresholds as a process frees mapped blocks, and whether free() gives the
// heap's top back depends on what earlier benchmarks left there, so a row
// that leaves them alone measures what ran before it. Each state sets both
// thresholds itself.
#pragma once

#include <vector>

namespace heapstate {

enum class State {
    // Trimming off, and blocks below 32 MiB kept in the heap rather than
    // mapped apart (the ceiling of glibc's own adjustment on 64-bit systems;
    // on i386 it stops at 512 KiB, below the blocks some peers take for one
    // body): pages once faulted in stay for the next operation, for every
    // library alike, whatever sizes its blocks have. The process's own state:
    // main enters it before any benchmark runs.
    Warm,
    // glibc's thresholds as a process starts (128 KiB to trim the heap's
    // top, 128 KiB to map a block apart), held there, in a heap that has
    // given back every free page and whose free space, but for pieces under
    // 4 KiB, lies at its top: a release gives back what it freed there, and
    // the next operation faults it in again. Free space lower in the heap,
    // which earlier benchmarks leave in a layout of their own, would take a
    // row's blocks and keep their pages, so the scope holds it meanwhile.
    Defaults,
};

// "warm_heap", "default_heap": the last part of a row's name.
const char* suffix(State state);

// Sets the state's thresholds (and gives every free page back for Defaults).
void enter(State state);

// Puts the heap in `state` for as long as the scope lives, then back in the
// state it was in.
class Scope {
public:
    explicit Scope(State state);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    State previous_;
    std::vector<void*> held_;  // the free space below the top, while in Defaults
};

// Bodies kept for the whole run are made in a Scope of this: their large
// blocks, and those of the strings they are built from, are mapped apart
// and gone when freed, and leave no free space in the heap for a later
// row's blocks to land in instead of its top.
constexpr State kKeptBodies = State::Defaults;

}  // namespace heapstate
