// The x87 unit set to 64-bit mantissas and round-to-nearest for the length
// of one parse, and the host's own floating-point environment put back after.
//
// With 64-bit mantissas the unit takes a decimal mantissa below 2^63 in
// exactly and divides or multiplies it by an exact power of ten in one
// correctly rounded step. On i386 that is about twice as fast as the 128-bit
// products of the exact algorithm, which is most of the cost of a document
// of 17-digit coordinates.
#pragma once

#include <cstdint>

namespace json {

class ExtendedPrecision {
public:
    ExtendedPrecision() = default;
    ExtendedPrecision(const ExtendedPrecision&) = delete;
    ExtendedPrecision& operator=(const ExtendedPrecision&) = delete;
    ~ExtendedPrecision() {
        // Also the status flags: nothing raised here reaches the host.
        if (armed_) asm volatile("fldenv %0" : : "m"(saved_) : "memory");
    }

    // True when the unit now keeps 64-bit mantissas. Set up on first use, so
    // a document without such numbers never touches the host's settings.
    // Emulators such as valgrind compute x87 arithmetic in 53 bits: the probe
    // sees that and the caller keeps to the exact algorithm.
    bool ready() {
        if (!armed_) arm();
        return usable_;
    }

private:
    void arm() {
        asm volatile("fnstenv %0" : "=m"(saved_) : : "memory");  // also masks every x87 exception
        armed_ = true;
        const uint16_t extendedNearest = 0x037F;
        asm volatile("fldcw %0" : : "m"(extendedNearest) : "memory");
        volatile long double largest = 9223372036854775807.0L;  // 2^63 - 1
        usable_ = largest - 9223372036854775806.0L == 1.0L;
    }

    struct Environment {
        uint8_t bytes[28];
    } saved_;
    bool armed_ = false;
    bool usable_ = false;
};

}  // namespace json
