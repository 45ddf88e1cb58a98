#include "keldmark_char2real.hpp"

#include <cmath>
#include <cstdint>
#include <string>

#include "cvtsi.hpp"
#include "fixed_text.hpp"
#include "stop.hpp"

namespace keldmark {

namespace {

using field80 = fixed_text<80>;

// 10^d as a float: exact up to d = 10, the nearest float beyond, infinity past the float range.
float power_of_ten(std::size_t d) {
    return static_cast<float>(std::pow(10.0L, static_cast<long double>(d)));
}

}  // namespace

float char2real(std::string_view text) {
    const field80 t(text);
    const std::size_t p = t.index(".");
    if (p == 0) return static_cast<float>(cvtsi(t.view()));

    const int32_t ipart = p == 1 ? 0 : cvtsi(field80(t.sub(1, p - 1)).view());

    // The number begins at the first non-blank; its fraction digits end before the first blank after it.
    const std::size_t first = t.view().find_first_not_of(' ') + 1;  // a "." is there, so first >= 1
    std::size_t end = t.view().find(' ', first - 1);
    end = end == std::string_view::npos ? field80::length + 1 : end + 1;
    if (p < field80::length && t.at1(p + 1) == ' ') return static_cast<float>(ipart);
    if (p == field80::length) return static_cast<float>(ipart);  // "." in the last character: no digits

    const std::string_view digits = end > p + 1 ? t.sub(p + 1, end - 1) : std::string_view{};
    // A blank between the number and its ".", or a sign after it, is no number.
    if (digits.empty() || digits.front() == '-' || digits.front() == '+')
        throw io_failure("not a number: '" + t.trim() + "'");
    const int32_t f = cvtsi(field80(digits).view());
    const float fraction = static_cast<float>(f) / power_of_ten(digits.size());
    const bool negative = t.at1(first) == '-';
    if (negative) return -(std::fabs(static_cast<float>(ipart)) + fraction);
    return static_cast<float>(ipart) + fraction;
}

}  // namespace keldmark
