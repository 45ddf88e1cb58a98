// String utilities of the configuration-file library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fixed_text.hpp"

namespace cfgxml_strings {

// Copies of the same length with a to z turned to A to Z (or back); other characters unchanged.
std::string uppercase(std::string_view text);
std::string lowercase(std::string_view text);

// Decimal text of an integer, left-aligned; above 10^9 two warning lines are printed first.
fixed_text<256> i_2_s(int32_t k);

// Decimal text with a point and up to 13 fraction digits, built digit by digit with double-precision
// division and floor (1.5 gives "1.50", 2 gives "2.0").
fixed_text<256> r_2_s(double x);

}  // namespace cfgxml_strings
