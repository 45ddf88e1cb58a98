/*
 * Changes letter case and writes numbers as decimal text without exponents. Both number functions
 * peel off digits from the 10^9 place downwards, skip leading zeros and return a fixed
 * 256-character text; the real version goes on with up to 13 decimals. Numbers above 10^9 cause a
 * console message, but the conversion still goes on.
 */
#include "cfgxml_strings.hpp"

#include <cmath>
#include <cstdio>

#include "cfgxml_detail.hpp"
#include "console.hpp"

namespace cfgxml_strings {

namespace {

void warn_too_large() {
    console::line() << "ERROR STOP IN INTEGER TO STRING";
    console::line() << "YOUR INTEGER NUMBER IS LARGER THAN IMPLEMENTED";
}

// A digit as computed; values outside 0..9 (from huge numbers or rounding) as their decimal text.
std::string digit_text(double d) {
    if (d >= 0 && d <= 9) return std::string(1, static_cast<char>('0' + static_cast<int>(d)));
    // Room enough for the largest double, which has 309 digits before the point.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0f", d);
    return buf;
}

}  // namespace

std::string uppercase(std::string_view text) {
    std::string s(text);
    for (char& c : s) c = cfgxml_detail::upper(c);
    return s;
}

std::string lowercase(std::string_view text) {
    std::string s(text);
    for (char& c : s) c = cfgxml_detail::lower(c);
    return s;
}

fixed_text<256> i_2_s(int32_t k) {
    if (k > 1000000000) warn_too_large();
    std::string s;
    if (k < 0) s += '-';
    // Widened before the sign change, because -2147483648 has no positive int32_t counterpart.
    int64_t rest = k < 0 ? -static_cast<int64_t>(k) : static_cast<int64_t>(k);
    bool written = false;
    int64_t power = 1000000000;
    for (int p = 9; p >= 0; --p, power /= 10) {
        const int64_t d = rest / power;
        rest -= d * power;
        // Leading zeros are skipped until the first other digit; the test for p == 0 makes sure
        // that 0 gives "0".
        if (d != 0 || written || p == 0) {
            s += std::to_string(d);
            written = true;
        }
    }
    return fixed_text<256>(s);
}

fixed_text<256> r_2_s(double x) {
    if (x > 1.0e9) warn_too_large();
    // Neither value can go through the digit loops. parse_real accepts neither text when it is
    // read back.
    if (std::isnan(x)) return fixed_text<256>("NaN");
    if (std::isinf(x)) return fixed_text<256>(x > 0 ? "Infinity" : "-Infinity");
    std::string s;
    if (x < 0) s += '-';
    double rest = std::fabs(x);
    bool written = false;
    double power = 1.0e9;
    for (int p = 9; p >= 0; --p, power /= 10.0) {
        // Above 10^10 this first quotient has more than one digit: 1.2e10 gives 12, which
        // digit_text writes in full before the nine zeros.
        const double d = std::floor(rest / power);
        rest = rest - d * power;
        if (d != 0 || written || p == 0) {
            s += digit_text(d);
            written = true;
        }
    }
    s += '.';
    static constexpr double fraction_power[13] = {1e-1, 1e-2, 1e-3, 1e-4,  1e-5,  1e-6, 1e-7,
                                                  1e-8, 1e-9, 1e-10, 1e-11, 1e-12, 1e-13};
    bool write_zero = true;  // right after the point or after a non-zero digit
    int held = 0;            // zeros in a row, written only when a non-zero digit follows
    // Digits come from floor, so the rest after 13 places is cut off, not rounded. Trailing zeros
    // stay in held and are lost, apart from one right after the point or after another digit: 2
    // gives "2.0" and 0.5 gives "0.50".
    for (const double pm : fraction_power) {
        const double d = std::floor(rest / pm);
        rest = rest - d * pm;
        if (d == 0) {
            if (write_zero) {
                s += '0';
                write_zero = false;
            } else {
                ++held;
            }
        } else {
            s.append(static_cast<std::size_t>(held), '0');
            held = 0;
            s += digit_text(d);
            write_zero = true;
        }
    }
    return fixed_text<256>(s);
}

}  // namespace cfgxml_strings
