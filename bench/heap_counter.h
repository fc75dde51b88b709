// Heap accounting for the benchmark binary: malloc and friends are replaced
// here, so every allocation of the plugin, the peers and the C++ runtime goes
// through one counter, and so are mmap, munmap and mremap, through which the
// plugin maps the regions of large documents. The benchmarks run on one
// thread, so the counters are plain integers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace heap {

// Calls to malloc, calloc, realloc and the aligned variants, always counted.
std::uint64_t allocationCalls();

// Bytes (as malloc_usable_size reports them) allocated minus freed while
// tracking is on. Tracking costs a malloc_usable_size per call, so it is off
// in timed loops. One tracker at a time.
class Tracker {
public:
    Tracker();
    ~Tracker();
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;

    std::int64_t bytesHeld() const;
    // The same, with the mapped pages counted only where they are resident:
    // what a document holds of a region it mapped is the part it touched.
    std::int64_t residentBytesHeld() const;
    // The most bytesHeld() has been since the tracker began.
    std::int64_t peakBytes() const;

private:
    std::int64_t start_;
    std::int64_t startHeap_;
    std::int64_t startResident_;
};

}  // namespace heap
