// Number literals whose conversion is easy to get one unit wrong: texts of up
// to 19 significant digits next to points halfway between two doubles, and
// the integer and exponent limits. The double a literal became shows through
// jsonGetFloat only near a float rounding boundary, so every generated text
// lies beside one: a double off by one unit there narrows to the other float.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

#if defined(__i386__) || defined(__x86_64__)
// A host may run its main thread with the x87 set to double precision or to
// another rounding; the plugin's results must not change with it.
class X87ControlWord {
public:
    explicit X87ControlWord(unsigned short word) {
        __asm__ volatile("fnstcw %0" : "=m"(saved_));
        __asm__ volatile("fldcw %0" : : "m"(word));
    }
    ~X87ControlWord() { __asm__ volatile("fldcw %0" : : "m"(saved_)); }

private:
    unsigned short saved_;
};

TEST_F(NumberConversion, SameUnderAnyX87Precision) {
    const std::vector<Literal> literals = nearMidpoints(4, 300);  // expected values from the default state
    for (const unsigned short word : {0x027F, 0x007F, 0x0E7F}) {  // double, single precision; round up
        X87ControlWord state(word);
        expectAll(literals);
    }
}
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
    for (const char* past : {"1.797693134862315808e308", "-1.797693134862315808e308", "1797693134862315808e290",
                             "1.7976931348623158080e308"}) {
        EXPECT_EQ(parse(std::string("[") + past + "]"), 0) << past;
        const std::vector<std::string> lines = takeConsole();
        ASSERT_EQ(lines.size(), 1u) << past;
        EXPECT_EQ(lines[0].rfind("Error parsing Json: Range error", 0), 0u) << lines[0];
    }
}

TEST_F(NumberConversion, HugeExponentsSaturate) {
    const int handle = document("[0e99999999999999999999, 1e-99999999999999999999, -123456789e-99999999999, "
                                "0.0000e+4294967296]");
    EXPECT_EQ(getFloat(handle, "0"), real(0.0f));
    EXPECT_EQ(getFloat(handle, "1"), real(0.0f));
    EXPECT_EQ(getFloat(handle, "2"), real(-0.0f));
    EXPECT_EQ(getFloat(handle, "3"), real(0.0f));
    release(handle);
    for (const char* body : {"[1e99999999999999999999]", "[-9e4294967296]", "[0.1e4294967306]"}) {
        EXPECT_EQ(parse(body), 0) << body;
        const std::vector<std::string> lines = takeConsole();
        ASSERT_EQ(lines.size(), 1u) << body;
        EXPECT_EQ(lines[0].rfind("Error parsing Json: Range error", 0), 0u) << lines[0];
    }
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
    for (const char* body : {"[18446744073709551616]", "[18446744073709551625]", "[19000000000000000000]",
                             "[99999999999999999999]", "[-18446744073709551615]", "[100000000000000000000]"}) {
        EXPECT_EQ(parse(body), 0) << body;
        const std::vector<std::string> lines = takeConsole();
        ASSERT_EQ(lines.size(), 1u) << body;
        EXPECT_EQ(lines[0].rfind("Error parsing Json: Overflow in integral conversion", 0), 0u) << lines[0];
    }
}

}  // namespace
