// An image as the correlation kernels read it: 16-bit grey levels inside a border of zeros, made
// once per run, so that the kernels read each node's search box in place instead of a copy.
#pragma once

#include <cstdint>

#include "table.hpp"

class packed_image {
public:
    packed_image() = default;
    // The image with `margin_x` columns of zeros on either side and `margin_y` rows above and
    // below; every grey level must lie in 0..32767.
    packed_image(const table2<int32_t>& img, int margin_x, int margin_y);

    // Row stride of the block below.
    int64_t stride() const { return width_; }
    // First element of the w x h block whose first pixel is (x, y), pixels outside the image
    // reading 0; nullptr where the block goes beyond the border.
    const int16_t* block(int64_t x, int64_t y, int64_t w, int64_t h) const {
        const int64_t i = x - x0_, j = y - y0_;
        if (i < 0 || j < 0 || i + w > width_ || j + h > rows_) return nullptr;
        return data_.data() + j * width_ + i;
    }

private:
    table_detail::storage<int16_t> data_;
    int64_t x0_ = 0, y0_ = 0;        // position in the image of data_[0]
    int64_t width_ = 0, rows_ = 0;
};
