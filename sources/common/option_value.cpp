/*
 * Turns the text of an option into the form a reader is given, or stops the run with the reason.
 * checked_option_value has option_value_fault judge the text first and returns option_reader_text
 * of it afterwards; both strip blanks the same way, so what is judged is what is handed on.
 */
#include "option_value.hpp"

#include <cstdint>

#include "console.hpp"
#include "stop.hpp"

namespace {

// Only spaces count as blanks: a tab stays in the text and makes the value not plain.
std::string_view strip_blanks(std::string_view s) {
    const std::size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the digit run at the start of s, and whether its value stays within 2147483647.
std::size_t digit_run(std::string_view s, bool& in_range) {
    std::size_t k = 0;
    int64_t value = 0;
    for (; k < s.size() && is_decimal_digit(s[k]); ++k) {
        value = value * 10 + (s[k] - '0');
        // Holding the value at the limit keeps a long run from overflowing int64_t. The flag is
        // only ever cleared here, so one flag serves both runs.
        if (value > INT64_C(2147483647)) in_range = false, value = INT64_C(2147483647);
    }
    return k;
}

}  // namespace

std::string option_value_fault(std::string_view text, std::size_t field) {
    const char* const not_plain = "is not a plain decimal number";
    std::string_view s = strip_blanks(text);
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
    bool in_range = true;
    const std::size_t whole = digit_run(s, in_range);
    s.remove_prefix(whole);
    std::size_t fraction = 0;
    if (!s.empty() && s.front() == '.') {
        s.remove_prefix(1);
        fraction = digit_run(s, in_range);
        s.remove_prefix(fraction);
    }
    // "1.2.3" leaves ".3" after its two runs, and "-." has no digit at all; both end here.
    if (!s.empty() || whole + fraction == 0) return not_plain;
    if (!in_range) return "is out of range";
    // The inserted zero counts: ".5" needs a field of 3.
    if (option_reader_text(text).size() > field) return "is too long";
    return {};
}

std::string option_reader_text(std::string_view text) {
    std::string s(strip_blanks(text));
    const std::size_t sign = !s.empty() && (s.front() == '-' || s.front() == '+') ? 1 : 0;
    if (s.size() > sign && s[sign] == '.') s.insert(sign, 1, '0');
    return s;
}

std::string checked_option_value(std::string_view option, std::string_view text, std::size_t field) {
    const std::string fault = option_value_fault(text, field);
    if (!fault.empty()) {
        console::line() << "value of " << option << " " << fault << ": " << text;
        throw stop{"Enter valids parameters please"};
    }
    return option_reader_text(text);
}
