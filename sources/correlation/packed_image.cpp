/*
 * Builds a 16-bit copy of an image, either the whole picture with its margins or a band of rows
 * that fill loads from a given first row.
 */
#include "packed_image.hpp"

#include <cstddef>

#include "image_row.hpp"

packed_image::packed_image(const table2<int32_t>& img, int margin_x, int margin_y, int band)
    : img_(&img),
      x0_(int64_t{img.lo1()} - margin_x),
      width_(int64_t{img.n1()} + 2 * int64_t{margin_x}),
      rows_(band > 0 ? band : int64_t{img.n2()} + 2 * int64_t{margin_y}),
      band_(band > 0) {
    // Image rows 1..100 with margin_y 8 start at -7 and take 116 rows; a band starts at the
    // image's own first row.
    const int64_t first = band_ ? img.lo2() : int64_t{img.lo2()} - margin_y;
    table_detail::allocate(data_, "packed_image",
                           {{static_cast<int>(x0_), static_cast<int>(x0_ + width_ - 1)},
                            {static_cast<int>(first), static_cast<int>(first + rows_ - 1)}},
                           int16_t{0});
    fill(first);
}

__attribute__((target_clones("avx2", "default"))) void packed_image::fill(int64_t y) {
    first_ = y;
    for (int64_t r = 0; r < rows_; ++r)
        read_image_row(*img_, x0_, y + r, static_cast<std::size_t>(width_), false, data_.data() + r * width_);
}
