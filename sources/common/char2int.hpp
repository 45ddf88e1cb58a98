// Integer value of the first run of digits in a text.
#pragma once

#include <cstdint>
#include <string_view>

// Digit characters are "0" to "9" and ":" (worth 10).
constexpr bool is_digit_char(char c) { return c >= '0' && c <= ':'; }
constexpr int32_t digit_value(char c) { return static_cast<int32_t>(c) - '0'; }

// Value of the first digit run of the text; signs are not looked at, so the result is never negative.
// A text without a digit gives 0; a run beyond 2147483647 gives 2147483647.
int32_t char2int(std::string_view text);
