// The x87 step: a decimal mantissa below 2^63 taken in exactly by the x87
// unit's 64-bit mantissa and scaled by an exact power of ten in one
// operation rounded to 53 bits, for the length of one parse; the host's own
// x87 environment, status flags included, is put back after it.
//
// It exists for documents of 17-digit coordinates, where the exact
// algorithm's 128-bit products are most of the cost on i386: the
// parse/plugin/canada row against a build with -DVELMORA_PLAIN_PATHS=X87_STEP.
#pragma once

#include <cstdint>
#include <cstring>

namespace json {

class ExtendedPrecision {
public:
    ExtendedPrecision() = default;
    ExtendedPrecision(const ExtendedPrecision&) = delete;
    ExtendedPrecision& operator=(const ExtendedPrecision&) = delete;
    ~ExtendedPrecision() {
        if (armed_) asm volatile("fldenv %0" : : "m"(saved_) : "memory");
    }

    // The bits of the double nearest to w * 10^q, or false when this step
    // cannot take it and the exact algorithm must.
    bool scale(uint64_t w, int64_t q, uint64_t& bits) {
        if (w > uint64_t(INT64_MAX) || q < -27 || q > 27 || !ready()) return false;
        // Loads are exact at any precision; the one division or product
        // rounds the exact value straight to 53 bits, and the result, between
        // 10^-27 and 2^63 * 10^27, is a normal double: no second rounding.
        long double x = static_cast<long double>(static_cast<int64_t>(w));
        x = q < 0 ? x / kPow10[-q] : x * kPow10[q];
        const double d = static_cast<double>(x);
        std::memcpy(&bits, &d, sizeof bits);
        return true;
    }

private:
    // Powers of ten that a 64-bit mantissa holds exactly: 5^27 < 2^63.
    static constexpr long double kPow10[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,
                                             1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L,
                                             1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};

    // True when the unit rounds to 53 bits and takes 64-bit mantissas in
    // exactly. Set up on first use, so a document without such numbers never
    // touches the host's settings. Emulators such as valgrind hold x87 values
    // in 53 bits: the probe sees that and the caller keeps to the exact
    // algorithm.
    bool ready() {
        if (!armed_) arm();
        return usable_;
    }

    void arm() {
        // fnstenv also masks every x87 exception, so that a host that unmasked
        // one takes no signal from the inexact steps here.
        asm volatile("fnstenv %0" : "=m"(saved_) : : "memory");
        armed_ = true;
        const uint16_t doubleNearest = 0x027F;
        asm volatile("fldcw %0" : : "m"(doubleNearest) : "memory");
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
