/*
 * Holds a zero-bordered 16-bit copy of an image, whole or as a band that fill rereads from the
 * source table. In band mode that table must therefore outlive this object, and a refill
 * overwrites the rows earlier block pointers refer to.
 */
#include "packed_image.hpp"

#include <cstddef>

#include "image_row.hpp"
#include "simd.hpp"

namespace qel1 {

// An image of 100 columns starting at 1 with margin_x = 40 gets x0_ = -39 and width_ = 180.
packed_image::packed_image(const table2<int32_t>& img, int margin_x, int margin_y, int band)
    : img_(&img),
      x0_(int64_t{img.lo1()} - margin_x),
      width_(int64_t{img.n1()} + 2 * int64_t{margin_x}),
      rows_(band > 0 ? band : int64_t{img.n2()} + 2 * int64_t{margin_y}),
      band_(band > 0) {
    const int64_t first = band_ ? img.lo2() : int64_t{img.lo2()} - margin_y;
    table_detail::allocate(data_, "packed_image",
                           {{static_cast<int>(x0_), static_cast<int>(x0_ + width_ - 1)},
                            {static_cast<int>(first), static_cast<int>(first + rows_ - 1)}},
                           int16_t{0});
    fill(first);
}

// The loop of fill, compiled in each vector form.
struct packed_rows {
    static inline __attribute__((always_inline)) void fill(packed_image& t, int64_t y) {
        // block finds its rows relative to first_, so it must change together with the data.
        t.first_ = y;
        for (int64_t r = 0; r < t.rows_; ++r)
            read_image_row(*t.img_, t.x0_, y + r, static_cast<std::size_t>(t.width_), false,
                           t.data_.data() + r * t.width_);
    }
#ifdef PIV_SIMD_X86
    PIV_TARGET_AVX2 static void fill_avx2(packed_image& t, int64_t y) { fill(t, y); }
#endif
};

void packed_image::fill(int64_t y) {
#ifdef PIV_SIMD_X86
    if (simd_uses(simd_form::avx2)) return packed_rows::fill_avx2(*this, y);
#endif
    packed_rows::fill(*this, y);
}

}  // namespace qel1
