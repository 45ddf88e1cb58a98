// Real value of the first number in a text: digits, an optional decimal point and fraction, a sign.
#pragma once

#include <string_view>

// The text is taken as 120 characters (cut or blank-padded). The value is negative when a "-" stands
// anywhere before the first digit. The number runs from its first digit to the first blank; when its
// point stands inside that stretch and is not its last character, the digits after the point up to the
// blank make the fraction, and two diagnostic lines are printed (fraction digits, value and count;
// then the value followed by ":::"). A text without a digit gives 0.
float char2real(std::string_view text);
