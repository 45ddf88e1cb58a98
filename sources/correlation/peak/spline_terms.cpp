#include "spline_terms.hpp"

#include <bit>
#include <cmath>
#include <vector>

#include "simd.hpp"

namespace qel1 {

namespace {

// ---- Terms of the spline: float((s d) * std::log(d)), d = r^2, without std::log where that is safe ----
//
// For d = 2^k z, z in [0.75, 1.5): ln d = k ln2 - ln c + ln(1 + r) with r = z c - 1, exact, where c
// is the reciprocal of the centre of z's cell (256 cells), rounded to 29 bits, and c = 1 in the two
// cells next to 1, so |r| <= 2^-8 (2^-9 where c is not 1). Taken in plain double (-ln c as std::log
// gives it, the series to r^5, each step rounded once), this L' lies within 2^-42.5 |ln d| of ln d
// (the series' rest at most r^5 / 6 relative, near d = 1), and std::log's L within 0.52 ulp:
// |L' - L| < 2^-42 |L'|. So p' = (s d) L' lies within 2^-41 |p'|, 4096 units in its last place, of
// the double p = (s d) L whose float is the term: unless p' lies within `window` units of the middle
// between two floats, both round to the same float. Lanes that lie that near, whose p' lies outside
// the normal floats (but for 0, which is exact), or whose d lies outside [2^-18, 64) (the search's
// r^2 but 0) take std::log.

constexpr uint32_t bits_075 = 0x3F400000u;  // 0.75f
constexpr int64_t window = 32768;           // 2^-14 of the lanes
constexpr int term_cells = 256;

struct term_cell {
    double invc;  // c
    double t;     // -ln c
};

struct term_table {
    alignas(64) term_cell cell[term_cells];
    double ln2_hi = 0, ln2_lo = 0;  // ln 2 = ln2_hi + ln2_lo, ln2_hi a multiple of 2^-43 (k ln2_hi is exact)
};

term_table make_term_table() {
    term_table t{};
    for (int i = 0; i < term_cells; ++i) {
        double c = 1.0;
        if (i != 127 && i != 128) {  // the cells [1 - 2^-9, 1) and [1, 1 + 2^-8)
            const float lo = std::bit_cast<float>(bits_075 + (static_cast<uint32_t>(i) << 15));
            const float hi = std::bit_cast<float>(bits_075 + (static_cast<uint32_t>(i + 1) << 15));
            const uint64_t b =
                std::bit_cast<uint64_t>(1.0 / (0.5 * (static_cast<double>(lo) + static_cast<double>(hi))));
            c = std::bit_cast<double>((b + (uint64_t{1} << 23)) & ~((uint64_t{1} << 24) - 1));
        }
        t.cell[i] = {c, c == 1.0 ? 0.0 : -std::log(c)};
    }
    const double ln2 = 0x1.62e42fefa39efp-1, ln2_rest = 0x1.abc9e3b39803fp-56;  // ln 2 = ln2 + ln2_rest
    t.ln2_hi = std::nearbyint(ln2 * 0x1p43) * 0x1p-43;
    t.ln2_lo = (ln2 - t.ln2_hi) + ln2_rest;
    return t;
}

const term_table& term_tables() {
    static const term_table t = make_term_table();
    return t;
}

// Tables of std::log(n / scale) for the r^2 below 32 of the first search levels, whose coordinates
// lie on a grid of 1 / sqrt(scale): the first three levels on 1/16 (64 kB), the first five on
// 1/64 (1 MB).
struct log_grid {
    const double* logs;
    float scale;
    int32_t size;  // 32 scale, a power of 2
};

std::vector<double> logs_on_grid(int32_t scale) {
    std::vector<double> v(static_cast<std::size_t>(32 * scale));
    for (std::size_t n = 0; n < v.size(); ++n) v[n] = std::log(static_cast<double>(n) / scale);
    return v;
}

const log_grid* grid_logs(int32_t scale) {
    static const std::vector<double> fine = logs_on_grid(4096), coarse = logs_on_grid(256);
    static const log_grid grids[2] = {{coarse.data(), 256.0f, 32 * 256}, {fine.data(), 4096.0f, 32 * 4096}};
    return &grids[scale == 256 ? 0 : 1];
}

float plain_term(float r2, double s) {
    if (r2 == 0.0f) return -0.0f;  // left out of the sum: adding -0 changes nothing
    const double d = static_cast<double>(r2);
    return static_cast<float>((s * d) * std::log(d));
}

#ifdef PIV_SIMD_X86

constexpr int32_t row_lanes = 8;
constexpr int32_t row_terms = 25;
constexpr int32_t row_capacity = row_terms * row_lanes + 2 * row_lanes;  // terms of one batch, with room

// The terms of eight lanes whose r^2 are all multiples of 1 / g.scale below 32, with their
// logarithms from the table; false, and nothing stored, otherwise.
PIV_TARGET_AVX2 inline bool coarse_terms8(const float* r2, __m256d s_lo, __m256d s_hi, float* out, const log_grid& g) {
    const double* coarse = g.logs;
    const __m256 f = _mm256_loadu_ps(r2);
    const __m256 scaled = _mm256_mul_ps(f, _mm256_set1_ps(g.scale));
    const __m256i n = _mm256_cvttps_epi32(scaled);
    // Every lane an integer (NaN converts to -2^31) in 0 .. size - 1.
    if (_mm256_movemask_ps(_mm256_cmp_ps(_mm256_cvtepi32_ps(n), scaled, _CMP_EQ_OQ)) != 0xFF ||
        !_mm256_testz_si256(n, _mm256_set1_epi32(~(g.size - 1))))
        return false;
    // Plain loads: faster than gathers on some processors, never slower by much.
    alignas(32) int32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), n);
    const __m256d lo = _mm256_mul_pd(_mm256_mul_pd(s_lo, _mm256_cvtps_pd(_mm256_castps256_ps128(f))),
                                     _mm256_set_pd(coarse[at[3]], coarse[at[2]], coarse[at[1]], coarse[at[0]]));
    const __m256d hi = _mm256_mul_pd(_mm256_mul_pd(s_hi, _mm256_cvtps_pd(_mm256_extractf128_ps(f, 1))),
                                     _mm256_set_pd(coarse[at[7]], coarse[at[6]], coarse[at[5]], coarse[at[4]]));
    const __m256 zero = _mm256_cmp_ps(f, _mm256_setzero_ps(), _CMP_EQ_OQ);
    _mm256_storeu_ps(out, _mm256_blendv_ps(_mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo)),
                                           _mm256_set1_ps(-0.0f), zero));
    return true;
}

// Terms of the eight lanes r2[0..8) with weights s_lo, s_hi into out; returns the lanes to take with
// std::log. Unless `checked`, every r2 is 0 or in [2^-18, 64) and every weight 0 or of magnitude in
// [2^-60, 2^60], so that each p' is 0 or a normal float.
template <bool checked>
PIV_TARGET_AVX2 inline int terms8(const float* r2, __m256d s_lo, __m256d s_hi, float* out, const term_table& tt) {
    const __m256 f = _mm256_loadu_ps(r2);
    const __m256 zero = _mm256_cmp_ps(f, _mm256_setzero_ps(), _CMP_EQ_OQ);
    const __m256i bits = _mm256_castps_si256(f);
    const __m256i tmp = _mm256_sub_epi32(bits, _mm256_set1_epi32(static_cast<int32_t>(bits_075)));
    const __m256i k = _mm256_srai_epi32(tmp, 23);
    const __m256 z = _mm256_castsi256_ps(
        _mm256_sub_epi32(bits, _mm256_and_si256(tmp, _mm256_set1_epi32(static_cast<int32_t>(0xFF800000u)))));
    alignas(32) int32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at),
                       _mm256_and_si256(_mm256_srli_epi32(tmp, 15), _mm256_set1_epi32(term_cells - 1)));
    int redo = 0;
    if constexpr (checked) {
        const __m256i outside =
            _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(0x36800000), bits),  // below 2^-18, or negative
                            _mm256_cmpgt_epi32(bits, _mm256_set1_epi32(0x427FFFFF)));  // 64 and above, inf, NaN
        redo = _mm256_movemask_ps(_mm256_andnot_ps(zero, _mm256_castsi256_ps(outside)));
    }
    __m128 half[2];
    for (int h = 0; h < 2; ++h) {
        const int32_t* a = at + 4 * h;
        const __m256d c02 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(&tt.cell[a[0]].invc)),
                                                 _mm_load_pd(&tt.cell[a[2]].invc), 1);
        const __m256d c13 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(&tt.cell[a[1]].invc)),
                                                 _mm_load_pd(&tt.cell[a[3]].invc), 1);
        const __m256d invc = _mm256_unpacklo_pd(c02, c13);
        const __m256d t = _mm256_unpackhi_pd(c02, c13);
        const __m128 z4 = h == 0 ? _mm256_castps256_ps128(z) : _mm256_extractf128_ps(z, 1);
        const __m128 f4 = h == 0 ? _mm256_castps256_ps128(f) : _mm256_extractf128_ps(f, 1);
        const __m256d kd = _mm256_cvtepi32_pd(h == 0 ? _mm256_castsi256_si128(k) : _mm256_extracti128_si256(k, 1));
        const __m256d r = _mm256_fmadd_pd(_mm256_cvtps_pd(z4), invc, _mm256_set1_pd(-1.0));
        const __m256d a0 = _mm256_fmadd_pd(kd, _mm256_set1_pd(tt.ln2_hi), t);
        const __m256d rr = _mm256_mul_pd(r, r);
        const __m256d p01 = _mm256_fmadd_pd(r, _mm256_set1_pd(1.0 / 3.0), _mm256_set1_pd(-0.5));
        const __m256d p23 = _mm256_fmadd_pd(r, _mm256_set1_pd(0.2), _mm256_set1_pd(-0.25));
        const __m256d poly = _mm256_fmadd_pd(rr, p23, p01);
        const __m256d b = _mm256_fmadd_pd(rr, poly, r);
        const __m256d l = _mm256_add_pd(a0, _mm256_fmadd_pd(kd, _mm256_set1_pd(tt.ln2_lo), b));
        const __m256d p = _mm256_mul_pd(_mm256_mul_pd(h == 0 ? s_lo : s_hi, _mm256_cvtps_pd(f4)), l);
        const __m256i pb = _mm256_castpd_si256(p);
        const __m256i frac = _mm256_and_si256(_mm256_sub_epi64(pb, _mm256_set1_epi64x((1 << 28) - window)),
                                              _mm256_set1_epi64x((1 << 29) - 1));
        __m256i doubt = _mm256_cmpgt_epi64(_mm256_set1_epi64x(2 * window), frac);
        if constexpr (checked) {
            const __m256i mag = _mm256_and_si256(pb, _mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
            const __m256i tiny = _mm256_andnot_si256(_mm256_cmpeq_epi64(mag, _mm256_setzero_si256()),
                                                     _mm256_cmpgt_epi64(_mm256_set1_epi64x(0x3810000000000000LL), mag));
            // 2^127 and above, NaN
            const __m256i big = _mm256_cmpgt_epi64(mag, _mm256_set1_epi64x(0x47DFFFFFFFFFFFFFLL));
            doubt = _mm256_or_si256(doubt, _mm256_or_si256(tiny, big));
        }
        redo |= _mm256_movemask_pd(_mm256_castsi256_pd(doubt)) << (4 * h);
        half[h] = _mm256_cvtpd_ps(p);
    }
    _mm256_storeu_ps(out, _mm256_blendv_ps(_mm256_set_m128(half[1], half[0]), _mm256_set1_ps(-0.0f), zero));
    return redo & ~_mm256_movemask_ps(zero);
}

PIV_TARGET_AVX2 void terms_avx2(const float* r2, const double* s, int32_t count, float* out) {
    const term_table& tt = term_tables();
    int32_t i = 0;
    for (; i + 8 <= count; i += 8)
        for (int redo = terms8<true>(r2 + i, _mm256_loadu_pd(s + i), _mm256_loadu_pd(s + i + 4), out + i, tt);
             redo != 0; redo &= redo - 1) {
            const int32_t j = i + __builtin_ctz(static_cast<unsigned>(redo));
            out[j] = plain_term(r2[j], s[j]);
        }
    for (; i < count; ++i) out[i] = plain_term(r2[i], s[i]);
}

// Values of the spline at (x[i], y[i]), i < k <= 8, n <= 25 terms: lanes are points, each lane
// sums its terms in index order as sp2 does. fixed_n: n known when compiled (the fit's 25), or 0.
template <int32_t fixed_n>
PIV_TARGET_AVX2 inline void row_values_avx2(const float* x, const float* y, int32_t k, const float* xdata,
                                            const float* ydata, int32_t n_given, const double* s, const double* t,
                                            float* value, const log_grid* table, bool weights_ok) {
    const int32_t n = fixed_n > 0 ? fixed_n : n_given;
    const term_table& tt = term_tables();
    __m256 xv, yv;
    if (k == row_lanes) {
        xv = _mm256_loadu_ps(x);
        yv = _mm256_loadu_ps(y);
    } else {  // the last point repeated
        alignas(32) float xs[row_lanes], ys[row_lanes];
        for (int32_t i = 0; i < row_lanes; ++i) {
            xs[i] = x[i < k ? i : k - 1];
            ys[i] = y[i < k ? i : k - 1];
        }
        xv = _mm256_load_ps(xs);
        yv = _mm256_load_ps(ys);
    }

    // r^2 of term m for the k points at m k .. m k + k: each store's tail is overwritten by the
    // next. With eight points a vector holds one term; with fewer, the weights of each lane are
    // kept as well.
    const bool full = k == row_lanes;
    alignas(32) float r2[row_capacity];
    alignas(32) double weight[row_capacity];
    alignas(32) float terms[row_capacity];
    // The bits of every r^2 minus 1 and of every r^2, unsigned: their least and largest.
    __m256i least = _mm256_set1_epi32(-1), largest = _mm256_setzero_si256();
    for (int32_t m = 0; m < n; ++m) {
        const __m256 dx = _mm256_sub_ps(xv, _mm256_set1_ps(xdata[m]));
        const __m256 dy = _mm256_sub_ps(yv, _mm256_set1_ps(ydata[m]));
        const __m256 d2 = _mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy));
        _mm256_storeu_ps(r2 + m * k, d2);
        const __m256i b = _mm256_castps_si256(d2);
        least = _mm256_min_epu32(least, _mm256_sub_epi32(b, _mm256_set1_epi32(1)));  // 0 is left out
        largest = _mm256_max_epu32(largest, b);  // negative values and NaN count as large
        if (!full) {
            const __m256d sm = _mm256_set1_pd(s[m]);
            _mm256_storeu_pd(weight + m * k, sm);
            _mm256_storeu_pd(weight + m * k + 4, sm);
        }
    }
    const int32_t total = n * k;
    const int32_t rounded = (total + 7) & ~7;
    for (int32_t j = total; j < rounded; ++j) {
        r2[j] = 1.0f;
        weight[j] = 0.0;
    }
    // Every r^2 0 or in [2^-18, 64) (their bits 0 or in [0x36800000, 0x42800000)).
    alignas(32) uint32_t low_bits[8], high_bits[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(low_bits), least);
    _mm256_store_si256(reinterpret_cast<__m256i*>(high_bits), largest);
    bool inside = true;
    for (int i = 0; i < 8; ++i) inside &= low_bits[i] >= 0x367FFFFFu && high_bits[i] < 0x42800000u;
    const bool in_range = weights_ok && inside;
    for (int32_t j = 0; j < rounded; j += 8) {
        const __m256d w_lo = full ? _mm256_set1_pd(s[j / row_lanes]) : _mm256_load_pd(weight + j);
        const __m256d w_hi = full ? w_lo : _mm256_load_pd(weight + j + 4);
        if (table != nullptr && coarse_terms8(r2 + j, w_lo, w_hi, terms + j, *table)) continue;
        int redo = in_range ? terms8<false>(r2 + j, w_lo, w_hi, terms + j, tt)
                            : terms8<true>(r2 + j, w_lo, w_hi, terms + j, tt);
        for (; redo != 0; redo &= redo - 1) {
            const int32_t i = j + __builtin_ctz(static_cast<unsigned>(redo));
            terms[i] = plain_term(r2[i], full ? s[j / row_lanes] : weight[i]);
        }
    }
    for (int32_t j = rounded; j < rounded + row_lanes; ++j) terms[j] = -0.0f;

    __m256 sum = _mm256_setzero_ps();
    for (int32_t m = 0; m < n; ++m) sum = _mm256_add_ps(sum, _mm256_loadu_ps(terms + m * k));
    const __m256d t0 = _mm256_set1_pd(t[0]);
    const __m256d t1 = _mm256_set1_pd(t[1]);
    const __m256d t2 = _mm256_set1_pd(t[2]);
    const __m256d lo = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(t0, _mm256_cvtps_pd(_mm256_castps256_ps128(xv))),
                                                   _mm256_mul_pd(t1, _mm256_cvtps_pd(_mm256_castps256_ps128(yv)))),
                                     t2);
    const __m256d hi = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(t0, _mm256_cvtps_pd(_mm256_extractf128_ps(xv, 1))),
                                                   _mm256_mul_pd(t1, _mm256_cvtps_pd(_mm256_extractf128_ps(yv, 1)))),
                                     t2);
    sum = _mm256_add_ps(sum, _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo)));
    if (k == row_lanes) {
        _mm256_storeu_ps(value, sum);
        return;
    }
    alignas(32) float result[row_lanes];
    _mm256_store_ps(result, sum);
    for (int32_t i = 0; i < k; ++i) value[i] = result[i];
}
// The integer maximum as the plain scan finds it (c >= the best so far, from 0, j outer, i inner):

#endif

}  // namespace

float sp2(float x, float y, const float* xdata, const float* ydata, int32_t n, const double* s, const double* t) {
    float value = 0.0f;
    for (int32_t m = 0; m < n; ++m) {
        const float dx = x - xdata[m];
        const float dy = y - ydata[m];
        const float r2 = dx * dx + dy * dy;
        if (r2 != 0.0f) {
            const double d = static_cast<double>(r2);
            value += static_cast<float>((s[m] * d) * std::log(d));
        }
    }
    value += static_cast<float>(t[0] * static_cast<double>(x) + t[1] * static_cast<double>(y) + t[2]);
    return value;
}

void spline_terms(const float* r2, const double* s, int32_t count, float* out) {
#ifdef PIV_SIMD_X86
    if (simd_uses(simd_form::avx2)) {
        terms_avx2(r2, s, count, out);
        return;
    }
#endif
    for (int32_t i = 0; i < count; ++i) out[i] = plain_term(r2[i], s[i]);
}

bool weights_in_range(const double* s, int32_t n) {
    bool in_range = true;
    for (int32_t m = 0; m < n; ++m) {
        const double w = std::fabs(s[m]);
        in_range &= w == 0.0 || (w >= 0x1p-60 && w <= 0x1p60);
    }
    return in_range;
}

void spline_values(const float* x, const float* y, int32_t k, const float* xdata, const float* ydata, int32_t n,
                   const double* s, const double* t, float* value, int32_t lattice, bool weights_ok) {
#ifdef PIV_SIMD_X86
    if (n <= row_terms && simd_uses(simd_form::avx2)) {
        const log_grid* table = lattice > 0 ? grid_logs(lattice) : nullptr;
        auto rows = [&](auto row_values) {
            for (int32_t i = 0; i < k; i += row_lanes)
                row_values(x + i, y + i, k - i < row_lanes ? k - i : row_lanes, xdata, ydata, n, s, t, value + i, table,
                           weights_ok);
        };
        if (n == row_terms)
            rows(row_values_avx2<row_terms>);
        else
            rows(row_values_avx2<0>);
        return;
    }
#endif
    (void)lattice;
    (void)weights_ok;
    for (int32_t i = 0; i < k; ++i) value[i] = sp2(x[i], y[i], xdata, ydata, n, s, t);
}

void sp2_points(const float* x, const float* y, int32_t k, const float* xdata, const float* ydata, int32_t n,
                const double* s, const double* t, float* value, bool coarse) {
    spline_values(x, y, k, xdata, ydata, n, s, t, value, coarse ? 4096 : 0, weights_in_range(s, n));
}

}  // namespace qel1
