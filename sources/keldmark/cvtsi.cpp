/*
 * Converts text in a single left-to-right scan and sends whatever does not fit the pattern to
 * not_an_integer, which throws.
 */
#include "cvtsi.hpp"

#include <string>

#include "stop.hpp"

namespace keldmark {

namespace {

[[noreturn]] void not_an_integer(std::string_view text) {
    std::size_t n = text.size();
    while (n > 0 && text[n - 1] == ' ') --n;
    throw io_failure("not an integer: '" + std::string(text.substr(0, n)) + "'");
}

}  // namespace

int32_t cvtsi(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ') ++i;
    bool negative = false;
    bool sign = false;
    if (i < n && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        sign = true;
        ++i;
    }
    // Magnitude up to 2^31, the largest any 32-bit value needs.
    int64_t magnitude = 0;
    std::size_t digits = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        magnitude = magnitude * 10 + (text[i] - '0');
        // Tested after each digit, so a long digit string stops here before the 64-bit product can
        // overflow.
        if (magnitude > int64_t{2147483648}) not_an_integer(text);
    }
    while (i < n && text[i] == ' ') ++i;
    // Blank text has neither digit nor sign and fails; "12 3" fails because i stops at the 3.
    if (i != n || (digits == 0 && !sign)) not_an_integer(text);
    const int64_t value = negative ? -magnitude : magnitude;
    // 2147483648 passes the loop for the sake of -2147483648; without the minus sign it is refused
    // here.
    if (value > int64_t{2147483647}) not_an_integer(text);
    return static_cast<int32_t>(value);
}

}  // namespace keldmark
