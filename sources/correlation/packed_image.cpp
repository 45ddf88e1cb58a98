#include "packed_image.hpp"

#include <cstddef>

packed_image::packed_image(const table2<int32_t>& img, int margin_x, int margin_y)
    : x0_(int64_t{img.lo1()} - margin_x),
      y0_(int64_t{img.lo2()} - margin_y),
      width_(int64_t{img.n1()} + 2 * int64_t{margin_x}),
      rows_(int64_t{img.n2()} + 2 * int64_t{margin_y}) {
    data_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(rows_), 0);
    for (int y = img.lo2(); y <= img.hi2(); ++y) {
        const int32_t* src = img.column(y);
        int16_t* dst = data_.data() + (y - y0_) * width_ + margin_x;
        for (int i = 0; i < img.n1(); ++i) dst[i] = static_cast<int16_t>(src[i]);
    }
}
