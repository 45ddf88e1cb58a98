#include "char2real.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "char2int.hpp"
#include "console.hpp"

namespace {

constexpr std::size_t width = 120;

long double power_of_ten(int32_t n) {
    long double p = 1.0L;
    for (int32_t k = 0; k < n; ++k) p *= 10.0L;
    return p;
}

}  // namespace

float char2real(std::string_view in) {
    std::array<char, width> text;
    text.fill(' ');
    for (std::size_t k = 0; k < width && k < in.size(); ++k) text[k] = in[k];

    // i: 0-based position of the first digit.
    std::size_t i = 0;
    while (i < width && !is_digit_char(text[i])) ++i;
    if (i == width) return 0.0f;

    bool negative = false;
    for (std::size_t k = 0; k < i; ++k) {
        if (text[k] == '-') negative = true;
    }
    const float sign = negative ? -1.0f : 1.0f;

    // W: the text shifted left to its first digit; the last i positions keep what stood there.
    std::array<char, width> w = text;
    for (std::size_t k = 0; k + i < width; ++k) w[k] = text[k + i];
    const std::string_view ws(w.data(), width);

    // The number runs up to the first blank of W (or to W's end): b is that blank's 0-based position.
    const std::size_t b = std::min(ws.find(' '), width);
    const std::size_t d = ws.find('.');
    if (d == std::string_view::npos || d + 1 >= b) {
        // No point inside the number, or the point ends it.
        return sign * static_cast<float>(char2int(ws));
    }

    const int32_t integer_part = char2int(ws.substr(0, d));
    const int32_t n = static_cast<int32_t>(b - d - 1);
    const int32_t f = char2int(ws.substr(d + 1, b - d));

    console::line() << f << static_cast<float>(f) / 10.0f + static_cast<float>(integer_part) << n;

    float magnitude;
    if (n == 1) {
        // integer part + f / 10, rounded once.
        const int64_t tenths = static_cast<int64_t>(integer_part) * 10 + f;
        magnitude = static_cast<float>(static_cast<double>(tenths) / 10.0);
    } else {
        float quotient;
        if (n <= 9) {
            quotient = static_cast<float>(static_cast<long double>(f) / power_of_ten(n));
        } else {
            double p = 1.0;
            for (int32_t k = 0; k < n; ++k) p *= 10.0;
            quotient = static_cast<float>(static_cast<double>(f) / p);
        }
        magnitude = static_cast<float>(integer_part) + quotient;
    }
    const float value = sign * magnitude;
    console::line() << value << ":::";
    return value;
}
