/*
 * Computes the sum and the sum of squares of the pixels under a w x h window for each window start
 * in a band of rows, and holds them in tables. The constructor sizes the tables and fills them
 * from y0, fill computes the band again from another first row, and read copies a block out,
 * widened to 64 bits. With a finisher set, fill also passes it each row of sums as doubles,
 * together with the table rows for its results. The sums are unsigned 32-bit, so fits must hold
 * for the largest pixel value.
 */
#include "window_sums.hpp"

#include <algorithm>
#include <initializer_list>

#include "image_row.hpp"

bool window_sums::fits(int w, int h, int32_t top) {
    if (w < 1 || h < 1 || top < 0) return false;
    // The bound on the sum of squares is formed in 128 bits because it can pass 64. With top 255,
    // a 257 x 257 window gives 4294836225, just below 2^32, and fits; 258 x 258 does not.
    const unsigned __int128 largest = static_cast<unsigned __int128>(static_cast<uint64_t>(top) * static_cast<uint64_t>(top)) *
                                      static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    return largest < (static_cast<unsigned __int128>(1) << 32);
}

window_sums::window_sums(const table2<int32_t>& img, int w, int h, int64_t x0, int64_t x1, int64_t y0, int64_t y1,
                         bool clamp, int band, window_finisher finisher)
    : img_(img), w_(w), h_(h), clamp_(clamp), x0_(x0), x1_(x1), y0_(y0), y1_(y1),
      row_(static_cast<std::size_t>(x1 - x0 + 1)), finisher_(finisher) {
    rows_ = y1 - y0 + 1;
    // A band of 0 or less, or one as tall as the range, keeps all rows in the tables.
    if (band > 0 && band < rows_) rows_ = band;
    // Named tables of the windows' first pixels x0 .. x1 in rows y0 .. y0 + rows - 1.
    const std::initializer_list<table_detail::bounds> held{
        {static_cast<int>(x0), static_cast<int>(x1)}, {static_cast<int>(y0), static_cast<int>(y0 + rows_ - 1)}};
    table_detail::allocate(sum_, "window_sums", held, 0u);
    table_detail::allocate(sum2_, "window_sums2", held, 0u);
    if (finisher_) {
        table_detail::allocate(error_, "window_errors", held, 0.0);
        table_detail::allocate(spread_, "window_spreads", held, 0.0f);
        table_detail::allocate(near_, "window_flags", held, uint8_t{0});
    }
    fill(y0);
}

__attribute__((target_clones("avx2", "default"))) void window_sums::fill(int64_t first) {
    first_ = first;
    const int w = w_, h = h_;
    const int64_t x0 = x0_;
    // Near the end of the range fewer than rows_ rows remain, and the table rows after them are
    // left as they were.
    const std::size_t rows = static_cast<std::size_t>(std::min(rows_, y1_ - first + 1));
    // Pixels of one image row over the columns x0 .. x1 + w - 1.
    const std::size_t span = row_ + static_cast<std::size_t>(w) - 1;
    std::vector<uint32_t> line(span), out(span), col(span), col2(span);
    auto read_line = [&](int64_t y, std::vector<uint32_t>& to) { read_image_row(img_, x0, y, span, clamp_, to.data()); };
    // Column sums over h rows slide down; the window sums of a row slide along it. The steps wrap
    // in 32 bits; the sums themselves fit.
    std::fill(col.begin(), col.end(), 0u);
    std::fill(col2.begin(), col2.end(), 0u);
    for (int q = 0; q < h; ++q) {
        read_line(first + q, line);
        for (std::size_t x = 0; x < span; ++x) {
            col[x] += line[x];
            col2[x] += line[x] * line[x];
        }
    }
    std::vector<double> sb(finisher_ ? row_ : 0), vb(sb.size());
    for (std::size_t r = 0; r < rows; ++r) {
        if (r > 0) {
            const int64_t y = first + static_cast<int64_t>(r);
            read_line(y - 1, out);
            read_line(y + h - 1, line);
            for (std::size_t x = 0; x < span; ++x) {
                // The step may be negative: 4 entering and 9 leaving adds 2^32 - 5, which still
                // takes 50 to 45.
                col[x] += line[x] - out[x];
                col2[x] += line[x] * line[x] - out[x] * out[x];
            }
        }
        uint32_t s = 0, s2 = 0;
        for (int p = 0; p < w; ++p) {
            s += col[static_cast<std::size_t>(p)];
            s2 += col2[static_cast<std::size_t>(p)];
        }
        uint32_t* dst = sum_.data() + r * row_;
        uint32_t* dst2 = sum2_.data() + r * row_;
        for (std::size_t x = 0;; ++x) {
            dst[x] = s;
            dst2[x] = s2;
            // The last slide must be skipped: it would read col at row_ - 1 + w, which is span,
            // one past the end.
            if (x + 1 == row_) break;
            s += col[x + static_cast<std::size_t>(w)] - col[x];
            s2 += col2[x + static_cast<std::size_t>(w)] - col2[x];
        }
        if (finisher_) {
            const double dn = static_cast<double>(w) * static_cast<double>(h);
            for (std::size_t x = 0; x < row_; ++x) {
                const double b = static_cast<double>(dst[x]);
                sb[x] = b;
                // This is n SBB - SB^2: pixels 1, 2, 3, 4 give 4 * 30 - 10 * 10 = 20.
                vb[x] = dn * static_cast<double>(dst2[x]) - b * b;
            }
            finisher_(static_cast<int>(row_), dn, sb.data(), vb.data(), error_.data() + r * row_,
                      spread_.data() + r * row_, near_.data() + r * row_);
        }
    }
}

__attribute__((target_clones("avx2", "default"))) void window_sums::read(int64_t x, int64_t y, int nk, int nj,
                                                                        int64_t* sb, int64_t* sbb) {
    hold(y, nj);
    for (int j = 0; j < nj; ++j) {
        // Table rows count from first_, so rows y to y + nj - 1 must be in the band before this
        // index is formed.
        const std::size_t at = static_cast<std::size_t>(y + j - first_) * row_ + static_cast<std::size_t>(x - x0_);
        const uint32_t* s = sum_.data() + at;
        const uint32_t* s2 = sum2_.data() + at;
        int64_t* d = sb + static_cast<std::ptrdiff_t>(nk) * j;
        int64_t* d2 = sbb + static_cast<std::ptrdiff_t>(nk) * j;
        for (int k = 0; k < nk; ++k) {
            d[k] = s[k];
            d2[k] = s2[k];
        }
    }
}
