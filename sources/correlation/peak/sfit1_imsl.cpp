#include "sfit1_imsl.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "console.hpp"
#include "ludecp.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr int32_t fit_points = 25;

// Kernel phi(r^2) = r^2 ln(r^2); 0 for coincident points.
double phi(double r2) { return r2 == 0.0 ? 0.0 : r2 * std::log(r2); }

// Kernel matrix entry E(p, q), 1-based, symmetric, 0 on the diagonal.
double kernel(const spline_system& sys, int32_t p, int32_t q) {
    if (p == q) return 0.0;
    if (p < q) std::swap(p, q);
    return sys.e[static_cast<std::size_t>(p - 1) * static_cast<std::size_t>(p - 2) / 2 + static_cast<std::size_t>(q - 1)];
}

// Position of the packed element (i, j), j <= i, 1-based.
std::size_t packed(int32_t i, int32_t j) {
    return static_cast<std::size_t>(i) * static_cast<std::size_t>(i - 1) / 2 + static_cast<std::size_t>(j - 1);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Spline values already computed during one search: the levels revisit about a quarter of their
// points, and a value is the same however often it is computed.
class evaluation_memo {
public:
    evaluation_memo() { keys_.fill(empty); }
    // The value stored for (x, y), if any.
    bool find(float x, float y, float& value) const {
        const uint64_t k = key(x, y);
        for (std::size_t slot = first_slot(k); keys_[slot] != empty; slot = (slot + 1) & (slots - 1)) {
            if (keys_[slot] == k) {
                value = values_[slot];
                return true;
            }
        }
        return false;
    }
    void put(float x, float y, float value) {
        const uint64_t k = key(x, y);
        std::size_t slot = first_slot(k);
        while (keys_[slot] != empty && keys_[slot] != k) slot = (slot + 1) & (slots - 1);
        keys_[slot] = k;
        values_[slot] = value;
    }

private:
    static uint64_t key(float x, float y) {
        uint32_t bx, by;
        std::memcpy(&bx, &x, sizeof bx);
        std::memcpy(&by, &y, sizeof by);
        return (static_cast<uint64_t>(bx) << 32) | by;
    }
    static std::size_t first_slot(uint64_t k) { return static_cast<std::size_t>((k * 0x9E3779B97F4A7C15ULL) >> (64 - bits)); }
    static constexpr int bits = 9;
    static constexpr std::size_t slots = std::size_t{1} << bits;  // more than a search's points, at most 50 a level
    static constexpr uint64_t empty = ~uint64_t{0};               // two NaN coordinates: never a point
    std::array<uint64_t, slots> keys_;
    std::array<float, slots> values_;  // read only where a key is set
};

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
            const uint64_t b = std::bit_cast<uint64_t>(1.0 / (0.5 * (static_cast<double>(lo) + static_cast<double>(hi))));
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

bool cpu_has_avx2_fma() {
#if defined(__x86_64__)
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return yes;
#else
    return false;
#endif
}

float plain_term(float r2, double s) {
    if (r2 == 0.0f) return -0.0f;  // left out of the sum: adding -0 changes nothing
    const double d = static_cast<double>(r2);
    return static_cast<float>((s * d) * std::log(d));
}

#if defined(__x86_64__)

constexpr int32_t row_lanes = 8;
constexpr int32_t row_terms = 25;
constexpr int32_t row_capacity = row_terms * row_lanes + 2 * row_lanes;  // terms of one batch, with room

// The terms of eight lanes whose r^2 are all multiples of 1 / g.scale below 32, with their
// logarithms from the table; false, and nothing stored, otherwise.
__attribute__((target("avx2,fma"))) inline bool coarse_terms8(const float* r2, __m256d s_lo, __m256d s_hi, float* out,
                                                              const log_grid& g) {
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
__attribute__((target("avx2,fma"))) inline int terms8(const float* r2, __m256d s_lo, __m256d s_hi, float* out,
                                                      const term_table& tt) {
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

__attribute__((target("avx2,fma"))) void terms_avx2(const float* r2, const double* s, int32_t count, float* out) {
    const term_table& tt = term_tables();
    int32_t i = 0;
    for (; i + 8 <= count; i += 8)
        for (int redo = terms8<true>(r2 + i, _mm256_loadu_pd(s + i), _mm256_loadu_pd(s + i + 4), out + i, tt); redo != 0; redo &= redo - 1) {
            const int32_t j = i + __builtin_ctz(static_cast<unsigned>(redo));
            out[j] = plain_term(r2[j], s[j]);
        }
    for (; i < count; ++i) out[i] = plain_term(r2[i], s[i]);
}

// Values of the spline at (x[i], y[i]), i < k <= 8, n <= 25 terms: lanes are points, each lane
// sums its terms in index order as sp2 does.
__attribute__((target("avx2,fma"))) void row_values_avx2(const float* x, const float* y, int32_t k, const float* xdata,
                                                         const float* ydata, int32_t n, const double* s,
                                                         const double* t, float* value, const log_grid* table,
                                                         bool weights_in_range) {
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
    const bool in_range = weights_in_range && inside;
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
// the last element equal to the largest value, when that value is >= 0; im = 0 otherwise.
__attribute__((target("avx2,fma"))) void plane_maximum_avx2(int32_t nx, int32_t ny, const float* c, int32_t ldc,
                                                            int32_t& im, int32_t& jm) {
    auto row = [&](int32_t j) { return c + static_cast<std::size_t>(ldc) * static_cast<std::size_t>(j - 1); };
    __m256 top = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
    float most = -std::numeric_limits<float>::infinity();
    for (int32_t j = 1; j <= ny; ++j) {
        const float* cj = row(j);
        int32_t i = 0;
        for (; i + 8 <= nx; i += 8) top = _mm256_max_ps(_mm256_loadu_ps(cj + i), top);  // a NaN keeps top
        for (; i < nx; ++i)
            if (cj[i] > most) most = cj[i];
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, top);
    for (const float v : lanes)
        if (v > most) most = v;
    im = jm = 0;
    if (!(most >= 0.0f)) return;
    const __m256 target = _mm256_set1_ps(most);
    for (int32_t j = ny; j >= 1; --j) {
        const float* cj = row(j);
        int32_t last = -1, i = 0;
        for (; i + 8 <= nx; i += 8) {
            const int hit = _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(cj + i), target, _CMP_EQ_OQ));
            if (hit != 0) last = i + 31 - __builtin_clz(static_cast<unsigned>(hit));
        }
        for (; i < nx; ++i)
            if (cj[i] == most) last = i;
        if (last >= 0) {
            im = last + 1;
            jm = j;
            return;
        }
    }
}
#endif

}  // namespace

void sp1_system(const float* x, const float* y, int32_t n, double ro, spline_system& sys) {
    sys.n = n;
    sys.ro = ro;
    sys.x.assign(x, x + n);
    sys.y.assign(y, y + n);
    const std::vector<double>& px = sys.x;
    const std::vector<double>& py = sys.y;

    sys.e.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(n - 1) / 2, 0.0);
    for (int32_t p = 2; p <= n; ++p) {
        for (int32_t q = 1; q < p; ++q) {
            const double dx = px[p - 1] - px[q - 1];
            const double dy = py[p - 1] - py[q - 1];
            sys.e[static_cast<std::size_t>(p - 1) * static_cast<std::size_t>(p - 2) / 2 + static_cast<std::size_t>(q - 1)] =
                phi(dx * dx + dy * dy);
        }
    }

    const double x1 = px[0], y1 = py[0], x2 = px[1], y2 = py[1], x3 = px[2], y3 = py[2];
    sys.o = (x2 - x1) * (y3 - y1) - (x3 - x1) * (y2 - y1);
    sys.lambda1.assign(static_cast<std::size_t>(n) + 1, 0.0);
    sys.lambda2.assign(static_cast<std::size_t>(n) + 1, 0.0);
    sys.lambda3.assign(static_cast<std::size_t>(n) + 1, 0.0);
    for (int32_t k = 4; k <= n; ++k) {
        const double xk = px[k - 1], yk = py[k - 1];
        const double l2 = ((xk - x1) * (y3 - y1) - (x3 - x1) * (yk - y1)) / sys.o;
        const double l3 = ((x2 - x1) * (yk - y1) - (xk - x1) * (y2 - y1)) / sys.o;
        sys.lambda1[k] = 1.0 - l2 - l3;
        sys.lambda2[k] = l2;
        sys.lambda3[k] = l3;
    }

    // Reduced matrix M(j, k) = q_j^T (E + ro I) q_k, j, k = 4..n, where q_k has 1 at k and
    // -lambda1, -lambda2, -lambda3 at 1, 2, 3.
    const int32_t m = n - 3;
    std::vector<double> reduced(static_cast<std::size_t>(m) * static_cast<std::size_t>(m + 1) / 2, 0.0);
    for (int32_t j = 4; j <= n; ++j) {
        const int32_t where_j[4] = {1, 2, 3, j};
        const double q_j[4] = {-sys.lambda1[j], -sys.lambda2[j], -sys.lambda3[j], 1.0};
        for (int32_t k = 4; k <= j; ++k) {
            const int32_t where_k[4] = {1, 2, 3, k};
            const double q_k[4] = {-sys.lambda1[k], -sys.lambda2[k], -sys.lambda3[k], 1.0};
            double qeq = 0.0;
            for (int a = 0; a < 4; ++a) {
                double row = 0.0;
                for (int b = 0; b < 4; ++b) row += q_k[b] * kernel(sys, where_j[a], where_k[b]);
                qeq += q_j[a] * row;
            }
            double qq = sys.lambda1[j] * sys.lambda1[k] + sys.lambda2[j] * sys.lambda2[k] +
                        sys.lambda3[j] * sys.lambda3[k];
            if (j == k) qq = qq + 1.0;
            reduced[packed(j - 3, k - 3)] = ro * qq + qeq;
        }
    }
    sys.factor.assign(reduced.size(), 0.0);
    ludecp(reduced.data(), sys.factor.data(), m, sys.ier);
}

void sp1_weights(const spline_system& sys, const float* z, double* s, double* t) {
    const int32_t n = sys.n;
    const int32_t m = n - 3;
    const double z1 = z[0], z2 = z[1], z3 = z[2];
    std::vector<double> a(static_cast<std::size_t>(m));
    for (int32_t j = 4; j <= n; ++j) {
        a[static_cast<std::size_t>(j - 4)] =
            static_cast<double>(z[j - 1]) - sys.lambda1[j] * z1 - sys.lambda2[j] * z2 - sys.lambda3[j] * z3;
    }
    luelmp(sys.factor.data(), a.data(), m, a.data());

    double sum1 = 0.0, sum2 = 0.0, sum3 = 0.0;
    for (int32_t k = 4; k <= n; ++k) {
        const double ak = a[static_cast<std::size_t>(k - 4)];
        s[k - 1] = ak;
        sum1 += ak * sys.lambda1[k];
        sum2 += ak * sys.lambda2[k];
        sum3 += ak * sys.lambda3[k];
    }
    s[0] = -sum1;
    s[1] = -sum2;
    s[2] = -sum3;

    // Affine part through the residuals at the first three points.
    double rho[3];
    for (int32_t p = 1; p <= 3; ++p) {
        double sum = 0.0;
        for (int32_t q = 1; q <= n; ++q) {
            if (q != p) sum += s[q - 1] * kernel(sys, p, q);
        }
        rho[p - 1] = static_cast<double>(z[p - 1]) - (sys.ro * s[p - 1] + sum);
    }
    const double x1 = sys.x[0], y1 = sys.y[0], x2 = sys.x[1], y2 = sys.y[1], x3 = sys.x[2], y3 = sys.y[2];
    t[0] = ((y3 - y1) * (rho[1] - rho[0]) - (y2 - y1) * (rho[2] - rho[0])) / sys.o;
    t[1] = ((x2 - x1) * (rho[2] - rho[0]) - (x3 - x1) * (rho[1] - rho[0])) / sys.o;
    t[2] = rho[0] - t[0] * x1 - t[1] * y1;
}

void sp1(const float* z, const float* x, const float* y, int32_t n, double ro, double* s, double* t, int32_t& ier) {
    spline_system sys;
    sp1_system(x, y, n, ro, sys);
    ier = sys.ier;
    if (ier == 0) sp1_weights(sys, z, s, t);
}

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
#if defined(__x86_64__)
    if (cpu_has_avx2_fma()) {
        terms_avx2(r2, s, count, out);
        return;
    }
#endif
    for (int32_t i = 0; i < count; ++i) out[i] = plain_term(r2[i], s[i]);
}

namespace {

// Whether every weight is 0 or of magnitude in [2^-60, 2^60].
bool weights_in_range(const double* s, int32_t n) {
    bool in_range = true;
    for (int32_t m = 0; m < n; ++m) {
        const double w = std::fabs(s[m]);
        in_range &= w == 0.0 || (w >= 0x1p-60 && w <= 0x1p60);
    }
    return in_range;
}

// sp2_points, told whether the weights are in that range.
void values_at(const float* x, const float* y, int32_t k, const float* xdata, const float* ydata, int32_t n,
               const double* s, const double* t, float* value, int32_t grid, bool in_range) {
#if defined(__x86_64__)
    if (n <= row_terms && cpu_has_avx2_fma()) {
        for (int32_t i = 0; i < k; i += row_lanes)
            row_values_avx2(x + i, y + i, k - i < row_lanes ? k - i : row_lanes, xdata, ydata, n, s, t, value + i,
                            grid > 0 ? grid_logs(grid) : nullptr,
                            in_range);
        return;
    }
#endif
    (void)grid;
    (void)in_range;
    for (int32_t i = 0; i < k; ++i) value[i] = sp2(x[i], y[i], xdata, ydata, n, s, t);
}

}  // namespace

void sp2_points(const float* x, const float* y, int32_t k, const float* xdata, const float* ydata, int32_t n,
                const double* s, const double* t, float* value, bool coarse) {
    values_at(x, y, k, xdata, ydata, n, s, t, value, coarse ? 4096 : 0, weights_in_range(s, n));
}

void exchg(float* a, float* b, float* c, const int32_t* loc1, const int32_t* loc2, int32_t k) {
    for (int32_t i = 0; i < k; ++i) {
        const int32_t p = loc1[i] - 1, q = loc2[i] - 1;
        std::swap(a[p], a[q]);
        std::swap(b[p], b[q]);
        std::swap(c[p], c[q]);
    }
}

void sfit1_imsl(peakopt& fit, int32_t nx, int32_t ny, const float* c, int32_t ldc, float& ur, float& vr,
                float& corrval, float roi, int32_t& ierr) {
    fit.xdata.fill(0.0f);
    fit.ydata.fill(0.0f);
    fit.s.fill(0.0);
    fit.t.fill(0.0);
    fit.nxy = fit_points;

    auto at = [&](int32_t i, int32_t j) {
        return c[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(ldc) * static_cast<std::size_t>(j - 1)];
    };

    // Integer maximum; ties go to the element visited last.
    corrval = 0.0f;
    int32_t im = 0, jm = 0;
#if defined(__x86_64__)
    if (cpu_has_avx2_fma()) {
        plane_maximum_avx2(nx, ny, c, ldc, im, jm);
    } else
#endif
    {
        for (int32_t j = 1; j <= ny; ++j) {
            for (int32_t i = 1; i <= nx; ++i) {
                if (at(i, j) >= corrval) {
                    corrval = at(i, j);
                    im = i;
                    jm = j;
                }
            }
        }
    }
    if (im == 0) {
        ur = vr = corrval = 0.0f;
        ierr = 1;
        console::line() << "instable found at" << ur << vr;
        return;
    }

    // The 5 x 5 values around it, 0 outside the plane.
    float z[fit_points];
    for (int32_t r = 1; r <= 5; ++r) {
        for (int32_t l = 1; l <= 5; ++l) {
            const int32_t k = 5 * (r - 1) + l - 1;
            const int32_t i = im - 3 + l, j = jm - 3 + r;
            fit.xdata[k] = static_cast<float>(l);
            fit.ydata[k] = static_cast<float>(r);
            z[k] = (i >= 1 && i <= nx && j >= 1 && j <= ny) ? at(i, j) : 0.0f;
        }
    }
    const int32_t loc1[3] = {1, 2, 3};
    const int32_t loc2[3] = {1, 5, 21};
    exchg(fit.xdata.data(), fit.ydata.data(), z, loc1, loc2, 3);

    const double ro = static_cast<double>(roi);
    if (!fit.system_ready || !same_bits(fit.system.ro, ro)) {
        sp1_system(fit.xdata.data(), fit.ydata.data(), fit_points, ro, fit.system);
        fit.system_ready = true;
    } else if (fit.system.ier != 0) {
        console::line() << "error in ludecp";
    }
    if (fit.system.ier != 0) {
        ur = vr = corrval = 0.0f;
        ierr = 1;
        return;
    }
    sp1_weights(fit.system, z, fit.s.data(), fit.t.data());

    // Refinement: eight levels of 5 x 5 points, steps 1/4 .. 1/512, compared row by row in order;
    // each row is centred on the best point so far. A value does not depend on when it is
    // computed: the points of a level are evaluated together ahead of its rows, centred as the
    // level starts (most rows keep that centre), and a row whose centre moved evaluates the
    // points it still lacks.
    evaluation_memo memo;
    constexpr int32_t batch = 8, ahead = 40;
    float xs[batch], values[batch], fresh_x[ahead], fresh_y[ahead], fresh_values[ahead];
    bool known[batch];
    float u = 3.0f, v = 3.0f, best = 0.0f, xc = 3.0f, h = 2.0f;
    const bool in_range = weights_in_range(fit.s.data(), fit_points);
    auto evaluate = [&](int32_t count, int32_t lattice) {
        values_at(fresh_x, fresh_y, count, fit.xdata.data(), fit.ydata.data(), fit_points, fit.s.data(), fit.t.data(),
                  fresh_values, lattice, in_range);
        for (int32_t i = 0; i < count; ++i) memo.put(fresh_x[i], fresh_y[i], fresh_values[i]);
    };
    // The level's values by row and column, as evaluated ahead (complete unless a row or a column
    // went past the grid): rows that keep the level's centre read them from here.
    constexpr int32_t grid_size = 8;
    float grid[grid_size][grid_size];
    float* slot[ahead];
    for (int level = 0; level < 8; ++level) {
        h = 2.0f * h;
        const float step = 1.0f / h;
        const float half = 2.0f / h;
        const float yc = v;
        const float xc0 = xc;
        const int32_t lattice = level < 3 ? 256 : level < 5 ? 4096 : 0;  // r^2 multiples of 1 / lattice
        bool complete = true;
        int32_t fresh = 0;
        auto evaluate_ahead = [&] {
            evaluate(fresh, lattice);
            for (int32_t i = 0; i < fresh; ++i)
                if (slot[i] != nullptr) *slot[i] = fresh_values[i];
            fresh = 0;
        };
        int32_t r = 0;
        for (float y = yc - half; y <= yc + half; y += step, ++r) {
            const float x_end = xc + half;
            int32_t c = 0;
            for (float x = xc - half; x <= x_end; x += step, ++c) {
                float* at = r < grid_size && c < grid_size ? &grid[r][c] : nullptr;
                if (at == nullptr) complete = false;
                float value = 0.0f;
                if (memo.find(x, y, value)) {
                    if (at != nullptr) *at = value;
                    continue;
                }
                fresh_x[fresh] = x;
                fresh_y[fresh] = y;
                slot[fresh] = at;
                if (++fresh == ahead) evaluate_ahead();
            }
        }
        if (fresh > 0) evaluate_ahead();
        r = 0;
        for (float y = yc - half; y <= yc + half; y += step, ++r) {
            const float x_end = xc + half;
            float x = xc - half;
            if (complete && same_bits(static_cast<double>(xc), static_cast<double>(xc0))) {
                for (int32_t c = 0; x <= x_end; x += step, ++c) {
                    if (grid[r][c] >= best) {
                        u = x;
                        v = y;
                        best = grid[r][c];
                    }
                }
                xc = u;
                continue;
            }
            while (x <= x_end) {
                int32_t count = 0;
                fresh = 0;
                for (; count < batch && x <= x_end; ++count, x += step) {
                    xs[count] = x;
                    known[count] = memo.find(x, y, values[count]);
                    if (!known[count]) {
                        fresh_x[fresh] = x;
                        fresh_y[fresh] = y;
                        ++fresh;
                    }
                }
                if (fresh > 0) {
                    evaluate(fresh, lattice);
                    for (int32_t i = 0, f = 0; i < count; ++i)
                        if (!known[i]) values[i] = fresh_values[f++];
                }
                for (int32_t i = 0; i < count; ++i) {
                    if (values[i] >= best) {
                        u = xs[i];
                        v = y;
                        best = values[i];
                    }
                }
            }
            xc = u;
        }
    }

    ur = u + static_cast<float>(im - 3);
    vr = v + static_cast<float>(jm - 3);
    corrval = best;
    if (ur >= 1.0f && ur <= static_cast<float>(nx) && vr >= 1.0f && vr <= static_cast<float>(ny)) {
        ierr = 0;
    } else {
        ierr = 1;
        console::line() << "instable found at" << ur << vr;
    }
}
