#include "xcorrmask.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "simd.hpp"

namespace qel1 {

// The placements are computed in groups of `group` (chunks of `lanes` consecutive placements of
// a row), each placement in a lane of its own that adds its sums in the stated order, so the vector
// code gives the values of the plain per-placement loop; the independent lanes of a group hide the
// latency of the additions. The integer sums are carried in 32-bit lanes while they cannot overflow,
// else in double, exact while below 2^53; larger boxes take the plain loop with 64-bit sums.

namespace {

constexpr int lanes = 8;               // floats of a vector
constexpr int chunks = 4;              // vectors of a group
constexpr int group = lanes * chunks;  // placements computed together
using vf = float __attribute__((vector_size(lanes * sizeof(float))));
using vi = int32_t __attribute__((vector_size(lanes * sizeof(int32_t))));
using vi4 = int32_t __attribute__((vector_size(4 * sizeof(int32_t))));
using vd4 = double __attribute__((vector_size(4 * sizeof(double))));

// A band pixel: its offset in the search region (stride wb) and its grey level.
struct band_pixel {
    std::ptrdiff_t offset;
    int32_t value;
};

struct band_box {
    std::vector<band_pixel> pixels;  // in storage order, q outer, p inner
    float nb = 0, ma = 0, sa = 0;
};

band_box band_statistics(int32_t level1, int32_t level2, const int32_t* a, int32_t ibx, int32_t iby,
                         std::ptrdiff_t wb) {
    band_box box;
    int64_t sum = 0;
    for (int q = 0; q < iby; ++q)
        for (int p = 0; p < ibx; ++p) {
            const int32_t v = a[p + static_cast<std::ptrdiff_t>(ibx) * q];
            if (level1 <= v && v <= level2) {
                box.pixels.push_back({p + wb * q, v});
                sum += v;
            }
        }
    box.nb = static_cast<float>(box.pixels.size());
    if (box.pixels.empty()) return box;
    box.ma = static_cast<float>(sum) / box.nb;
    float squares = 0.0f;
    for (const band_pixel& t : box.pixels) {
        const float d = static_cast<float>(t.value) - box.ma;
        squares += d * d;
    }
    box.sa = std::sqrt(squares / box.nb);
    return box;
}

// Plane entry from the placed box's sums.
inline float entry(const band_box& box, float mb, float squares, float s) {
    const float sb = std::sqrt(squares / box.nb);
    if (sb == 0.0f) return 0.0f;
    return (s - mb * (box.nb * box.ma)) / (box.nb * (sb * box.sa));
}

// One group of placements: chunk u holds the lanes placements whose first box starts at
// base[u]. The sums of bs and of a x bs, rounded to float, go to sum and cross (lane l of chunk u
// at lanes u + l).
template <bool wide>
__attribute__((always_inline)) inline void integer_sums(const band_box& box, const int32_t* const* base, float* sum,
                                                        float* cross) {
    if constexpr (wide) {
        vd4 s[2 * chunks] = {}, c[2 * chunks] = {};
        for (const band_pixel& t : box.pixels) {
            const double a = static_cast<double>(t.value);
            for (int h = 0; h < 2 * chunks; ++h) {
                vi4 g;
                std::memcpy(&g, base[h / 2] + t.offset + 4 * (h % 2), sizeof g);
                const vd4 d = __builtin_convertvector(g, vd4);
                s[h] += d;
                c[h] += d * a;
            }
        }
        for (int h = 0; h < 2 * chunks; ++h)
            for (int l = 0; l < 4; ++l) {
                sum[4 * h + l] = static_cast<float>(s[h][l]);
                cross[4 * h + l] = static_cast<float>(c[h][l]);
            }
    } else {
        vi s[chunks] = {}, c[chunks] = {};
        for (const band_pixel& t : box.pixels) {
            const int32_t a = t.value;
            for (int u = 0; u < chunks; ++u) {
                vi g;
                std::memcpy(&g, base[u] + t.offset, sizeof g);
                s[u] += g;
                c[u] += g * a;
            }
        }
        for (int u = 0; u < chunks; ++u) {
            const vf fs = __builtin_convertvector(s[u], vf), fc = __builtin_convertvector(c[u], vf);
            std::memcpy(sum + lanes * u, &fs, sizeof fs);
            std::memcpy(cross + lanes * u, &fc, sizeof fc);
        }
    }
}

// A chunk of placements: lanes consecutive placements of one row of the plane, from (i0, j).
struct chunk {
    int i0, j;
};

// The plane, a group of chunks at a time; b is the search region with rows of wb values, zeros
// beyond isx. The chunks of a group may lie on different rows, so that no group is mostly empty.
template <bool wide>
__attribute__((always_inline)) inline void band_plane(const band_box& box, const int32_t* b, std::ptrdiff_t wb,
                                                      int nk, const std::vector<chunk>& all, float* c, int32_t ldc) {
    alignas(32) float sum[group], cross[group];
    for (std::size_t g0 = 0; g0 < all.size(); g0 += chunks) {
        const chunk* part = all.data() + g0;
        const int32_t* base[chunks];
        for (int u = 0; u < chunks; ++u) base[u] = b + part[u].i0 + wb * part[u].j;
        integer_sums<wide>(box, base, sum, cross);
        vf mb[chunks], squares[chunks] = {};
        for (int u = 0; u < chunks; ++u) {
            std::memcpy(&mb[u], sum + lanes * u, sizeof(vf));
            mb[u] /= box.nb;
        }
        for (const band_pixel& t : box.pixels) {
            for (int u = 0; u < chunks; ++u) {
                vi g;
                std::memcpy(&g, base[u] + t.offset, sizeof g);
                const vf d = __builtin_convertvector(g, vf) - mb[u];
                squares[u] += d * d;
            }
        }
        for (int u = 0; u < chunks; ++u) {
            float* row = c + static_cast<std::ptrdiff_t>(ldc) * part[u].j + part[u].i0;
            const int used = std::min(lanes, nk - part[u].i0);
            for (int l = 0; l < used; ++l) row[l] = entry(box, mb[u][l], squares[u][l], cross[lanes * u + l]);
        }
    }
}

using plane_function = void (*)(const band_box& box, const int32_t* b, std::ptrdiff_t wb, int nk,
                                const std::vector<chunk>& all, float* c, int32_t ldc);

template <bool wide>
void band_plane_default(const band_box& box, const int32_t* b, std::ptrdiff_t wb, int nk, const std::vector<chunk>& all,
                        float* c, int32_t ldc) {
    band_plane<wide>(box, b, wb, nk, all, c, ldc);
}

#ifdef PIV_SIMD_X86
template <bool wide>
PIV_TARGET_AVX2 void band_plane_avx2(const band_box& box, const int32_t* b, std::ptrdiff_t wb, int nk,
                                     const std::vector<chunk>& all, float* c, int32_t ldc) {
    band_plane<wide>(box, b, wb, nk, all, c, ldc);
}
#endif

plane_function choose_plane(bool wide) {
#ifdef PIV_SIMD_X86
    if (simd_uses(simd_form::avx2)) return wide ? band_plane_avx2<true> : band_plane_avx2<false>;
#endif
    return wide ? band_plane_default<true> : band_plane_default<false>;
}

// The plain loop, with 64-bit sums.
void band_rows_plain(const band_box& box, const int32_t* b, std::ptrdiff_t wb, int nk, int nj, float* c, int32_t ldc) {
    for (int j = 0; j < nj; ++j)
        for (int i = 0; i < nk; ++i) {
            const int32_t* base = b + i + wb * j;
            int64_t sum = 0, cross = 0;
            for (const band_pixel& t : box.pixels) {
                sum += base[t.offset];
                cross += static_cast<int64_t>(base[t.offset]) * t.value;
            }
            const float mb = static_cast<float>(sum) / box.nb;
            float squares = 0.0f;
            for (const band_pixel& t : box.pixels) {
                const float d = static_cast<float>(base[t.offset]) - mb;
                squares += d * d;
            }
            c[i + static_cast<std::ptrdiff_t>(ldc) * j] = entry(box, mb, squares, static_cast<float>(cross));
        }
}

}  // namespace

void xcorrmask(int32_t level1, int32_t level2, const int32_t* a, int32_t ibx, int32_t iby, const int32_t* b,
               int32_t isx, int32_t isy, float* c, int32_t ldc) {
    const int nk = isx - ibx + 1, nj = isy - iby + 1;
    if (nk < 1 || nj < 1) return;
    // The search region with rows padded by zeros, so that every lane of a chunk reads inside it.
    const std::ptrdiff_t wb = isx + lanes;
    const band_box box = band_statistics(level1, level2, a, ibx, iby, wb);
    if (box.nb == 0.0f || box.sa == 0.0f) {
        for (int j = 0; j < nj; ++j)
            std::fill(c + static_cast<std::ptrdiff_t>(ldc) * j, c + static_cast<std::ptrdiff_t>(ldc) * j + nk, 0.0f);
        return;
    }
    std::vector<int32_t> region(static_cast<std::size_t>(wb) * static_cast<std::size_t>(isy), 0);
    int32_t top_b = 0, top_a = 0;
    for (int q = 0; q < isy; ++q)
        for (int p = 0; p < isx; ++p) {
            const int32_t v = b[p + static_cast<std::ptrdiff_t>(isx) * q];
            region[static_cast<std::size_t>(p + wb * q)] = v;
            top_b = std::max(top_b, v);
        }
    for (const band_pixel& t : box.pixels) top_a = std::max(top_a, t.value);

    // Largest sums of bs and of a x bs.
    const double count = static_cast<double>(box.pixels.size());
    const double sums =
        count * std::max(static_cast<double>(top_b), static_cast<double>(top_a) * static_cast<double>(top_b));
    if (sums < 0x1p53) {
        // The chunks row by row, the last group filled up with copies of the last chunk.
        std::vector<chunk> all;
        for (int j = 0; j < nj; ++j)
            for (int i0 = 0; i0 < nk; i0 += lanes) all.push_back({i0, j});
        while (all.size() % chunks != 0) all.push_back(all.back());
        choose_plane(!(sums < 0x1p31))(box, region.data(), wb, nk, all, c, ldc);
    } else {
        band_rows_plain(box, region.data(), wb, nk, nj, c, ldc);
    }
}

}  // namespace qel1
