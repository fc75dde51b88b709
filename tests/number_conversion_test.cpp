// Number literals whose conversion is easy to get one unit wrong: texts of up
// to 19 significant digits next to points halfway between two doubles, and
// the integer and exponent limits. The double a literal became shows through
// jsonGetFloat only near a float rounding boundary, so every generated text
// lies beside one: a double off by one unit there narrows to the other float.
#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "json_test_support.h"

namespace {

struct Literal {
    std::string text;
    float expected;  // the narrowed double that glibc's exactly rounded strtod gives
};

Literal literal(std::string text) {
    const float expected = static_cast<float>(std::strtod(text.c_str(), nullptr));
    return {std::move(text), expected};
}

// A random float, not NaN nor infinite, of either sign.
float randomFloat(std::mt19937& random) {
    for (;;) {
        const uint32_t bits = random();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        if (std::isfinite(f) && std::isfinite(std::nextafter(f, f * 2))) return f;
    }
}

// The double halfway between f and the next float away from zero; doubles
// hold it exactly.
double floatMidpoint(float f) {
    const float next = std::nextafter(f, std::signbit(f) ? -INFINITY : INFINITY);
    return (static_cast<double>(f) + static_cast<double>(next)) / 2;
}

// Texts of doubles on both sides of float midpoints (17 digits, read back
// exactly), and 19-digit texts within a unit of their last digit of the
// point halfway between a midpoint and the double after it: the hardest
// inputs a 64-bit mantissa can carry.
std::vector<Literal> nearMidpoints(unsigned seed, int count) {
    std::mt19937 random(seed);
    std::vector<Literal> out;
    char buffer[64];
    for (int i = 0; i < count; ++i) {
        const double mid = floatMidpoint(randomFloat(random));
        const double after = std::nextafter(mid, mid * 2);
        for (const double d : {std::nextafter(mid, 0.0), after}) {
            std::snprintf(buffer, sizeof buffer, "%.17g", d);
            std::string text = buffer;
            if (text.find_first_of(".e") == std::string::npos) text += "e0";  // a float, not an integer
            out.push_back(literal(text));
        }
        // Exact in long double, whose mantissa has 64 bits on i386.
        const long double tie = (static_cast<long double>(mid) + after) / 2;
        std::snprintf(buffer, sizeof buffer, "%.18Le", std::fabs(tie));  // d.<18 digits>e<exponent>
        const std::string rounded = buffer;
        const uint64_t digits = std::strtoull((rounded.substr(0, 1) + rounded.substr(2, 18)).c_str(), nullptr, 10);
        const long exponent = std::strtol(rounded.c_str() + rounded.find('e') + 1, nullptr, 10) - 18;
        for (const uint64_t d : {digits - 1, digits, digits + 1}) {
            out.push_back(literal((tie < 0 ? "-" : "") + std::to_string(d) + "e" + std::to_string(exponent)));
        }
    }
    return out;
}

class NumberConversion : public JsonTest {
protected:
    // Parses all literals as one array and reads each back as a float.
    void expectAll(const std::vector<Literal>& literals) {
        std::string body = "[";
        for (const Literal& l : literals) body += l.text + ",";
        body.back() = ']';
        const int handle = document(body);
        ASSERT_GT(handle, 0);
        for (std::size_t i = 0; i < literals.size(); ++i) {
            ASSERT_EQ(getFloat(handle, std::to_string(i)), real(literals[i].expected)) << literals[i].text;
        }
        release(handle);
    }
};

TEST_F(NumberConversion, BesideFloatMidpointsAndDoubleTies) { expectAll(nearMidpoints(1, 1000)); }

// The exact decimal text of the double halfway between a float midpoint and
// the double after it (a tie that goes to the midpoint, whose last bit is
// even), and its first 20 significant digits cut and rounded up: beyond the
// 19 digits a 64-bit mantissa holds, on both sides of the tie.
std::vector<Literal> besideDoubleTies(unsigned seed, int count) {
    std::mt19937 random(seed);
    std::vector<Literal> out;
    char buffer[1200];
    for (int i = 0; i < count; ++i) {
        const double mid = floatMidpoint(randomFloat(random));
        const long double tie = (static_cast<long double>(mid) + std::nextafter(mid, mid * 2)) / 2;
        std::snprintf(buffer, sizeof buffer, "%.1100Le", std::fabs(tie));  // every digit of a binary fraction
        std::string exact = buffer;
        const std::string exponent = exact.substr(exact.find('e'));
        std::string digits = exact.substr(0, 1) + exact.substr(2, exact.find('e') - 2);
        digits.erase(digits.find_last_not_of('0') + 1);
        const std::string sign = tie < 0 ? "-" : "";
        const long power = std::strtol(exponent.c_str() + 1, nullptr, 10);
        out.push_back(literal(sign + digits.substr(0, 1) + "." + digits.substr(1) + exponent));
        if (digits.size() <= 20) continue;
        const std::string cut = digits.substr(0, 20);
        out.push_back(literal(sign + cut + "e" + std::to_string(power - 19)));
        std::string up = cut;
        std::size_t last = up.size();
        while (last > 0 && up[last - 1] == '9') up[--last] = '0';
        if (last == 0) continue;  // 20 nines: no 20-digit text above
        ++up[last - 1];
        out.push_back(literal(sign + up + "e" + std::to_string(power - 19)));
    }
    return out;
}

// Values that each rounding mode or precision turns into another result
// somewhere: float ties, the ends of the float and double ranges, double
// subnormals, and texts that jsonGetFloat and jsonGetInt convert themselves.
const char* const kHardNumbers[] = {
    // 1 + 2^-24 and 1 + 3 * 2^-24: float ties, one to even below, one above.
    "1.000000059604644775390625", "1.000000178813934326171875", "-1.000000059604644775390625",
    "-1.000000178813934326171875",
    // The largest float, the tie above it (to infinity) and a double just below that tie.
    "3.4028234663852886e38", "3.4028235677973366163753939545814256844e38", "3.4028235677973362e38",
    "-3.4028235677973366163753939545814256844e38", "1e39", "-1e39",
    // Float subnormals: the smallest, the tie below it (to zero), just above that tie, the largest.
    "1.4012984643248170709e-45", "7.0064923216240853546e-46", "7.0064923216240862e-46", "1.1754942106924411e-38",
    "-7.0064923216240862e-46", "-1.4012984643248170709e-45", "1.1754943508222875e-38",
    // Double subnormals and the tie below the smallest one; the largest double.
    "4.9406564584124654e-324", "2.4703282292062327208e-324", "2.4703282292062328e-324", "2.2250738585072011e-308",
    "-2.4703282292062328e-324", "1.7976931348623157e308", "-1.7976931348623157e308",
    // Clinger's fast path, exact and not, and 20-digit mantissas.
    "0.1", "-0.3", "1e22", "1e23", "123456.789e-3", "9007199254740993.0", "-5.8116200000000000001e33",
    "12345678901234567890e-10", "-98765432109876543210e-30", "0.00000000000000000000000000000000000001",
    // Integers, and texts converted by the accessors.
    "2147483648", "-2147483649", "9223372036854775807", "-9223372036854775808", "18446744073709551615",
    "\"1.000000059604644775390625\"", "\"1.000000178813934326171875\"", "\"3.4028235677973366e38\"",
    "\"3.4028235677973362e38\"", "\"7.0064923216240853546e-46\"", "\"7.0064923216240862e-46\"", "\"1e-50\"",
    "\"16777217\"", "\"-16777219\"", "\"0.1\"", "\"-5.81162e33\"", "\"1e10\"", "\"-2147483648\"",
    "\"2147483647\"",
};

// Each literal through the three readers, in one document.
struct Reading {
    std::string literal;
    const char* reader;
    Value result;
};

#if defined(__i386__) || defined(__x86_64__)
// The floating-point state a host may leave on its main thread, set for the
// whole of each parse and script call: the rounding of both units through
// fesetround, or of the x87 alone, its precision, and the SSE's flushing of
// subnormals.
struct FloatingPointState {
    const char* name;
    int rounding;         // for fesetround
    int x87ControlWord;   // -1: as fesetround left it
    unsigned mxcsrFlags;  // or'ed into MXCSR
};

void PrintTo(const FloatingPointState& s, std::ostream* out) { *out << s.name; }

constexpr unsigned kFlushToZero = 0x8000, kDenormalsAreZero = 0x0040;

const FloatingPointState kStates[] = {
    {"Downward", FE_DOWNWARD, -1, 0},
    {"Upward", FE_UPWARD, -1, 0},
    {"TowardZero", FE_TOWARDZERO, -1, 0},
    {"X87DoublePrecision", FE_TONEAREST, 0x027F, 0},
    {"X87SinglePrecision", FE_TONEAREST, 0x007F, 0},
    {"X87DoublePrecisionTowardZero", FE_TONEAREST, 0x0E7F, 0},
    {"X87SingleUpwardSseDownward", FE_DOWNWARD, 0x087F, 0},
    {"FlushToZeroDenormalsAreZero", FE_TONEAREST, -1, kFlushToZero | kDenormalsAreZero},
    {"TowardZeroAndFlushToZero", FE_TOWARDZERO, -1, kFlushToZero},
};

// Sets a state for its lifetime and then puts back both control registers.
class HostFloatingPoint {
public:
    explicit HostFloatingPoint(const FloatingPointState& state) {
        __asm__ volatile("fnstcw %0" : "=m"(savedX87_));
        savedMxcsr_ = _mm_getcsr();
        std::fesetround(state.rounding);
        if (state.x87ControlWord >= 0) {
            const auto word = static_cast<unsigned short>(state.x87ControlWord);
            __asm__ volatile("fldcw %0" : : "m"(word));
        }
        _mm_setcsr(_mm_getcsr() | state.mxcsrFlags);
        set_ = current();
    }
    ~HostFloatingPoint() {
        __asm__ volatile("fldcw %0" : : "m"(savedX87_));
        _mm_setcsr(savedMxcsr_);
    }

    // The x87 control and status words and MXCSR as they are now, exception
    // flags included: the plugin raises none.
    static std::string current() {
        unsigned short x87, x87Status;
        __asm__ volatile("fnstcw %0" : "=m"(x87));
        __asm__ volatile("fnstsw %0" : "=m"(x87Status));
        char text[64];
        std::snprintf(text, sizeof text, "x87 0x%04X, status 0x%04X, MXCSR 0x%04X", x87, x87Status, _mm_getcsr());
        return text;
    }
    const std::string& set() const { return set_; }

private:
    unsigned short savedX87_;
    unsigned savedMxcsr_;
    std::string set_;
};

class FloatingPointStates : public NumberConversion, public ::testing::WithParamInterface<FloatingPointState> {
protected:
    // Parses the literals as one array and reads every element with each reader.
    std::vector<Reading> readAll(const std::vector<std::string>& literals) {
        std::string body = "[";
        for (const std::string& l : literals) body += l + ",";
        body.back() = ']';
        std::vector<Reading> out;
        const int handle = parse(body);
        EXPECT_GT(handle, 0) << describeConsole(console);
        for (std::size_t i = 0; i < literals.size(); ++i) {
            for (const char* reader : {"jsonGetInt", "jsonGetFloat", "jsonGetString"}) {
                out.push_back({literals[i], reader, get(reader, handle, std::to_string(i)).result()});
            }
        }
        release(handle);
        return out;
    }
};

TEST_P(FloatingPointStates, GiveTheResultsOfRoundToNearest) {
    std::vector<Literal> generated = nearMidpoints(4, 300);
    for (Literal& l : besideDoubleTies(5, 300)) generated.push_back(std::move(l));
    std::vector<std::string> literals(std::begin(kHardNumbers), std::end(kHardNumbers));
    for (const Literal& l : generated) literals.push_back(l.text);

    const std::vector<Reading> nearest = readAll(literals);
    for (std::size_t i = 0; i < generated.size(); ++i) {
        const Reading& r = nearest[3 * (std::size(kHardNumbers) + i) + 1];
        ASSERT_EQ(r.result, real(generated[i].expected)) << r.literal;
    }
    std::vector<Reading> seen;
    {
        HostFloatingPoint state(GetParam());
        seen = readAll(literals);
        EXPECT_EQ(HostFloatingPoint::current(), state.set()) << "the plugin left the host's settings changed";
    }
    ASSERT_EQ(seen.size(), nearest.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].result, nearest[i].result) << seen[i].reader << " on " << seen[i].literal;
    }
}

INSTANTIATE_TEST_SUITE_P(Host, FloatingPointStates, ::testing::ValuesIn(kStates),
                         [](const ::testing::TestParamInfo<FloatingPointState>& info) {
                             return std::string(info.param.name);
                         });
#endif

// The same digits written with leading zeros, a point moved into the
// exponent, or zeros after the point: the significant digits stay 19 or fewer.
TEST_F(NumberConversion, LeadingZerosAndShiftedPoints) {
    std::vector<Literal> literals;
    for (const Literal& l : nearMidpoints(3, 200)) {
        const std::size_t e = l.text.find('e');
        if (e == std::string::npos) continue;
        const bool negative = l.text[0] == '-';
        const std::string sign = negative ? "-" : "";
        const std::string digits = l.text.substr(negative ? 1 : 0, e - (negative ? 1 : 0));
        if (digits.find('.') != std::string::npos) continue;
        const long exponent = std::strtol(l.text.c_str() + e + 1, nullptr, 10);
        const long last = static_cast<long>(digits.size()) - 1;
        literals.push_back(literal(sign + "000000" + digits + "e" + std::to_string(exponent)));
        literals.push_back(literal(sign + digits.substr(0, 1) + "." + digits.substr(1) + "e" +
                                   std::to_string(exponent + last)));
        const long moved = exponent + last + 6;
        literals.push_back(literal(sign + "0.00000" + digits + (moved < 0 ? "E" : "E+") + std::to_string(moved)));
        literals.push_back(literal(sign + "000." + std::string(30, '0') + digits + "e" +
                                   std::to_string(exponent + last + 31)));
    }
    expectAll(literals);
}

TEST_F(NumberConversion, LargestDoubleAndTheTieAboveIt) {
    // Halfway between the largest double and 2^1024 is
    // 1.79769313486231580793728971405303415079934132710037826936...e308.
    for (const char* finite : {"1.797693134862315807e308", "-1.797693134862315807e308", "1797693134862315807e290",
                               "0.0001797693134862315807e312", "1.7976931348623158079e308",
                               "179769313486231580793e287"}) {
        const int handle = document(std::string("[") + finite + "]");
        EXPECT_EQ(getFloat(handle, "0"), real(std::signbit(std::strtod(finite, nullptr)) ? -INFINITY : INFINITY))
            << finite;
        release(handle);
    }
    // The texts at and past the tie are rows of JsonReaderRejects.
}

TEST_F(NumberConversion, HugeExponentsSaturate) {
    const int handle = document("[0e99999999999999999999, 1e-99999999999999999999, -123456789e-99999999999, "
                                "0.0000e+4294967296]");
    EXPECT_EQ(getFloat(handle, "0"), real(0.0f));
    EXPECT_EQ(getFloat(handle, "1"), real(0.0f));
    EXPECT_EQ(getFloat(handle, "2"), real(-0.0f));
    EXPECT_EQ(getFloat(handle, "3"), real(0.0f));
    release(handle);
    // Huge exponents of nonzero digits are rows of JsonReaderRejects.
}

TEST_F(NumberConversion, TwentyDigitIntegers) {
    // 2^64 - 1 is the last one that is not an overflow; only ints show
    // through jsonGetInt, so the unsigned ones are told apart by failing.
    const int handle = document("[10000000000000000000, 18446744073709551615, 0000018446744073709551615, "
                                "-0000009223372036854775808, 00000000000000000000000004294967297]");
    for (const char* unsignedIndex : {"0", "1", "2"}) EXPECT_EQ(getInt(handle, unsignedIndex), undefined());
    EXPECT_EQ(getInt(handle, "3"), integer(0));
    EXPECT_EQ(getInt(handle, "4"), integer(1));
    release(handle);
    // The overflows just past 2^64 - 1 are rows of JsonReaderRejects.
}

}  // namespace
