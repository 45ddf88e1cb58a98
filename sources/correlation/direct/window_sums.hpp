// Sums of B and B^2 over every window of one size in an image, computed once for all nodes:
// a node's box sums are then read, not summed again. Integer sums, exact.
#pragma once

#include <cstdint>
#include <vector>

#include "table.hpp"
#include "xcorr_kernels.hpp"

namespace qel1 {

class window_sums {
public:
    // Windows of w x h pixels whose first pixel (x, y) lies in [x0, x1] x [y0, y1]. Pixels outside
    // the table read 0; with clamp, values are held to 0..65535. Every sum of B^2 over a window must
    // stay below 2^32 (fits says whether it does for grey levels up to top). With band > 0 only a
    // band of that many rows of windows is kept, computed again from the first row asked for when a
    // read goes beyond it: for reads whose rows come in increasing order.
    // With a window finisher, each window's part of the plane finish is kept too (every
    // npix SBB - SB^2 must then be exact in double).
    window_sums(const table2<int32_t>& img, int w, int h, int64_t x0, int64_t x1, int64_t y0, int64_t y1, bool clamp,
                int band = 0, window_finisher finisher = nullptr);
    static bool fits(int w, int h, int32_t top);

    // Whether the nk x nj windows from (x, y) are all inside the range.
    bool covers(int64_t x, int64_t y, int nk, int nj) const {
        return x >= x0_ && y >= y0_ && x + nk - 1 <= x1_ && y + nj - 1 <= y1_;
    }
    // sb[k + nk*j] and sbb[k + nk*j]: the sums over the window from (x + k, y + j).
    void read(int64_t x, int64_t y, int nk, int nj, int64_t* sb, int64_t* sbb);
    // Makes the rows of windows y .. y + nj - 1 held; then the sums of B and B^2 over the windows
    // from (x, y + j) on, for j < nj, are read in place.
    void hold(int64_t y, int nj) {
        if (y < first_ || y + nj - 1 >= first_ + rows_) fill(y);
    }
    const uint32_t* sums(int64_t x, int64_t y) const { return sum_.data() + at(x, y); }
    const uint32_t* sums2(int64_t x, int64_t y) const { return sum2_.data() + at(x, y); }
    // Whether the windows' finish is kept, and after a read of the windows from (x, y), the finish
    // of the row of windows from (x, y + j): nk errors, spreads and flags.
    bool finished() const { return finisher_ != nullptr; }
    const double* error(int64_t x, int64_t y) const { return error_.data() + at(x, y); }
    const float* spread(int64_t x, int64_t y) const { return spread_.data() + at(x, y); }
    const uint8_t* near(int64_t x, int64_t y) const { return near_.data() + at(x, y); }

private:
    friend struct window_rows;
    // Computes the rows of windows from `first` on, as many as the band holds.
    void fill(int64_t first);
    std::size_t at(int64_t x, int64_t y) const {
        return static_cast<std::size_t>(y - first_) * row_ + static_cast<std::size_t>(x - x0_);
    }

    const table2<int32_t>& img_;
    int w_, h_;
    bool clamp_;
    int64_t x0_, x1_, y0_, y1_;
    std::size_t row_;   // x1 - x0 + 1
    int64_t rows_;      // rows of windows held
    int64_t first_;     // the first of them
    std::vector<uint32_t> sum_, sum2_;
    window_finisher finisher_;
    std::vector<double> error_;
    std::vector<float> spread_;
    std::vector<uint8_t> near_;
};

}  // namespace qel1
