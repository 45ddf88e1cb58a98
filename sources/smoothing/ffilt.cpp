/*
 * Smooths a periodic field by transforming it, scaling each spectral value by a gain that falls
 * with wavenumber, and transforming back. ffilt drives the sequence through fourt, hc_filt and
 * fourt again, then divides out the scale of the two unnormalised transforms. It keeps a copy of
 * the input so that a refused transform can be undone.
 */
#include "ffilt.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "fourt.hpp"

namespace ospen {

namespace {

// x^m by repeated squaring, as the integer power of the language the filter was first written in.
float integer_power(float x, int32_t m) {
    // Negating in unsigned arithmetic is defined even for the smallest int32_t.
    unsigned n = m < 0 ? 0u - static_cast<unsigned>(m) : static_cast<unsigned>(m);
    float y = n % 2 ? x : 1.0f;
    while (n >>= 1) {
        // x runs through x^2, x^4, x^8, and y collects those whose bit is set in n; for m = 8 only
        // the last one is taken.
        x = x * x;
        if (n % 2) y = y * x;
    }
    return m < 0 ? 1.0f / y : y;
}

}  // namespace

float hypot(float a, float b) { return std::sqrt(a * a + b * b); }

float blpf(float k, float kc, int32_t order) {
    if (kc <= 0.0f) return 1.0f;
    // At k = kc the gain is 1/1.414, about 0.707, for any order; at k = 2kc with order 4 it is
    // about 0.0093.
    return 1.0f / (1.0f + 0.414f * integer_power(k / kc, 2 * order));
}

void hc_filt(table1<float>& data, int32_t nh, int32_t my, float kc, float r) {
    if (kc <= 0.0f || nh < 1 || my < 1) return;
    if (data.lo() != 1 || data.size() < 2 * nh * my) throw std::invalid_argument("hc_filt: data is too small");
    for (int32_t i = 1; i <= my; ++i) {
        // Rows past the middle hold the negative wavenumbers.
        const int32_t wave = i <= my / 2 + 1 ? i - 1 : i - 1 - my;
        // With my = 8, rows 1 to 5 have wave 0 to 4 and rows 6 to 8 have -3 to -1.
        const float ky = static_cast<float>(wave) * r / kc;
        for (int32_t j = 0; j <= nh - 1; ++j) {
            const float g = blpf(ospen::hypot(static_cast<float>(j), ky), kc, ffilt_ip);
            const int32_t p = 2 * (j + nh * (i - 1));
            data(p + 1) = data(p + 1) * g;
            data(p + 2) = data(p + 2) * g;
        }
    }
}

void ffilt(table1<float>& data, int32_t mx, int32_t my, float kc, float r, table1<float>& work, int32_t nwork) {
    const int32_t nh = mx / 2 + 1;
    if (mx < 1 || my < 1) throw std::invalid_argument("ffilt: field size below 1");
    if (data.lo() != 1 || data.size() < 2 * nh * my) throw std::invalid_argument("ffilt: data is too small");
    const std::vector<float> field(data.data(), data.data() + 2 * nh * my);
    const auto restore = [&] { std::copy(field.begin(), field.end(), data.data()); };

    table1<int32_t> nn(1, ffilt_ndim);
    nn(1) = mx;
    nn(2) = my;
    if (!fourt(data, nn, ffilt_ndim, +1, 0, work, nwork)) return restore();
    hc_filt(data, nh, my, kc, r);
    if (!fourt(data, nn, ffilt_ndim, -1, -1, work, nwork)) return restore();

    // A forward and a backward transform together multiply the field by mx * my. Only the mx real
    // values of each row are rescaled, not the padding.
    const float count = static_cast<float>(mx * my);
    for (int32_t i = 1; i <= my; ++i)
        for (int32_t j = 1; j <= mx; ++j) {
            const int32_t p = j + 2 * nh * (i - 1);
            data(p) = data(p) / count;
        }
}

}  // namespace ospen
