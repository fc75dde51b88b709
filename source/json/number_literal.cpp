/*
 * Turns decimal text into the raw bits of the nearest float or double, with fast_float parsing and
 * rounding and shifts packing the fields.
 */
#include "json/number_literal.h"

namespace json {

template <typename T>
uint64_t nearestFromText(const char* text, const char* end) {
    using Format = fast_float::binary_format<T>;
    fast_float::parsed_number_string number = fast_float::parse_number_string(text, end, fast_float::parse_options{});
    fast_float::adjusted_mantissa am = fast_float::compute_float<Format>(number.exponent, number.mantissa);
    // The parsed mantissa is cut to 19 digits, so the true value lies between it and mantissa + 1;
    // unless both round alike, compute_error's negative power2 leads to digit_comp.
    if (number.too_many_digits && am.power2 >= 0 &&
        am != fast_float::compute_float<Format>(number.exponent, number.mantissa + 1)) {
        am = fast_float::compute_error<Format>(number.exponent, number.mantissa);
    }
    if (am.power2 < 0) am = fast_float::digit_comp<T>(number, am);
    return am.mantissa | uint64_t(am.power2) << Format::mantissa_explicit_bits() |
           uint64_t(number.negative) << Format::sign_index();
}

template uint64_t nearestFromText<float>(const char* text, const char* end);
template uint64_t nearestFromText<double>(const char* text, const char* end);

}  // namespace json
