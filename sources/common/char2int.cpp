/*
 * Accumulates the first digit run in 64 bits and caps it after every digit, so even a very long
 * run cannot overflow.
 */
#include "char2int.hpp"

#include <algorithm>
#include <limits>

int32_t char2int(std::string_view text) {
    constexpr int64_t cap = std::numeric_limits<int32_t>::max();
    std::size_t i = 0;
    while (i < text.size() && !is_digit_char(text[i])) ++i;
    int64_t value = 0;
    // The character ":" counts as a digit worth 10, so "1:" gives 1 * 10 + 10 = 20.
    for (; i < text.size() && is_digit_char(text[i]); ++i) {
        value = std::min(value * 10 + digit_value(text[i]), cap);
    }
    return static_cast<int32_t>(value);
}
