// Strict reading of one numeric token, as the typed getters take it (blanks already removed).
#pragma once

#include <complex>
#include <cstdint>
#include <string_view>

namespace cfgxml_detail {

// Decimal number with optional sign, point and exponent (e, E, d or D); the value ends at the first
// comma or slash. False when the text is no such number or lies outside the double range.
bool read_r8(std::string_view token, double& value);

// "(" real "," real ")"; after ")" the token ends or goes on with a comma or slash.
bool read_c8(std::string_view token, std::complex<double>& value);

// Integer with optional sign, within 32 bits; the value ends at the first comma or slash.
bool read_i4(std::string_view token, int32_t& value);

// After an optional point, t or T is true, f or F false; the rest up to a comma or slash is ignored.
bool read_l4(std::string_view token, bool& value);

}  // namespace cfgxml_detail
