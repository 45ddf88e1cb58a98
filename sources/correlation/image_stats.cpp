#include "image_stats.hpp"

#include <algorithm>
#include <cstddef>

namespace {

// Exact sum of n values: each value is split into v = 65536 * (v >> 16) + (v & 0xFFFF), and each
// part is summed in 32 bits over blocks short enough not to overflow.
int64_t exact_sum(const int32_t* d, std::size_t n) {
    constexpr std::size_t block = 32768;
    int64_t sum = 0;
    for (std::size_t k = 0; k < n; k += block) {
        const std::size_t m = std::min(block, n - k);
        uint32_t lo = 0;
        int32_t hi = 0;
        for (std::size_t i = 0; i < m; ++i) {
            lo += static_cast<uint32_t>(d[k + i]) & 0xFFFFu;
            hi += d[k + i] >> 16;
        }
        sum += static_cast<int64_t>(hi) * 65536 + static_cast<int64_t>(lo);
    }
    return sum;
}

int32_t maximum(const int32_t* d, std::size_t n) {
    int32_t mx = d[0];
    for (std::size_t k = 0; k < n; ++k) mx = std::max(mx, d[k]);
    return mx;
}

int32_t minimum(const int32_t* d, std::size_t n, int32_t mn) {
    for (std::size_t k = 0; k < n; ++k) mn = std::min(mn, d[k]);
    return mn;
}

}  // namespace

image_stats table_stats(const table2<int32_t>& t, int32_t nx, int32_t ny) {
    image_stats r;
    if (!t.allocated()) return r;
    const std::size_t n = static_cast<std::size_t>(t.n1()) * static_cast<std::size_t>(t.n2());
    const int64_t sum = exact_sum(t.data(), n);
    r.max = maximum(t.data(), n);
    // The part of x = 1..nx, y = 1..ny inside the table.
    const int32_t xlo = std::max(1, t.lo1()), xhi = std::min(nx, t.hi1());
    const int32_t ylo = std::max(1, t.lo2()), yhi = std::min(ny, t.hi2());
    if (xlo <= xhi && ylo <= yhi) {
        int32_t mn = t(xlo, ylo);
        for (int32_t y = ylo; y <= yhi; ++y) mn = minimum(&t(xlo, y), static_cast<std::size_t>(xhi - xlo + 1), mn);
        r.min = mn;
    }
    r.mean = static_cast<float>(sum) / static_cast<float>(nx) / static_cast<float>(ny);
    return r;
}
