/*
 * Picks numbers out of a line by position, after copying it into a 120-character buffer that each
 * entry function keeps alive while views point into it. The real pair is found by scanning digits,
 * the second search resuming where the first number ended. The integer readers instead step over
 * blank-separated words and leave the digit search to char2int.
 */
#include "extract_char_real.hpp"

#include <array>
#include <cstddef>
#include <string>

#include "char2int.hpp"
#include "char2real.hpp"
#include "console.hpp"

namespace {

constexpr std::size_t width = 120;

using line120 = std::array<char, width>;

line120 padded(std::string_view in) {
    line120 t;
    t.fill(' ');
    for (std::size_t k = 0; k < width && k < in.size(); ++k) t[k] = in[k];
    return t;
}

// One signed number starting the search at 0-based position from; end receives the position after it.
float signed_number(std::string_view line, std::size_t from, std::size_t& end) {
    std::size_t i = from;
    while (i < line.size() && !is_digit_char(line[i])) ++i;
    if (i == line.size()) {
        end = line.size();
        return 0.0f;
    }
    // Only characters since the previous number count for the sign: "12-7" ends its first number
    // at position 2, then finds the "-" there and gives -7.
    bool negative = false;
    for (std::size_t k = from; k < i; ++k) {
        if (line[k] == '-') negative = true;
    }
    bool has_point = false;
    std::size_t e = i;
    while (e < line.size() && (is_digit_char(line[e]) || line[e] == '.')) {
        if (line[e] == '.') has_point = true;
        ++e;
    }
    end = e;
    // The rest starts at the digit itself, so char2real sees no minus before it and the sign is
    // applied once, below.
    const std::string_view rest = line.substr(i);
    const float value = has_point ? char2real(rest) : static_cast<float>(char2int(rest));
    return negative ? -value : value;
}

// Position of the blank before the word that follows the first blank at or after from (0-based);
// the line's length when there is none.
std::size_t blank_before_next_word(std::string_view line, std::size_t from) {
    // For "ab  12 7" from 0, the first blank is at 2 and the loop moves on to 3, just before "12".
    // A line that starts with a blank therefore has its first visible word taken as the next one.
    std::size_t p = line.find(' ', from);
    if (p == std::string_view::npos) return line.size();
    while (p + 1 < line.size() && line[p + 1] == ' ') ++p;
    // Blanks running to the end are padding, not a separator, so the length is returned; the
    // caller's substr is then empty and char2int gives 0.
    return p + 1 < line.size() ? p : line.size();
}

}  // namespace

real_pair extract_char_real_real(std::string_view in) {
    const line120 t = padded(in);
    const std::string_view line(t.data(), width);
    real_pair r;
    std::size_t e1 = 0;
    r.a = signed_number(line, 0, e1);
    std::size_t e2 = 0;
    r.b = signed_number(line, e1, e2);
    return r;
}

int32_t extract_char_int(std::string_view in) {
    const line120 t = padded(in);
    const std::string_view line(t.data(), width);
    return char2int(line.substr(blank_before_next_word(line, 0)));
}

int_pair extract_char_int_int(std::string_view in) {
    const line120 t = padded(in);
    const std::string_view line(t.data(), width);
    int_pair r;
    const std::size_t second = blank_before_next_word(line, 0);
    r.a = char2int(line.substr(second));
    // The second word starts right after that blank.
    const std::size_t third = second < width ? blank_before_next_word(line, second + 1) : width;
    r.b = char2int(line.substr(third));
    return r;
}

float extract_char_real(std::string_view in) {
    const line120 t = padded(in);
    const std::string_view line(t.data(), width);
    console::line() << "char2real " << line;
    const float x = char2real(line);
    console::line() << "result:" << x;
    return x;
}
