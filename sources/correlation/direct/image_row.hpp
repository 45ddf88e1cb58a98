// One row of pixels of an image table, read into a buffer of another integer type.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "table.hpp"

namespace qel1 {

// dst[i] = (v >> shift) & mask for the pixels v at x = x0 .. x0 + count - 1 of row y; pixels
// outside the table read 0, and with clamp values are held to 0..65535 first.
template <class T>
inline void read_image_row(const table2<int32_t>& img, int64_t x0, int64_t y, std::size_t count, bool clamp, T* dst,
                           int shift = 0, int32_t mask = -1) {
    const int64_t xlo = std::max<int64_t>(x0, img.lo1());
    const int64_t xhi = std::min<int64_t>(x0 + static_cast<int64_t>(count) - 1, img.hi1());
    if (xlo > xhi || y < img.lo2() || y > img.hi2()) {
        std::fill(dst, dst + count, T{0});
        return;
    }
    const int32_t* src = img.column(static_cast<int>(y)) + (xlo - img.lo1());
    const std::size_t before = static_cast<std::size_t>(xlo - x0), inside = static_cast<std::size_t>(xhi - xlo + 1);
    std::fill(dst, dst + before, T{0});
    T* d = dst + before;
    if (clamp) {
        for (std::size_t i = 0; i < inside; ++i)
            d[i] = static_cast<T>((std::clamp<int32_t>(src[i], 0, 65535) >> shift) & mask);
    } else {
        for (std::size_t i = 0; i < inside; ++i) d[i] = static_cast<T>((src[i] >> shift) & mask);
    }
    std::fill(d + inside, dst + count, T{0});
}

}  // namespace qel1
