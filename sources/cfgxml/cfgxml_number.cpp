/*
 * Turns one token into a double, a complex, a 32-bit integer or a logical without throwing: each
 * reader returns false on text it cannot take and writes the caller's value only on success. The
 * three plain readers first cut the token at a comma or slash with up_to_separator, so "3,4" reads
 * as 3. The complex reader finds its own brackets and comma, then hands both parts to parse_real.
 */
#include "cfgxml_number.hpp"

#include <cmath>
#include <cstdlib>
#include <string>

namespace cfgxml_detail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view up_to_separator(std::string_view token) {
    const std::size_t k = token.find_first_of(",/");
    return k == std::string_view::npos ? token : token.substr(0, k);
}

// The whole text is one real number of the accepted form.
bool parse_real(std::string_view s, double& value) {
    // strtod needs a terminated string and knows no d exponent, so a checked copy is built:
    // "1.5D3" becomes "1.5e3" and gives 1500.
    std::string normal;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) normal += s[i++];
    std::size_t digits = 0;
    while (i < s.size() && is_digit(s[i])) {
        normal += s[i++];
        ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        normal += s[i++];
        while (i < s.size() && is_digit(s[i])) {
            normal += s[i++];
            ++digits;
        }
    }
    // Refuses empty text, a lone sign and a lone point, while "5." and ".5" pass with one digit.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E' || s[i] == 'd' || s[i] == 'D')) {
        normal += 'e';
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) normal += s[i++];
        std::size_t exponent_digits = 0;
        while (i < s.size() && is_digit(s[i])) {
            normal += s[i++];
            ++exponent_digits;
        }
        if (exponent_digits == 0) return false;
    }
    if (i != s.size()) return false;
    const double v = std::strtod(normal.c_str(), nullptr);
    // Overflow is refused; a number too small for a double is still accepted.
    if (std::isinf(v)) return false;
    value = v;
    return true;
}

}  // namespace

bool read_r8(std::string_view token, double& value) { return parse_real(up_to_separator(token), value); }

bool read_c8(std::string_view token, std::complex<double>& value) {
    if (token.empty() || token[0] != '(') return false;
    const std::size_t comma = token.find(',');
    if (comma == std::string_view::npos) return false;
    const std::size_t close = token.find(')', comma);
    if (close == std::string_view::npos) return false;
    const std::string_view rest = token.substr(close + 1);
    if (!rest.empty() && rest[0] != ',' && rest[0] != '/') return false;
    double re = 0, im = 0;
    // The parts are not cut at separators, so "(1/2,3)" fails on the slash.
    if (!parse_real(token.substr(1, comma - 1), re) || !parse_real(token.substr(comma + 1, close - comma - 1), im)) {
        return false;
    }
    value = {re, im};
    return true;
}

bool read_i4(std::string_view token, int32_t& value) {
    const std::string_view s = up_to_separator(token);
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size()) return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (!is_digit(s[i])) return false;
        v = v * 10 + (s[i] - '0');
        // Checking after every digit keeps v far from the 64-bit limit. The bound is one above the
        // largest int32_t so that -2147483648 can pass; the signed check below refuses
        // +2147483648.
        if (v > 2147483648LL) return false;
    }
    if (negative) v = -v;
    if (v > 2147483647LL || v < -2147483648LL) return false;
    value = static_cast<int32_t>(v);
    return true;
}

bool read_l4(std::string_view token, bool& value) {
    std::string_view s = up_to_separator(token);
    if (!s.empty() && s[0] == '.') s.remove_prefix(1);
    if (s.empty()) return false;
    if (s[0] == 't' || s[0] == 'T') {
        value = true;
        return true;
    }
    if (s[0] == 'f' || s[0] == 'F') {
        value = false;
        return true;
    }
    return false;
}

}  // namespace cfgxml_detail
