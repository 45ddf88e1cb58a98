/*
 * Correlates a box of A with the placements of a search area in B, in two stages. A cross kernel
 * adds exact integer sums of products to a 64-bit plane; a finish_row function then turns one row
 * of sums, given as doubles, into float correlation values. choose_kernels pairs one of each for
 * an instruction set, and xcorr_kernel_available tells whether the processor can run it. The
 * finish_row variants must keep the same operations in the same order, since their results are
 * meant to agree bit for bit.
 */
#include "xcorr_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define PIV_X86_KERNELS 1
#endif

namespace {

// Placement (k, j) pairs row q of A with row j + q of B, starting at column k. The result is added
// to out, so the caller sets the starting values and can build a plane from several calls. block
// must be at least 1, or the row loop would not advance.
void cross_scalar(const int16_t* a, int wa, int rows, const int16_t* b, int wb, int nk, int nj, int block,
                  int64_t scale, int64_t* out) {
    for (int j = 0; j < nj; ++j) {
        for (int k = 0; k < nk; ++k) {
            int64_t total = 0;
            for (int q0 = 0; q0 < rows; q0 += block) {
                const int q1 = std::min(rows, q0 + block);
                // A block's sum must fit int32. With products up to 255 * 255 and wa 32, a row
                // adds at most 2080800, so 1032 rows fit and 1033 may not.
                int32_t part = 0;
                for (int q = q0; q < q1; ++q) {
                    const int16_t* ar = a + static_cast<std::ptrdiff_t>(q) * wa;
                    const int16_t* br = b + static_cast<std::ptrdiff_t>(j + q) * wb + k;
                    for (int i = 0; i < wa; ++i) part += static_cast<int32_t>(ar[i]) * static_cast<int32_t>(br[i]);
                }
                total += part;
            }
            out[k + static_cast<std::ptrdiff_t>(nk) * j] += scale * total;
        }
    }
}

#ifdef PIV_X86_KERNELS

// Lane sums of four accumulators: (sum of s0, sum of s1, sum of s2, sum of s3).
inline __m128i sum4(__m128i s0, __m128i s1, __m128i s2, __m128i s3) {
    // Interleaving puts lanes of s0 and s1 side by side, so t0 holds s0[0]+s0[2], s1[0]+s1[2],
    // s0[1]+s0[3], s1[1]+s1[3]. The last line adds the two halves of t0 and t1, which leaves one
    // complete sum per accumulator.
    const __m128i t0 = _mm_add_epi32(_mm_unpacklo_epi32(s0, s1), _mm_unpackhi_epi32(s0, s1));
    const __m128i t1 = _mm_add_epi32(_mm_unpacklo_epi32(s2, s3), _mm_unpackhi_epi32(s2, s3));
    return _mm_add_epi32(_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1));
}

void store4(__m128i sums, int k, int nk, int64_t* total) {
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums);
    // Lanes at or beyond nk belong to placements outside the plane and are dropped; the others
    // widen to 64 bits here, between blocks.
    for (int t = 0; t < 4 && k + t < nk; ++t) total[t] += lanes[t];
}

// Four neighbouring placements are summed at once, one accumulator each. For nk 5 the second group
// starts at k 4 and also computes placements 5 to 7, which are thrown away, but the pixels of B
// under them must still be readable.
void cross_sse2(const int16_t* a, int wa, int rows, const int16_t* b, int wb, int nk, int nj, int block,
                int64_t scale, int64_t* out) {
    for (int j = 0; j < nj; ++j) {
        for (int k = 0; k < nk; k += 4) {
            int64_t total[4] = {0, 0, 0, 0};
            for (int q0 = 0; q0 < rows; q0 += block) {
                const int q1 = std::min(rows, q0 + block);
                __m128i s0 = _mm_setzero_si128(), s1 = s0, s2 = s0, s3 = s0;
                for (int q = q0; q < q1; ++q) {
                    const int16_t* ar = a + static_cast<std::ptrdiff_t>(q) * wa;
                    const int16_t* br = b + static_cast<std::ptrdiff_t>(j + q) * wb + k;
                    // wa has to be a multiple of 8: rows of A lie wa apart, so a partial last step
                    // would load pixels of the next row and add their products.
                    for (int i = 0; i < wa; i += 8) {
                        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ar + i));
                        // madd multiplies eight pairs and adds neighbours into four 32-bit lanes.
                        // Lanes may wrap on the way, as only the block's total has to fit int32.
                        s0 = _mm_add_epi32(s0, _mm_madd_epi16(va, _mm_loadu_si128(reinterpret_cast<const __m128i*>(br + i))));
                        s1 = _mm_add_epi32(s1, _mm_madd_epi16(va, _mm_loadu_si128(reinterpret_cast<const __m128i*>(br + i + 1))));
                        s2 = _mm_add_epi32(s2, _mm_madd_epi16(va, _mm_loadu_si128(reinterpret_cast<const __m128i*>(br + i + 2))));
                        s3 = _mm_add_epi32(s3, _mm_madd_epi16(va, _mm_loadu_si128(reinterpret_cast<const __m128i*>(br + i + 3))));
                    }
                }
                store4(sum4(s0, s1, s2, s3), k, nk, total);
            }
            for (int t = 0; t < 4 && k + t < nk; ++t) out[k + t + static_cast<std::ptrdiff_t>(nk) * j] += scale * total[t];
        }
    }
}

// Sums of the 32-bit lanes of four accumulators, wrapping as int32, into out[0..3].
__attribute__((target("avx2"))) inline void lane_sums256(__m256i s0, __m256i s1, __m256i s2, __m256i s3, int32_t* out) {
    // hadd works inside each 128-bit half, so after two rounds the low half of h holds the
    // low-half sums of s0 to s3 in order, and the high half the rest. Adding the halves completes
    // the four sums.
    const __m256i h = _mm256_hadd_epi32(_mm256_hadd_epi32(s0, s1), _mm256_hadd_epi32(s2, s3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1)));
}

// (the zero-masked extract keeps GCC from seeing an undefined operand)
__attribute__((target("avx512f,avx512bw"))) inline __m256i halves(__m512i v) {
    // Folds sixteen 32-bit lanes into eight by adding the upper half to the lower, so the 256-bit
    // reduction can finish the work. The mask selects all four 64-bit elements, so nothing is
    // zeroed.
    return _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xFF, v, 0), _mm512_maskz_extracti64x4_epi64(0xFF, v, 1));
}

__attribute__((target("avx512f,avx512bw"))) inline void lane_sums512(__m512i s0, __m512i s1, __m512i s2, __m512i s3, int32_t* out) {
    lane_sums256(halves(s0), halves(s1), halves(s2), halves(s3), out);
}

}  // namespace

// The tiled kernels, one namespace per instruction set.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace tiles_avx2 {
namespace {
using vec = __m256i;
// The include below is compiled once per namespace against these names, so the three sets must
// offer the same names with the same meaning. width is the count of int16 values in one vec: 256 /
// 16 = 16.
constexpr int width = 16, tile_j = 3, tile_k = 3;
// Loads are unaligned because placements start at arbitrary columns of B.
inline vec load(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline vec zero() { return _mm256_setzero_si256(); }
// Each 32-bit lane takes the sum of two products and wraps instead of saturating, which keeps the
// total right modulo 2^32.
inline vec madd_add(vec s, vec a, vec b) { return _mm256_add_epi32(s, _mm256_madd_epi16(a, b)); }
inline void lane_sums4(vec s0, vec s1, vec s2, vec s3, int32_t* out) { lane_sums256(s0, s1, s2, s3, out); }
#include "xcorr_tiles.inc"
}  // namespace
}  // namespace tiles_avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")
#endif
namespace tiles_avx512 {
namespace {
using vec = __m512i;
// A vec is twice as wide as in the AVX2 set, so one load takes 512 / 16 = 32 pixels.
constexpr int width = 32, tile_j = 3, tile_k = 9;
inline vec load(const int16_t* p) { return _mm512_loadu_si512(p); }
inline vec zero() { return _mm512_setzero_si512(); }
// The 16-bit multiply-add on 512-bit vectors is an AVX-512BW instruction, so avx512f alone would
// not be enough for this set.
inline vec madd_add(vec s, vec a, vec b) { return _mm512_add_epi32(s, _mm512_madd_epi16(a, b)); }
inline void lane_sums4(vec s0, vec s1, vec s2, vec s3, int32_t* out) { lane_sums512(s0, s1, s2, s3, out); }
#include "xcorr_tiles.inc"
}  // namespace
}  // namespace tiles_avx512
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// vpdpwssd adds both products of a pair and the lane in one step, wrapping like vpmaddwd followed
// by vpaddd (only the pair -32768 * -32768 twice differs before the add, and it wraps the same way),
// so it gives the same lanes.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vnni"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vnni")
#endif
namespace tiles_vnni {
namespace {
using vec = __m512i;
constexpr int width = 32, tile_j = 6, tile_k = 4;
inline vec load(const int16_t* p) { return _mm512_loadu_si512(p); }
inline vec zero() { return _mm512_setzero_si512(); }
// This must stay the wrapping form: the saturating variant, dpwssds, would clamp a lane that
// passes int32 on the way and change the total.
inline vec madd_add(vec s, vec a, vec b) { return _mm512_dpwssd_epi32(s, a, b); }
inline void lane_sums4(vec s0, vec s1, vec s2, vec s3, int32_t* out) { lane_sums512(s0, s1, s2, s3, out); }
#include "xcorr_tiles.inc"
}  // namespace
}  // namespace tiles_vnni
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace {

#endif

// Relative distance below which a spread computed in double may round to another float than the
// long double formula.
constexpr double near_boundary = 0x1p-46;

// One row of plane entries from the exact sums of its placements, given as doubles: SB,
// npix SBB - SB^2 and npix SAB - SA SB. Every operation is correctly rounded, so the vector
// versions below give the same values as this one. Returns how many placements have a spread
// near a float rounding boundary, and lists them (from 0) in redo.
int finish_row_portable(int nk, double dn, float sa_spread, double sa_error, const double* sb, const double* vb,
                        const double* cross, float* out, int* redo) {
    const double sa = static_cast<double>(sa_spread);
    int count = 0;
    for (int k = 0; k < nk; ++k) {
        // The mean is rounded to float, and error keeps what that lost, summed over the window.
        // With dn 3 and SB 10 the mean is about 3.33333325 and error about 2.4e-7.
        const float mean = static_cast<float>(sb[k] / dn);
        const double error = sb[k] - dn * static_cast<double>(mean);
        // Squared deviations from the rounded mean add up to (n SBB - SB^2 + error^2) / n. For
        // pixels 1, 2, 3, 4, vb is 20 and error 0, so squares is 5 and root is sqrt(1.25), about
        // 1.118.
        const double squares = (vb[k] + error * error) / dn;
        const double root = std::sqrt(squares / dn);
        const float spread = static_cast<float>(root);
        // The same correction for the products: sa_error is to A what error is to B, the sum less
        // dn times the rounded mean.
        const double sum = (cross[k] + sa_error * error) / dn;
        // The order of these divisions is part of the result, as each one rounds. sa_spread must
        // not be zero; only the spread of B is tested.
        const float value = static_cast<float>(((sum / sa) / static_cast<double>(spread)) / dn);
        // A flat window in B has spread 0 and gets 0 instead of the infinity or NaN left by the
        // division.
        out[k] = spread != 0.0f ? value : 0.0f;
        // If nudging root by the margin either way gives two different floats, a rounding boundary
        // lies between them and the placement is listed. Its out value is still written. A zero
        // root gives 0 both ways and is not listed. redo needs room for nk entries.
        if (static_cast<float>(root * (1.0 + near_boundary)) != static_cast<float>(root * (1.0 - near_boundary)))
            redo[count++] = k;
    }
    return count;
}

#ifdef PIV_X86_KERNELS

int finish_row_sse2(int nk, double dn, float sa_spread, double sa_error, const double* sb, const double* vb,
                    const double* cross, float* out, int* redo) {
    const __m128d n = _mm_set1_pd(dn), sa = _mm_set1_pd(static_cast<double>(sa_spread)), ea = _mm_set1_pd(sa_error);
    const __m128d up = _mm_set1_pd(1.0 + near_boundary), down = _mm_set1_pd(1.0 - near_boundary);
    int k = 0, count = 0;
    for (; k + 2 <= nk; k += 2) {
        const __m128d b = _mm_loadu_pd(sb + k);
        // Going to float and back rounds the mean exactly as the portable cast does; staying in
        // double would change error and all that follows.
        const __m128d mean = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_div_pd(b, n)));
        const __m128d error = _mm_sub_pd(b, _mm_mul_pd(n, mean));
        const __m128d squares = _mm_div_pd(_mm_add_pd(_mm_loadu_pd(vb + k), _mm_mul_pd(error, error)), n);
        const __m128d root = _mm_sqrt_pd(_mm_div_pd(squares, n));
        const __m128 spread = _mm_cvtpd_ps(root);
        const __m128d sum = _mm_div_pd(_mm_add_pd(_mm_loadu_pd(cross + k), _mm_mul_pd(ea, error)), n);
        const __m128d value = _mm_div_pd(_mm_div_pd(_mm_div_pd(sum, sa), _mm_cvtps_pd(spread)), n);
        // The comparison gives an all-ones or all-zero mask, so a zero spread turns whatever the
        // division gave into +0.
        const __m128 kept = _mm_and_ps(_mm_cvtpd_ps(value), _mm_cmpneq_ps(spread, _mm_setzero_ps()));
        _mm_storel_pi(reinterpret_cast<__m64*>(out + k), kept);
        // Only the two low lanes carry placements, hence the mask with 3.
        int near = _mm_movemask_ps(_mm_cmpneq_ps(_mm_cvtpd_ps(_mm_mul_pd(root, up)), _mm_cvtpd_ps(_mm_mul_pd(root, down)))) & 3;
        // Takes the set bits from the lowest up, clearing one each time: near 2 at k 6 lists
        // placement 7.
        for (; near != 0; near &= near - 1) redo[count++] = k + __builtin_ctz(static_cast<unsigned>(near));
    }
    // An odd nk leaves one placement for the portable version, which numbers from 0. The loop
    // below shifts only the entries it appended: with nk 7, its 0 becomes 6.
    const int tail = finish_row_portable(nk - k, dn, sa_spread, sa_error, sb + k, vb + k, cross + k, out + k, redo + count);
    for (int i = count; i < count + tail; ++i) redo[i] += k;
    return count + tail;
}

// The same steps as the SSE2 version, four placements at a time. The target names avx without fma:
// a fused multiply-add rounds once where the portable code rounds twice, and the results could
// differ.
__attribute__((target("avx"))) int finish_row_avx(int nk, double dn, float sa_spread, double sa_error,
                                                   const double* sb, const double* vb, const double* cross,
                                                   float* out, int* redo) {
    const __m256d n = _mm256_set1_pd(dn), sa = _mm256_set1_pd(static_cast<double>(sa_spread)),
                  ea = _mm256_set1_pd(sa_error);
    const __m256d up = _mm256_set1_pd(1.0 + near_boundary), down = _mm256_set1_pd(1.0 - near_boundary);
    int k = 0, count = 0;
    for (; k + 4 <= nk; k += 4) {
        const __m256d b = _mm256_loadu_pd(sb + k);
        const __m256d mean = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_div_pd(b, n)));
        const __m256d error = _mm256_sub_pd(b, _mm256_mul_pd(n, mean));
        const __m256d squares = _mm256_div_pd(_mm256_add_pd(_mm256_loadu_pd(vb + k), _mm256_mul_pd(error, error)), n);
        const __m256d root = _mm256_sqrt_pd(_mm256_div_pd(squares, n));
        const __m128 spread = _mm256_cvtpd_ps(root);
        const __m256d sum = _mm256_div_pd(_mm256_add_pd(_mm256_loadu_pd(cross + k), _mm256_mul_pd(ea, error)), n);
        const __m256d value = _mm256_div_pd(_mm256_div_pd(_mm256_div_pd(sum, sa), _mm256_cvtps_pd(spread)), n);
        // The unordered comparison is also true for NaN, as != is in the portable version, so a
        // NaN spread is treated alike in both.
        const __m128 kept = _mm_and_ps(_mm256_cvtpd_ps(value), _mm_cmp_ps(spread, _mm_setzero_ps(), _CMP_NEQ_UQ));
        _mm_storeu_ps(out + k, kept);
        int near = _mm_movemask_ps(_mm_cmp_ps(_mm256_cvtpd_ps(_mm256_mul_pd(root, up)),
                                              _mm256_cvtpd_ps(_mm256_mul_pd(root, down)), _CMP_NEQ_UQ));
        // For example, near with bits 1 and 3 set at k 8 lists placements 9 and 11, in rising
        // order.
        for (; near != 0; near &= near - 1) redo[count++] = k + __builtin_ctz(static_cast<unsigned>(near));
    }
    // Up to three placements remain here, and their indices are moved up by k as in the SSE2
    // version.
    const int tail = finish_row_portable(nk - k, dn, sa_spread, sa_error, sb + k, vb + k, cross + k, out + k, redo + count);
    for (int i = count; i < count + tail; ++i) redo[i] += k;
    return count + tail;
}

#endif

}  // namespace

bool xcorr_kernel_available(xcorr_kernel k) {
#ifdef PIV_X86_KERNELS
    // Needed before __builtin_cpu_supports if this may run before constructors have, for example
    // from a static initializer; repeated calls do no harm.
    __builtin_cpu_init();
    switch (k) {
        case xcorr_kernel::avx512_vnni:
            return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vnni");
        case xcorr_kernel::avx512:
            return __builtin_cpu_supports("avx512bw");
        case xcorr_kernel::avx2:
            return __builtin_cpu_supports("avx2");
        default:
            // SSE2 belongs to the x86-64 baseline, and fastest and portable can be met on any
            // processor.
            return true;
    }
#else
    return k == xcorr_kernel::fastest || k == xcorr_kernel::portable;
#endif
}

// A set asked for by name is returned without a test of the processor, so ask
// xcorr_kernel_available first; running an unsupported one would stop on an illegal instruction.
// Only fastest makes that test itself.
plane_kernels choose_kernels(xcorr_kernel k) {
    switch (k) {
#ifdef PIV_X86_KERNELS
        case xcorr_kernel::fastest:
            // Tried in order of preference, so the first one available wins. The inner call names
            // a concrete set, so the recursion is one level deep.
            for (xcorr_kernel wide : {xcorr_kernel::avx512_vnni, xcorr_kernel::avx512, xcorr_kernel::avx2})
                if (xcorr_kernel_available(wide)) return choose_kernels(wide);
            return choose_kernels(xcorr_kernel::sse2);
        case xcorr_kernel::avx512_vnni:
            // The three wide sets share the AVX row finisher, which works on doubles and needs no
            // AVX2 integer instructions.
            return {tiles_vnni::cross, finish_row_avx};
        case xcorr_kernel::avx512:
            return {tiles_avx512::cross, finish_row_avx};
        case xcorr_kernel::avx2:
            return {tiles_avx2::cross, finish_row_avx};
        case xcorr_kernel::sse2:
            return {cross_sse2, finish_row_sse2};
#else
        case xcorr_kernel::fastest:
        case xcorr_kernel::avx512_vnni:
        case xcorr_kernel::avx512:
        case xcorr_kernel::avx2:
        case xcorr_kernel::sse2:
#endif
        case xcorr_kernel::portable:
            break;
    }
    // Reached for portable and, without the x86 kernels, for the other listed choices too, so a
    // request for a wide set there still gets working functions.
    return {cross_scalar, finish_row_portable};
}
