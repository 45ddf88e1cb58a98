#include "image_stats.hpp"

#include <algorithm>
#include <cstddef>

namespace qel1 {

namespace {

// Sum and maximum of n values, summed into an int64 exactly. Each value is split into
// v = 65536 * (v >> 16) + (v & 0xFFFF), and each part is summed in 32 bits over blocks short enough
// not to overflow.
struct sum_max {
    int64_t sum = 0;
    int32_t max = 0;
};

sum_max add_values(const int32_t* d, std::size_t n, sum_max r) {
    constexpr std::size_t block = 32768;
    for (std::size_t k = 0; k < n; k += block) {
        const std::size_t m = std::min(block, n - k);
        uint32_t lo = 0;
        int32_t hi = 0, mx = r.max;
        for (std::size_t i = 0; i < m; ++i) {
            lo += static_cast<uint32_t>(d[k + i]) & 0xFFFFu;
            hi += d[k + i] >> 16;
            mx = std::max(mx, d[k + i]);
        }
        r.sum += static_cast<int64_t>(hi) * 65536 + static_cast<int64_t>(lo);
        r.max = mx;
    }
    return r;
}

int32_t minimum(const int32_t* d, std::size_t n, int32_t mn) {
    for (std::size_t k = 0; k < n; ++k) mn = std::min(mn, d[k]);
    return mn;
}

}  // namespace

// One pass over the table's columns; the minimum is taken while a column is in cache.
image_stats table_stats(const table2<int32_t>& t, int32_t nx, int32_t ny) {
    image_stats r;
    if (!t.allocated()) return r;
    // The part of x = 1..nx, y = 1..ny inside the table.
    const int32_t xlo = std::max(1, t.lo1()), xhi = std::min(nx, t.hi1());
    const int32_t ylo = std::max(1, t.lo2()), yhi = std::min(ny, t.hi2());
    const bool inside = xlo <= xhi && ylo <= yhi;
    sum_max a;
    a.max = t.data()[0];
    int32_t mn = inside ? t(xlo, ylo) : 0;
    const std::size_t n1 = static_cast<std::size_t>(t.n1());
    for (int32_t y = t.lo2(); y <= t.hi2(); ++y) {
        a = add_values(t.column(y), n1, a);
        if (inside && y >= ylo && y <= yhi) mn = minimum(&t(xlo, y), static_cast<std::size_t>(xhi - xlo + 1), mn);
    }
    r.min = mn;
    r.max = a.max;
    r.mean = static_cast<float>(a.sum) / static_cast<float>(nx) / static_cast<float>(ny);
    return r;
}

}  // namespace qel1
