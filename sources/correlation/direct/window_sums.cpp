/*
 * Builds tables of window sums of B and B^2 by sliding column sums down the image and a window
 * along them, so the cost per window does not grow with its size. The constructor allocates the
 * tables and fills them from y0; read calls hold, which fills again from the row asked for when
 * the band does not contain it. With a finisher, each row's sums are also turned into errors,
 * spreads and flags as soon as they are known. fill and read go through window_rows, which picks
 * the AVX2 build when that form is in use.
 */
#include "window_sums.hpp"

#include <algorithm>
#include <initializer_list>

#include "image_row.hpp"
#include "simd.hpp"

namespace qel1 {

bool window_sums::fits(int w, int h, int32_t top) {
    if (w < 1 || h < 1 || top < 0) return false;
    // The product is taken in 128 bits since it can pass 64. For top = 4095 a 16 x 16 window gives
    // 16769025 * 256 = 4292870400, just below 2^32, so it fits, while 16 x 17 does not. The plain
    // sums then fit too, as a whole number is never more than its square.
    const unsigned __int128 largest =
        static_cast<unsigned __int128>(static_cast<uint64_t>(top) * static_cast<uint64_t>(top)) *
        static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    return largest < (static_cast<unsigned __int128>(1) << 32);
}

window_sums::window_sums(const table2<int32_t>& img, int w, int h, int64_t x0, int64_t x1, int64_t y0, int64_t y1,
                         bool clamp, int band, window_finisher finisher)
    : img_(img), w_(w), h_(h), clamp_(clamp), x0_(x0), x1_(x1), y0_(y0), y1_(y1),
      row_(static_cast<std::size_t>(x1 - x0 + 1)), finisher_(finisher) {
    rows_ = y1 - y0 + 1;
    if (band > 0 && band < rows_) rows_ = band;
    // Named tables of the windows' first pixels x0 .. x1 in rows y0 .. y0 + rows - 1.
    const std::initializer_list<table_detail::bounds> held{{static_cast<int>(x0), static_cast<int>(x1)},
                                                           {static_cast<int>(y0), static_cast<int>(y0 + rows_ - 1)}};
    table_detail::allocate(sum_, "window_sums", held, 0u);
    table_detail::allocate(sum2_, "window_sums2", held, 0u);
    if (finisher_) {
        table_detail::allocate(error_, "window_errors", held, 0.0);
        table_detail::allocate(spread_, "window_spreads", held, 0.0f);
        table_detail::allocate(near_, "window_flags", held, uint8_t{0});
    }
    // Sets first_, which hold compares against, so it must run before any read.
    fill(y0);
}

// The loops of fill and read, compiled in each vector form.
struct window_rows {
    static inline __attribute__((always_inline)) void fill(window_sums& t, int64_t first) {
        t.first_ = first;
        const int w = t.w_, h = t.h_;
        const int64_t x0 = t.x0_;
        // Near the end fewer rows than the band holds may be left; the rows of the table after
        // them keep older values. Reads must therefore stay inside the range that covers tests,
        // and ask for no more rows than the band has.
        const std::size_t rows = static_cast<std::size_t>(std::min(t.rows_, t.y1_ - first + 1));
        // Pixels of one image row over the columns x0 .. x1 + w - 1.
        const std::size_t span = t.row_ + static_cast<std::size_t>(w) - 1;
        std::vector<uint32_t> line(span), out(span), col(span), col2(span);
        auto read_line = [&](int64_t y, std::vector<uint32_t>& to) {
            read_image_row(t.img_, x0, y, span, t.clamp_, to.data());
        };
        // Column sums over h rows slide down; the window sums of a row slide along it. The steps
        // wrap in 32 bits; the sums themselves fit.
        std::fill(col.begin(), col.end(), 0u);
        std::fill(col2.begin(), col2.end(), 0u);
        for (int q = 0; q < h; ++q) {
            read_line(first + q, line);
            for (std::size_t x = 0; x < span; ++x) {
                col[x] += line[x];
                col2[x] += line[x] * line[x];
            }
        }
        std::vector<double> sb(t.finisher_ ? t.row_ : 0), vb(sb.size());
        for (std::size_t r = 0; r < rows; ++r) {
            if (r > 0) {
                // With first = 0 and h = 3, row r = 1 drops image row 0 and adds row 3. A
                // difference may wrap below zero, but the sum it is added to comes out right
                // modulo 2^32.
                const int64_t y = first + static_cast<int64_t>(r);
                read_line(y - 1, out);
                read_line(y + h - 1, line);
                for (std::size_t x = 0; x < span; ++x) {
                    col[x] += line[x] - out[x];
                    col2[x] += line[x] * line[x] - out[x] * out[x];
                }
            }
            uint32_t s = 0, s2 = 0;
            for (int p = 0; p < w; ++p) {
                s += col[static_cast<std::size_t>(p)];
                s2 += col2[static_cast<std::size_t>(p)];
            }
            uint32_t* dst = t.sum_.data() + r * t.row_;
            uint32_t* dst2 = t.sum2_.data() + r * t.row_;
            for (std::size_t x = 0;; ++x) {
                dst[x] = s;
                dst2[x] = s2;
                // Leaving before the last step keeps the index in range: with w = 3 and row_ = 5
                // there are 7 columns, and a step at x = 4 would read col[7].
                if (x + 1 == t.row_) break;
                s += col[x + static_cast<std::size_t>(w)] - col[x];
                s2 += col2[x + static_cast<std::size_t>(w)] - col2[x];
            }
            if (t.finisher_) {
                const double dn = static_cast<double>(w) * static_cast<double>(h);
                for (std::size_t x = 0; x < t.row_; ++x) {
                    const double b = static_cast<double>(dst[x]);
                    sb[x] = b;
                    vb[x] = dn * static_cast<double>(dst2[x]) - b * b;
                }
                t.finisher_(static_cast<int>(t.row_), dn, sb.data(), vb.data(), t.error_.data() + r * t.row_,
                            t.spread_.data() + r * t.row_, t.near_.data() + r * t.row_);
            }
        }
    }
    static inline __attribute__((always_inline)) void read(window_sums& t, int64_t x, int64_t y, int nk, int nj,
                                                           int64_t* sb, int64_t* sbb) {
        // hold comes first because it may change first_, on which the offsets below depend.
        t.hold(y, nj);
        for (int j = 0; j < nj; ++j) {
            const std::size_t at =
                static_cast<std::size_t>(y + j - t.first_) * t.row_ + static_cast<std::size_t>(x - t.x0_);
            const uint32_t* s = t.sum_.data() + at;
            const uint32_t* s2 = t.sum2_.data() + at;
            int64_t* d = sb + static_cast<std::ptrdiff_t>(nk) * j;
            int64_t* d2 = sbb + static_cast<std::ptrdiff_t>(nk) * j;
            for (int k = 0; k < nk; ++k) {
                d[k] = s[k];
                d2[k] = s2[k];
            }
        }
    }
#ifdef PIV_SIMD_X86
    PIV_TARGET_AVX2 static void fill_avx2(window_sums& t, int64_t first) { fill(t, first); }
    PIV_TARGET_AVX2 static void read_avx2(window_sums& t, int64_t x, int64_t y, int nk, int nj, int64_t* sb,
                                          int64_t* sbb) {
        read(t, x, y, nk, nj, sb, sbb);
    }
#endif
};

void window_sums::fill(int64_t first) {
#ifdef PIV_SIMD_X86
    if (simd_uses(simd_form::avx2)) return window_rows::fill_avx2(*this, first);
#endif
    window_rows::fill(*this, first);
}

void window_sums::read(int64_t x, int64_t y, int nk, int nj, int64_t* sb, int64_t* sbb) {
#ifdef PIV_SIMD_X86
    if (simd_uses(simd_form::avx2)) return window_rows::read_avx2(*this, x, y, nk, nj, sb, sbb);
#endif
    window_rows::read(*this, x, y, nk, nj, sb, sbb);
}

}  // namespace qel1
