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

void cross_scalar(const int16_t* a, int wa, int rows, const int16_t* b, int wb, int nk, int nj, int block,
                  int64_t scale, int64_t* out) {
    for (int j = 0; j < nj; ++j) {
        for (int k = 0; k < nk; ++k) {
            int64_t total = 0;
            for (int q0 = 0; q0 < rows; q0 += block) {
                const int q1 = std::min(rows, q0 + block);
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
    const __m128i t0 = _mm_add_epi32(_mm_unpacklo_epi32(s0, s1), _mm_unpackhi_epi32(s0, s1));
    const __m128i t1 = _mm_add_epi32(_mm_unpacklo_epi32(s2, s3), _mm_unpackhi_epi32(s2, s3));
    return _mm_add_epi32(_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1));
}

void store4(__m128i sums, int k, int nk, int64_t* total) {
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums);
    for (int t = 0; t < 4 && k + t < nk; ++t) total[t] += lanes[t];
}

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
                    for (int i = 0; i < wa; i += 8) {
                        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ar + i));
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

// Sum of the eight lanes of an accumulator.
__attribute__((target("avx2"))) inline int32_t lane_sum(__m256i v) {
    __m128i h = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    h = _mm_add_epi32(h, _mm_shuffle_epi32(h, 0x4E));
    h = _mm_add_epi32(h, _mm_shuffle_epi32(h, 0xB1));
    return _mm_cvtsi128_si32(h);
}

// Adds to s[jj][kk] the products of one row of B with the rows of A that its J placement rows
// use: placement row jj takes A row r - jj (on[jj] false where that row lies outside A). Each of
// the K shifted loads of B serves J rows of placements, each load of A K placements.
template <int J, int K, bool all_on>
__attribute__((target("avx2"), always_inline)) inline void tile_row_avx2(const int16_t* const* ar, const bool* on,
                                                                         const int16_t* br, int i, __m256i (&s)[J][K]) {
    __m256i vb[K];
#pragma GCC unroll 4
    for (int kk = 0; kk < K; ++kk) {
        vb[kk] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(br + i + kk));
        asm("" : "+x"(vb[kk]));  // held in a register, loaded once for all J rows
    }
#pragma GCC unroll 4
    for (int jj = 0; jj < J; ++jj) {
        if (!all_on && !on[jj]) continue;
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ar[jj] + i));
#pragma GCC unroll 4
        for (int kk = 0; kk < K; ++kk) s[jj][kk] = _mm256_add_epi32(s[jj][kk], _mm256_madd_epi16(va, vb[kk]));
    }
}

// Sums of the J x K placements j0 + jj, k + kk into total[jj][kk]. The rows of B are taken in
// order, in runs of at most `block`: over a run each placement adds consecutive rows of A.
template <int J, int K>
__attribute__((target("avx2"))) void tile_avx2(const int16_t* a, int wa, int rows, const int16_t* b, int wb, int j0,
                                               int k, int block, int64_t (&total)[J][K]) {
    const int last = rows + J - 2;  // B rows j0 .. j0 + last
    for (int r0 = 0; r0 <= last; r0 += block) {
        const int r1 = std::min(last, r0 + block - 1);
        __m256i s[J][K];
#pragma GCC unroll 4
        for (int jj = 0; jj < J; ++jj)
#pragma GCC unroll 4
            for (int kk = 0; kk < K; ++kk) s[jj][kk] = _mm256_setzero_si256();
        for (int r = r0; r <= r1; ++r) {
            const int16_t* ar[J];
            bool on[J];
            bool all_on = true;
            for (int jj = 0; jj < J; ++jj) {
                const int q = r - jj;
                on[jj] = q >= 0 && q < rows;
                all_on = all_on && on[jj];
                ar[jj] = a + static_cast<std::ptrdiff_t>(on[jj] ? q : 0) * wa;
            }
            const int16_t* br = b + static_cast<std::ptrdiff_t>(j0 + r) * wb + k;
            if (all_on) {
                for (int i = 0; i < wa; i += 16) tile_row_avx2<J, K, true>(ar, on, br, i, s);
            } else {
                for (int i = 0; i < wa; i += 16) tile_row_avx2<J, K, false>(ar, on, br, i, s);
            }
        }
        for (int jj = 0; jj < J; ++jj)
            for (int kk = 0; kk < K; ++kk) total[jj][kk] += lane_sum(s[jj][kk]);
    }
}

template <int J, int K>
__attribute__((target("avx2"))) void tile_out_avx2(const int16_t* a, int wa, int rows, const int16_t* b, int wb, int nk,
                                                   int j0, int k, int block, int64_t scale, int64_t* out) {
    int64_t total[J][K] = {};
    tile_avx2<J, K>(a, wa, rows, b, wb, j0, k, block, total);
    for (int jj = 0; jj < J; ++jj)
        for (int kk = 0; kk < K; ++kk) out[k + kk + static_cast<std::ptrdiff_t>(nk) * (j0 + jj)] += scale * total[jj][kk];
}

// Placements in tiles of 3 x 3 (3 rows of 3), smaller at the far edges; no placement beyond nk
// is computed.
template <int J>
__attribute__((target("avx2"))) void tile_rows_avx2(const int16_t* a, int wa, int rows, const int16_t* b, int wb, int nk,
                                                    int j0, int block, int64_t scale, int64_t* out) {
    int k = 0;
    for (; k + 3 <= nk; k += 3) tile_out_avx2<J, 3>(a, wa, rows, b, wb, nk, j0, k, block, scale, out);
    if (nk - k == 2) tile_out_avx2<J, 2>(a, wa, rows, b, wb, nk, j0, k, block, scale, out);
    if (nk - k == 1) tile_out_avx2<J, 1>(a, wa, rows, b, wb, nk, j0, k, block, scale, out);
}

__attribute__((target("avx2"))) void cross_avx2(const int16_t* a, int wa, int rows, const int16_t* b, int wb, int nk,
                                                 int nj, int block, int64_t scale, int64_t* out) {
    int j = 0;
    for (; j + 3 <= nj; j += 3) tile_rows_avx2<3>(a, wa, rows, b, wb, nk, j, block, scale, out);
    if (nj - j == 2) tile_rows_avx2<2>(a, wa, rows, b, wb, nk, j, block, scale, out);
    if (nj - j == 1) tile_rows_avx2<1>(a, wa, rows, b, wb, nk, j, block, scale, out);
}

// Lane-wise sum of the four 128-bit quarters of a 512-bit accumulator.
__attribute__((target("avx512f,avx512bw"))) inline __m128i halves(__m512i v) {
    const __m256i h = _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xFF, v, 0), _mm512_maskz_extracti64x4_epi64(0xFF, v, 1));
    return _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
}

__attribute__((target("avx512f,avx512bw"))) void cross_avx512(const int16_t* a, int wa, int rows, const int16_t* b,
                                                                int wb, int nk, int nj, int block, int64_t scale,
                                                                int64_t* out) {
    for (int j = 0; j < nj; ++j) {
        for (int k = 0; k < nk; k += 4) {
            int64_t total[4] = {0, 0, 0, 0};
            for (int q0 = 0; q0 < rows; q0 += block) {
                const int q1 = std::min(rows, q0 + block);
                __m512i s0 = _mm512_setzero_si512(), s1 = s0, s2 = s0, s3 = s0;
                for (int q = q0; q < q1; ++q) {
                    const int16_t* ar = a + static_cast<std::ptrdiff_t>(q) * wa;
                    const int16_t* br = b + static_cast<std::ptrdiff_t>(j + q) * wb + k;
                    for (int i = 0; i < wa; i += 32) {
                        const __m512i va = _mm512_loadu_si512(ar + i);
                        s0 = _mm512_add_epi32(s0, _mm512_madd_epi16(va, _mm512_loadu_si512(br + i)));
                        s1 = _mm512_add_epi32(s1, _mm512_madd_epi16(va, _mm512_loadu_si512(br + i + 1)));
                        s2 = _mm512_add_epi32(s2, _mm512_madd_epi16(va, _mm512_loadu_si512(br + i + 2)));
                        s3 = _mm512_add_epi32(s3, _mm512_madd_epi16(va, _mm512_loadu_si512(br + i + 3)));
                    }
                }
                store4(sum4(halves(s0), halves(s1), halves(s2), halves(s3)), k, nk, total);
            }
            for (int t = 0; t < 4 && k + t < nk; ++t) out[k + t + static_cast<std::ptrdiff_t>(nk) * j] += scale * total[t];
        }
    }
}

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
        const float mean = static_cast<float>(sb[k] / dn);
        const double error = sb[k] - dn * static_cast<double>(mean);
        const double squares = (vb[k] + error * error) / dn;
        const double root = std::sqrt(squares / dn);
        const float spread = static_cast<float>(root);
        const double sum = (cross[k] + sa_error * error) / dn;
        const float value = static_cast<float>(((sum / sa) / static_cast<double>(spread)) / dn);
        out[k] = spread != 0.0f ? value : 0.0f;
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
        const __m128d mean = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_div_pd(b, n)));
        const __m128d error = _mm_sub_pd(b, _mm_mul_pd(n, mean));
        const __m128d squares = _mm_div_pd(_mm_add_pd(_mm_loadu_pd(vb + k), _mm_mul_pd(error, error)), n);
        const __m128d root = _mm_sqrt_pd(_mm_div_pd(squares, n));
        const __m128 spread = _mm_cvtpd_ps(root);
        const __m128d sum = _mm_div_pd(_mm_add_pd(_mm_loadu_pd(cross + k), _mm_mul_pd(ea, error)), n);
        const __m128d value = _mm_div_pd(_mm_div_pd(_mm_div_pd(sum, sa), _mm_cvtps_pd(spread)), n);
        const __m128 kept = _mm_and_ps(_mm_cvtpd_ps(value), _mm_cmpneq_ps(spread, _mm_setzero_ps()));
        _mm_storel_pi(reinterpret_cast<__m64*>(out + k), kept);
        int near = _mm_movemask_ps(_mm_cmpneq_ps(_mm_cvtpd_ps(_mm_mul_pd(root, up)), _mm_cvtpd_ps(_mm_mul_pd(root, down)))) & 3;
        for (; near != 0; near &= near - 1) redo[count++] = k + __builtin_ctz(static_cast<unsigned>(near));
    }
    const int tail = finish_row_portable(nk - k, dn, sa_spread, sa_error, sb + k, vb + k, cross + k, out + k, redo + count);
    for (int i = count; i < count + tail; ++i) redo[i] += k;
    return count + tail;
}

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
        const __m128 kept = _mm_and_ps(_mm256_cvtpd_ps(value), _mm_cmp_ps(spread, _mm_setzero_ps(), _CMP_NEQ_UQ));
        _mm_storeu_ps(out + k, kept);
        int near = _mm_movemask_ps(_mm_cmp_ps(_mm256_cvtpd_ps(_mm256_mul_pd(root, up)),
                                              _mm256_cvtpd_ps(_mm256_mul_pd(root, down)), _CMP_NEQ_UQ));
        for (; near != 0; near &= near - 1) redo[count++] = k + __builtin_ctz(static_cast<unsigned>(near));
    }
    const int tail = finish_row_portable(nk - k, dn, sa_spread, sa_error, sb + k, vb + k, cross + k, out + k, redo + count);
    for (int i = count; i < count + tail; ++i) redo[i] += k;
    return count + tail;
}

#endif

}  // namespace

bool xcorr_kernel_available(xcorr_kernel k) {
#ifdef PIV_X86_KERNELS
    __builtin_cpu_init();
    return k != xcorr_kernel::avx2 || __builtin_cpu_supports("avx2");
#else
    return k == xcorr_kernel::fastest || k == xcorr_kernel::portable;
#endif
}

plane_kernels choose_kernels(xcorr_kernel k) {
    switch (k) {
#ifdef PIV_X86_KERNELS
        case xcorr_kernel::fastest:
            __builtin_cpu_init();
            if (__builtin_cpu_supports("avx512bw")) return {cross_avx512, finish_row_avx};
            if (__builtin_cpu_supports("avx2")) return {cross_avx2, finish_row_avx};
            return {cross_sse2, finish_row_sse2};
        case xcorr_kernel::avx2:
            return {cross_avx2, finish_row_avx};
        case xcorr_kernel::sse2:
            return {cross_sse2, finish_row_sse2};
#else
        case xcorr_kernel::fastest:
        case xcorr_kernel::avx2:
        case xcorr_kernel::sse2:
#endif
        case xcorr_kernel::portable:
            break;
    }
    return {cross_scalar, finish_row_portable};
}

