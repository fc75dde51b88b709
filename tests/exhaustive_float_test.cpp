// Every 32-bit float, as fast_float's exhaustive tests take them: its
// shortest decimal text read by floatFromText (what "jsonGetFloat" does with a
// string), and its double, with the doubles on and beside the midpoint to the
// next float, narrowed by nearestFloat (what it does with a number). Each
// comes back as the float it came from; a midpoint as the even one of its two.
//
// The plugin's own objects are called directly, as engine_methods_test does:
// through the loaded plugin each check would be a document and a script call,
// several times the cost of the conversion, on a path whose other steps the
// accessor tables cover. It takes minutes on every core the process may use,
// so ctest runs it only when asked (scripts/exhaustive.sh).
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "json/number_text.h"

namespace {

float floatOf(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// 10^p for p from -60 to 60, each the double nearest to it.
struct PowersOfTen {
    PowersOfTen() {
        for (int p = -60; p <= 60; ++p) values[p + 60] = std::strtod(("1e" + std::to_string(p)).c_str(), nullptr);
    }
    double operator()(int p) const { return values[p + 60]; }
    double values[121];
};
const PowersOfTen powerOfTen;

// A decimal text, kept without allocating: the check writes billions.
struct Text {
    char bytes[32];
    size_t length = 0;
    std::string str() const { return std::string(bytes, length); }
};

// digits * 10^exponent, written d.ddde-x or d.ddde+x, with a sign when
// negative, then a NUL.
Text decimalText(bool negative, uint32_t digits, int exponent) {
    char reversed[10];
    int n = 0;
    do {
        reversed[n++] = char('0' + digits % 10);
    } while (digits /= 10);
    Text text;
    auto put = [&](char c) { text.bytes[text.length++] = c; };
    if (negative) put('-');
    put(reversed[n - 1]);
    if (n > 1) put('.');
    for (int i = n - 2; i >= 0; --i) put(reversed[i]);
    put('e');
    int scale = exponent + n - 1;
    put(scale < 0 ? '-' : '+');
    scale = std::abs(scale);
    if (scale >= 10) put(char('0' + scale / 10));
    put(char('0' + scale % 10));
    text.bytes[text.length] = '\0';
    return text;
}

// The shortest decimal text that reads back as f, a finite float; of two
// such texts of one length, the nearer to f (the even one when both are as
// near, as std::to_chars chooses). f's rounding interval runs between the
// midpoints to its neighbours, their ends included when its mantissa is
// even; doubles hold f and both midpoints exactly, and the decimals nearest f
// in steps of 10^-p are placed against them in double arithmetic. Where that
// arithmetic is too close to an end to tell, glibc's exactly rounded strtof
// decides.
Text shortestText(uint32_t bits) {
    const bool negative = bits >> 31;
    const uint32_t magnitude = bits & 0x7FFFFFFFu;
    if (magnitude == 0) return decimalText(negative, 0, 0);
    const float f = floatOf(magnitude);
    const double v = f;
    const double lo = (v + double(floatOf(magnitude - 1))) / 2;
    const double hi = magnitude == 0x7F7FFFFFu ? v + std::ldexp(1.0, 103) : (v + double(floatOf(magnitude + 1))) / 2;
    constexpr double kMargin = 1e-13;  // far above the few units of 2^-53 the arithmetic may be off
    auto inside = [&](uint32_t digits, int p) {
        const double t = double(digits) * powerOfTen(-p);
        if (t > lo * (1 + kMargin) && t < hi * (1 - kMargin)) return true;
        if (t < lo * (1 - kMargin) || t > hi * (1 + kMargin)) return false;
        return std::strtof(decimalText(false, digits, -p).bytes, nullptr) == f;
    };
    // The digits of the decimal nearest f in steps of 10^-p that reads back
    // as f, or 0 when none does; below 10^9 + 2, so below 2^31.
    auto nearestInside = [&](int p) -> uint32_t {
        const double scaled = v * powerOfTen(p);
        const auto floor = static_cast<uint32_t>(static_cast<int32_t>(scaled));
        // The arithmetic may put scaled on the wrong side of an integer.
        const uint32_t first = floor > 1 && scaled - double(floor) < 1e-6 ? floor - 1 : std::max(floor, 1u);
        const uint32_t last = double(floor + 1) - scaled < 1e-6 ? floor + 2 : floor + 1;
        uint32_t best = 0;
        double bestDistance = INFINITY;
        for (uint32_t digits = first; digits <= last; ++digits) {
            const double distance = std::fabs(double(digits) - scaled);
            if ((distance < bestDistance || (distance == bestDistance && digits % 2 == 0)) && inside(digits, p)) {
                best = digits;
                bestDistance = distance;
            }
        }
        return best;
    };
    // f's decimal exponent: its binary one (v, a double, is never subnormal)
    // times log10(2), put right against powers of ten. No float but a power
    // of ten itself lies within 10^-9 of one, so the few units of 2^-53 the
    // products may be off never tip a comparison.
    uint64_t doubleBits;
    std::memcpy(&doubleBits, &v, sizeof doubleBits);
    int exponent = ((int(doubleBits >> 52) - 1023) * 78913) >> 18;
    while (v * powerOfTen(-exponent) >= 10) ++exponent;
    while (v * powerOfTen(-exponent) < 1) --exponent;
    // Nine significant digits always read back, and where some length does,
    // every longer one does: from nine down to the last that still reads back.
    int p = 8 - exponent;
    uint32_t digits = nearestInside(p);
    for (uint32_t shorter; (shorter = nearestInside(p - 1)) != 0; --p) digits = shorter;
    return decimalText(negative, digits, -p);
}

// A few of the floats that came back wrong, and how.
class Mismatches {
public:
    void add(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (++count_ <= 10) first_.push_back(what);
    }
    void report(const char* check) const {
        EXPECT_EQ(count_, 0u) << check;
        for (const std::string& m : first_) ADD_FAILURE() << m;
    }

private:
    std::mutex mutex_;
    uint64_t count_ = 0;
    std::vector<std::string> first_;
};

std::string hex(uint32_t bits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08x", bits);
    return buffer;
}

// Runs check on every 32-bit pattern, in blocks shared out to one thread for
// each core this process may run on.
template <typename Check>
void everyFloat(Check check) {
    cpu_set_t cores;
    const int threads = sched_getaffinity(0, sizeof cores, &cores) == 0 ? std::max(1, CPU_COUNT(&cores)) : 1;
    constexpr uint64_t kBlock = uint64_t(1) << 20;
    std::atomic<uint64_t> next{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (uint64_t first; (first = next.fetch_add(kBlock)) < (uint64_t(1) << 32);) {
                for (uint64_t bits = first; bits < first + kBlock; ++bits) check(uint32_t(bits));
            }
        });
    }
    for (std::thread& w : workers) w.join();
}

bool isFinite(uint32_t bits) { return (bits & 0x7F800000u) != 0x7F800000u; }

TEST(ExhaustiveFloats, EveryShortestTextReadsBackAsItsFloat) {
    Mismatches wrong;
    everyFloat([&](uint32_t bits) {
        if (!isFinite(bits)) return;  // inf and nan have no float text
        const Text text = shortestText(bits);
        uint32_t got = 0;
        if (!json::floatFromText(text.bytes, text.length, got) || got != bits) {
            wrong.add("\"" + text.str() + "\" (" + hex(bits) + ") read as " + hex(got));
        }
    });
    wrong.report("texts that read back as another float");
}

TEST(ExhaustiveFloats, EveryDoubleOfAFloatAndItsMidpointsNarrowRight) {
    Mismatches wrong;
    everyFloat([&](uint32_t bits) {
        if ((bits & 0x7FFFFFFFu) > 0x7F800000u) return;  // no document holds a nan
        const double d = floatOf(bits);
        if (json::nearestFloat(d) != bits) wrong.add(hex(bits) + "'s double narrowed to " + hex(json::nearestFloat(d)));
        if (!isFinite(bits)) return;
        // The midpoint to the float one step further from zero (infinity past
        // the largest), which rounds to the even of the two, and the doubles
        // either side of it, which round to the nearer.
        const uint32_t further = bits + 1;
        const double midpoint = isFinite(further) ? (d + double(floatOf(further))) / 2
                                                  : d + std::copysign(std::ldexp(1.0, 103), d);
        const double towardZero = std::nextafter(midpoint, 0.0);
        const double awayFromZero = std::nextafter(midpoint, std::copysign(INFINITY, midpoint));
        const struct {
            double value;
            uint32_t expected;
            const char* name;
        } cases[] = {{midpoint, (bits & 1) ? further : bits, "midpoint"},
                     {towardZero, bits, "below the midpoint"},
                     {awayFromZero, further, "above the midpoint"}};
        for (const auto& c : cases) {
            const uint32_t got = json::nearestFloat(c.value);
            if (got != c.expected) {
                wrong.add(std::string("the double ") + c.name + " after " + hex(bits) + " narrowed to " + hex(got));
            }
        }
    });
    wrong.report("doubles that narrowed to another float");
}

}  // namespace
