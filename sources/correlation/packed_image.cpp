#include "packed_image.hpp"

#include <algorithm>
#include <cstddef>

packed_image::packed_image(const table2<int32_t>& img, int margin_x, int margin_y, int band)
    : img_(&img),
      margin_(margin_x),
      x0_(int64_t{img.lo1()} - margin_x),
      width_(int64_t{img.n1()} + 2 * int64_t{margin_x}),
      rows_(band > 0 ? band : int64_t{img.n2()} + 2 * int64_t{margin_y}),
      band_(band > 0) {
    data_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(rows_), 0);
    fill(band_ ? img.lo2() : int64_t{img.lo2()} - margin_y);
}

__attribute__((target_clones("avx2", "default"))) void packed_image::fill(int64_t y) {
    first_ = y;
    const table2<int32_t>& img = *img_;
    for (int64_t r = 0; r < rows_; ++r) {
        int16_t* dst = data_.data() + r * width_;
        const int64_t row = y + r;
        if (row < img.lo2() || row > img.hi2()) {
            std::fill(dst, dst + width_, int16_t{0});  // the margins hold 0 already
            continue;
        }
        const int32_t* src = img.column(static_cast<int>(row));
        int16_t* to = dst + margin_;
        const int n = img.n1();
        for (int i = 0; i < n; ++i) to[i] = static_cast<int16_t>(src[i]);
    }
}
