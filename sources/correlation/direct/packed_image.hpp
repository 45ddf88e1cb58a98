// An image as the correlation kernels read it: 16-bit grey levels inside a border of zeros, so
// that the kernels read each node's search box in place instead of a copy. It holds either the
// whole image with its border, or a band of rows made again from the first row asked for when a
// block goes beyond it (for blocks whose rows come in increasing order).
#pragma once

#include <cstdint>

#include "table.hpp"

namespace qel1 {

class packed_image {
public:
    packed_image() = default;
    // The image with `margin_x` columns of zeros on either side; with band > 0, band rows at a
    // time (rows outside the image read 0), else the whole image with `margin_y` rows of zeros
    // above and below. Every grey level must lie in 0..32767.
    packed_image(const table2<int32_t>& img, int margin_x, int margin_y, int band);

    // Row stride of the blocks.
    int64_t stride() const { return width_; }
    // First element of the w x h block whose first pixel is (x, y), pixels outside the image
    // reading 0; nullptr where the block goes beyond the border or is higher than the band.
    const int16_t* block(int64_t x, int64_t y, int64_t w, int64_t h) {
        const int64_t i = x - x0_;
        if (i < 0 || i + w > width_ || h > rows_) return nullptr;
        if (y < first_ || y + h > first_ + rows_) {
            if (!band_) return nullptr;
            fill(y);
        }
        return data_.data() + (y - first_) * width_ + i;
    }

private:
    friend struct packed_rows;
    // Makes the band hold the rows from y on.
    void fill(int64_t y);

    const table2<int32_t>* img_ = nullptr;
    table_detail::storage<int16_t> data_;
    int64_t x0_ = 0;                 // image column of the first element of a row
    int64_t width_ = 0, rows_ = 0;
    int64_t first_ = 0;              // image row of the first row held
    bool band_ = false;
};

}  // namespace qel1
