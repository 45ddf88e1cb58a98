#include "sfit1_imsl.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <limits>
#include <utility>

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
    // Only the strict lower triangle is stored, row after row, so the diagonal has to return
    // before the index is formed. Element (4, 2) lies at 3*2/2 + 1 = 4.
    if (p == q) return 0.0;
    if (p < q) std::swap(p, q);
    return sys.e[static_cast<std::size_t>(p - 1) * static_cast<std::size_t>(p - 2) / 2 + static_cast<std::size_t>(q - 1)];
}

// Position of the packed element (i, j), j <= i, 1-based.
std::size_t packed(int32_t i, int32_t j) {
    // Unlike the kernel storage, this layout includes the diagonal: (3, 2) lies at 3*2/2 + 1 = 4
    // and (3, 3) at 5.
    return static_cast<std::size_t>(i) * static_cast<std::size_t>(i - 1) / 2 + static_cast<std::size_t>(j - 1);
}

// Comparing bits rather than values lets a NaN match itself, so such a coefficient does not force
// a new factorisation on each call; 0.0 and -0.0 count as different.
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
    std::array<float, slots> values_{};
};

// ---- Natural logarithm of floats, returning the same double as std::log ----
//
// For d = 2^k z, z in [0.75, 1.5): ln d = k ln2 - ln c + ln(1 + r) with r = z c - 1, where c is the
// reciprocal of the centre of z's cell (256 cells), rounded to 29 bits so that z c is exact (z has
// the 24 bits of a float), and c = 1 in the two cells next to 1. The terms are added to about
// 2^-80 (relatively as much near d = 1) and rounded once, which gives the nearest double. std::log
// does not always: it may return the other neighbour when the logarithm lies near the middle
// between two doubles. A lane whose sum lies that near the middle, or whose argument lies outside
// [2^-18, 64) (the range of the peak search's r^2), takes std::log; the tests compare every float
// of that range.

struct dd {
    double hi, lo;
};

dd two_sum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

dd fast_two_sum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

dd dd_add(dd a, dd b) {
    dd s = two_sum(a.hi, b.hi);
    const dd t = two_sum(a.lo, b.lo);
    s.lo += t.hi;
    s = fast_two_sum(s.hi, s.lo);
    s.lo += t.lo;
    return fast_two_sum(s.hi, s.lo);
}

dd dd_mul(dd a, dd b) {
    const double p = a.hi * b.hi;
    const double e = std::fma(a.hi, b.hi, -p) + (a.hi * b.lo + a.lo * b.hi);
    return fast_two_sum(p, e);
}

dd dd_div(dd a, dd b) {
    const double q1 = a.hi / b.hi;
    const dd r = dd_add(a, dd_mul({-q1, 0.0}, b));
    const double q2 = r.hi / b.hi;
    const dd r2 = dd_add(r, dd_mul({-q2, 0.0}, b));
    const double q3 = r2.hi / b.hi;
    return dd_add(fast_two_sum(q1, q2), {q3, 0.0});
}

// ln a to about 2^-104, a in [0.5, 2]: 2 atanh((a - 1) / (a + 1)); a - 1 and a + 1 are exact.
dd ln_dd(double a) {
    const dd w = dd_div({a - 1.0, 0.0}, {a + 1.0, 0.0});
    const dd w2 = dd_mul(w, w);
    dd sum{0.0, 0.0};
    for (int i = 60; i >= 0; --i) sum = dd_add(dd_div({1.0, 0.0}, {2.0 * i + 1.0, 0.0}), dd_mul(sum, w2));
    const dd r = dd_mul(w, sum);
    return {2.0 * r.hi, 2.0 * r.lo};
}

constexpr uint64_t log_offset = 0x3FE8000000000000ULL;  // bits of 0.75
constexpr int log_cells = 256;

struct log_cell {
    double invc;    // c
    double th, tl;  // -ln c: a multiple of 2^-43 and the rest
    double unused;
};

struct log_table {
    alignas(32) log_cell cell[log_cells];
    double ln2_hi = 0, ln2_lo = 0;  // the same split of ln 2
};

double bits_to_double(uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

uint64_t double_to_bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

dd split43(dd v) {
    const double scale = 8796093022208.0;  // 2^43
    const double hi = std::nearbyint(v.hi * scale) / scale;
    return {hi, (v.hi - hi) + v.lo};
}

log_table make_log_table() {
    log_table t{};
    for (int i = 0; i < log_cells; ++i) {
        double c = 1.0;
        if (i != 127 && i != 128) {  // the cells [1 - 2^-9, 1) and [1, 1 + 2^-8)
            const double lo = bits_to_double(log_offset + (static_cast<uint64_t>(i) << 44));
            const double hi = bits_to_double(log_offset + (static_cast<uint64_t>(i + 1) << 44));
            const uint64_t b = double_to_bits(1.0 / (0.5 * (lo + hi)));
            c = bits_to_double((b + (uint64_t{1} << 23)) & ~((uint64_t{1} << 24) - 1));
        }
        const dd l = ln_dd(c);
        const dd minus = split43({-l.hi, -l.lo});
        t.cell[i] = {c, minus.hi, minus.lo, 0.0};
    }
    const dd ln2 = split43(ln_dd(2.0));
    t.ln2_hi = ln2.hi;
    t.ln2_lo = ln2.lo;
    return t;
}

const log_table& log_tables() {
    static const log_table t = make_log_table();
    return t;
}

// std::log(n / 4096) for n < 2^17: the logarithms of the r^2 below 32 of the first five search
// levels, whose coordinates are multiples of 1/64 (1 MB).
constexpr int32_t coarse_scale = 4096;
constexpr int32_t coarse_size = 1 << 17;

const double* coarse_logs() {
    static const std::vector<double> t = [] {
        std::vector<double> v(coarse_size);
        for (int32_t n = 0; n < coarse_size; ++n) v[static_cast<std::size_t>(n)] = std::log(static_cast<double>(n) / coarse_scale);
        return v;
    }();
    return t.data();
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

#if defined(__x86_64__)

constexpr int32_t row_lanes = 8;
constexpr int32_t row_terms = 25;
constexpr int32_t row_capacity = row_terms * row_lanes + 2 * row_lanes;  // r^2 values of one batch, with room
// Lanes in doubt: a sum within doubt_absolute of the middle between two doubles. std::log's own
// error here is about 2^-62 absolute beyond half an ulp: up to 0.518 ulp for results in
// [1/16, 1/8), 0.5011 ulp in [1, 2).
constexpr double doubt_absolute = 0x1p-61;

// ln of 4 N doubles that hold floats, as N independent vectors worked on side by side. Lanes that
// must take std::log instead are set in mask[i].
#define EACH _Pragma("GCC unroll 4") for (int i = 0; i < N; ++i)
template <int N>
__attribute__((target("avx2,fma"))) inline void log4n(const __m256d* d, __m256d* y, int* mask, const log_table& t) {
    __m256i bits[N], tmp[N], cell[N];
    __m256d z[N], k[N];
    EACH {
        bits[i] = _mm256_castpd_si256(d[i]);
        tmp[i] = _mm256_sub_epi64(bits[i], _mm256_set1_epi64x(static_cast<int64_t>(log_offset)));
        cell[i] = _mm256_and_si256(_mm256_srli_epi64(tmp[i], 44), _mm256_set1_epi64x(log_cells - 1));
        const __m256i top = _mm256_and_si256(tmp[i], _mm256_set1_epi64x(static_cast<int64_t>(0xFFF0000000000000ULL)));
        z[i] = _mm256_castsi256_pd(_mm256_sub_epi64(bits[i], top));
        // k + 1024 in the low bits, turned into the double k.
        const __m256i kb = _mm256_srli_epi64(_mm256_add_epi64(tmp[i], _mm256_set1_epi64x(0x4000000000000000LL)), 52);
        k[i] = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(kb, _mm256_set1_epi64x(0x4330000000000000LL))),
                             _mm256_set1_pd(4503599627371520.0));  // 2^52 + 1024
    }
    // The cells of the four lanes, transposed into c, th and tl.
    alignas(32) int64_t at[N][4];
    EACH _mm256_store_si256(reinterpret_cast<__m256i*>(at[i]), cell[i]);
    __m256d r[N], a[N], tl[N];
    EACH {
        const __m256d c0 = _mm256_load_pd(&t.cell[at[i][0]].invc);
        const __m256d c1 = _mm256_load_pd(&t.cell[at[i][1]].invc);
        const __m256d c2 = _mm256_load_pd(&t.cell[at[i][2]].invc);
        const __m256d c3 = _mm256_load_pd(&t.cell[at[i][3]].invc);
        const __m256d c01l = _mm256_unpacklo_pd(c0, c1);  // invc0 invc1 | tl0 tl1
        const __m256d c01h = _mm256_unpackhi_pd(c0, c1);  // th0 th1 | - -
        const __m256d c23l = _mm256_unpacklo_pd(c2, c3);
        const __m256d c23h = _mm256_unpackhi_pd(c2, c3);
        const __m256d invc = _mm256_permute2f128_pd(c01l, c23l, 0x20);
        const __m256d th = _mm256_permute2f128_pd(c01h, c23h, 0x20);
        tl[i] = _mm256_permute2f128_pd(c01l, c23l, 0x31);
        r[i] = _mm256_fmadd_pd(z[i], invc, _mm256_set1_pd(-1.0));             // exact
        a[i] = _mm256_fmadd_pd(k[i], _mm256_set1_pd(t.ln2_hi), th);           // exact
    }
    __m256d hi1[N], small[N];
    EACH {
        const __m256d hi0 = _mm256_add_pd(a[i], r[i]);
        const __m256d lo0 = _mm256_sub_pd(r[i], _mm256_sub_pd(hi0, a[i]));
        const __m256d r2h = _mm256_mul_pd(r[i], r[i]);
        const __m256d r2l = _mm256_fmsub_pd(r[i], r[i], r2h);
        const __m256d half_r2 = _mm256_mul_pd(r2h, _mm256_set1_pd(-0.5));
        hi1[i] = _mm256_add_pd(hi0, half_r2);
        const __m256d lo1 = _mm256_sub_pd(half_r2, _mm256_sub_pd(hi1[i], hi0));
        // ln(1 + r) - r + r^2/2 = r^3 (1/3 - r/4 + ... + r^6/9), |r| < 2^-8, in Estrin's order
        const __m256d r4 = _mm256_mul_pd(r2h, r2h);
        const __m256d p01 = _mm256_fmadd_pd(r[i], _mm256_set1_pd(-1.0 / 4.0), _mm256_set1_pd(1.0 / 3.0));
        const __m256d p23 = _mm256_fmadd_pd(r[i], _mm256_set1_pd(-1.0 / 6.0), _mm256_set1_pd(1.0 / 5.0));
        const __m256d p45 = _mm256_fmadd_pd(r[i], _mm256_set1_pd(-1.0 / 8.0), _mm256_set1_pd(1.0 / 7.0));
        const __m256d p46 = _mm256_fmadd_pd(r2h, _mm256_set1_pd(1.0 / 9.0), p45);
        const __m256d q = _mm256_fmadd_pd(r4, p46, _mm256_fmadd_pd(r2h, p23, p01));
        const __m256d p = _mm256_mul_pd(_mm256_mul_pd(r2h, r[i]), q);
        small[i] = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(lo0, lo1), _mm256_fmadd_pd(r2l, _mm256_set1_pd(-0.5), p)),
                                 _mm256_fmadd_pd(k[i], _mm256_set1_pd(t.ln2_lo), tl[i]));
    }
    EACH {
        y[i] = _mm256_add_pd(hi1[i], small[i]);
        const __m256d rest = _mm256_sub_pd(small[i], _mm256_sub_pd(y[i], hi1[i]));
        // Lanes to leave to std::log.
        const __m256i ybits = _mm256_castpd_si256(y[i]);
        const __m256i expo = _mm256_and_si256(ybits, _mm256_set1_epi64x(0x7FF0000000000000LL));
        const __m256d limit =
            _mm256_fmsub_pd(_mm256_castsi256_pd(expo), _mm256_set1_pd(0x1p-53), _mm256_set1_pd(doubt_absolute));
        const __m256d abs_rest = _mm256_andnot_pd(_mm256_set1_pd(-0.0), rest);
        const __m256d doubt = _mm256_cmp_pd(abs_rest, limit, _CMP_GT_OQ);
        const __m256i outside = _mm256_or_si256(
            _mm256_cmpgt_epi64(_mm256_set1_epi64x(0x3ED0000000000000LL), bits[i]),   // below 2^-18, or negative
            _mm256_cmpgt_epi64(bits[i], _mm256_set1_epi64x(0x404FFFFFFFFFFFFFLL)));  // 64 and above, inf, NaN
        mask[i] = _mm256_movemask_pd(_mm256_or_pd(doubt, _mm256_castsi256_pd(outside)));
    }
}
#undef EACH

// Logarithms of v[0..count), count a multiple of 8, into out; the lanes in doubt are then
// recomputed with std::log. With coarse, groups of eight multiples of 1/4096 below 32 are looked up.
__attribute__((target("avx2,fma"))) void log_dense(const float* v, double* out, int32_t count, const log_table& t,
                                                   const double* coarse) {
    uint8_t masks[row_capacity / 4];
    int any = 0;
    for (int32_t j = 0; j < count; j += 8) {
        const __m256 f = _mm256_loadu_ps(v + j);
        if (coarse != nullptr) {
            const __m256 scaled = _mm256_mul_ps(f, _mm256_set1_ps(static_cast<float>(coarse_scale)));
            const __m256i n = _mm256_cvttps_epi32(scaled);
            const __m256 exact = _mm256_and_ps(
                _mm256_cmp_ps(_mm256_cvtepi32_ps(n), scaled, _CMP_EQ_OQ),
                _mm256_and_ps(_mm256_cmp_ps(scaled, _mm256_setzero_ps(), _CMP_GE_OQ),
                              _mm256_cmp_ps(scaled, _mm256_set1_ps(static_cast<float>(coarse_size)), _CMP_LT_OQ)));
            if (_mm256_movemask_ps(exact) == 0xFF) {
                // Plain loads: faster than gathers on some processors, never slower by much.
                alignas(32) int32_t at[8];
                _mm256_store_si256(reinterpret_cast<__m256i*>(at), n);
                _mm256_storeu_pd(out + j, _mm256_set_pd(coarse[at[3]], coarse[at[2]], coarse[at[1]], coarse[at[0]]));
                _mm256_storeu_pd(out + j + 4, _mm256_set_pd(coarse[at[7]], coarse[at[6]], coarse[at[5]], coarse[at[4]]));
                masks[j / 4] = masks[j / 4 + 1] = 0;
                continue;
            }
        }
        __m256d d[2], y[2];
        int mask[2];
        d[0] = _mm256_cvtps_pd(_mm256_castps256_ps128(f));
        d[1] = _mm256_cvtps_pd(_mm256_extractf128_ps(f, 1));
        log4n<2>(d, y, mask, t);
        for (int i = 0; i < 2; ++i) {
            _mm256_storeu_pd(out + j + 4 * i, y[i]);
            masks[j / 4 + i] = static_cast<uint8_t>(mask[i]);
            any |= mask[i];
        }
    }
    if (any == 0) return;
    for (int32_t j = 0; j < count; j += 4)
        for (int mask = masks[j / 4]; mask != 0; mask &= mask - 1) {
            const int32_t i = j + __builtin_ctz(static_cast<unsigned>(mask));
            out[i] = std::log(static_cast<double>(v[i]));
        }
}

__attribute__((target("avx2,fma"))) void log_floats_avx2(const float* v, double* out, int32_t count) {
    const log_table& t = log_tables();
    for (int32_t i = 0; i < count; i += row_capacity) {
        const int32_t part = count - i < row_capacity ? count - i : row_capacity;
        const int32_t whole = part & ~7;
        log_dense(v + i, out + i, whole, t, nullptr);
        if (whole < part) {
            alignas(32) float in[8] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
            alignas(32) double res[8];
            for (int32_t j = whole; j < part; ++j) in[j - whole] = v[i + j];
            log_dense(in, res, 8, t, nullptr);
            for (int32_t j = whole; j < part; ++j) out[i + j] = res[j - whole];
        }
    }
}

// Values of the spline at (x[i], y[i]), i < k <= 8, n <= 25 terms: lanes are points, each lane
// sums its terms in index order as sp2 does.
template <bool wide>
__attribute__((target("avx2,fma"))) void row_values_avx2(const float* x, const float* y, int32_t k, const float* xdata,
                                                         const float* ydata, int32_t n, const double* s,
                                                         const double* t, float* value, bool coarse) {
    const log_table& tab = log_tables();
    alignas(32) float xs[row_lanes], ys[row_lanes];
    for (int32_t i = 0; i < row_lanes; ++i) {
        xs[i] = x[i < k ? i : k - 1];
        ys[i] = y[i < k ? i : k - 1];
    }
    const __m256 xv = _mm256_load_ps(xs);
    const __m256 yv = _mm256_load_ps(ys);

    // r^2 of term m for the k points at r2[m k .. m k + k): each store's tail is overwritten by the next.
    alignas(32) float r2[row_capacity];
    alignas(32) double logs[row_capacity];
    for (int32_t m = 0; m < n; ++m) {
        const __m256 dx = _mm256_sub_ps(xv, _mm256_set1_ps(xdata[m]));
        const __m256 dy = _mm256_sub_ps(yv, _mm256_set1_ps(ydata[m]));
        const __m256 d2 = _mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy));
        _mm256_storeu_ps(r2 + m * k, d2);
    }
    const int32_t total = n * k;
    const int32_t rounded = (total + 7) & ~7;
    for (int32_t j = total; j < total + 2 * row_lanes; ++j) r2[j] = 1.0f;
    log_dense(r2, logs, rounded, tab, coarse ? coarse_logs() : nullptr);
    for (int32_t j = rounded; j < total + 2 * row_lanes; ++j) logs[j] = 0.0;

    const __m256d t0 = _mm256_set1_pd(t[0]);
    const __m256d t1 = _mm256_set1_pd(t[1]);
    const __m256d t1y_lo = _mm256_mul_pd(t1, _mm256_cvtps_pd(_mm256_castps256_ps128(yv)));
    const __m256d t1y_hi = _mm256_mul_pd(t1, _mm256_cvtps_pd(_mm256_extractf128_ps(yv, 1)));
    const __m256d t2 = _mm256_set1_pd(t[2]);
    alignas(32) float result[row_lanes];
    if constexpr (wide) {
        __m256 sum = _mm256_setzero_ps();
        for (int32_t m = 0; m < n; ++m) {
            const __m256 d2 = _mm256_loadu_ps(r2 + m * k);
            const __m256d sm = _mm256_set1_pd(s[m]);
            const __m256d lo = _mm256_mul_pd(_mm256_mul_pd(sm, _mm256_cvtps_pd(_mm256_castps256_ps128(d2))),
                                             _mm256_loadu_pd(logs + m * k));
            const __m256d hi = _mm256_mul_pd(_mm256_mul_pd(sm, _mm256_cvtps_pd(_mm256_extractf128_ps(d2, 1))),
                                             _mm256_loadu_pd(logs + m * k + 4));
            // A term of r^2 = 0 is left out: adding -0 leaves every sum as it is.
            const __m256 term = _mm256_blendv_ps(_mm256_set1_ps(-0.0f), _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo)),
                                                 _mm256_cmp_ps(d2, _mm256_setzero_ps(), _CMP_NEQ_UQ));
            sum = _mm256_add_ps(sum, term);
        }
        const __m256d lo = _mm256_add_pd(
            _mm256_add_pd(_mm256_mul_pd(t0, _mm256_cvtps_pd(_mm256_castps256_ps128(xv))), t1y_lo), t2);
        const __m256d hi = _mm256_add_pd(
            _mm256_add_pd(_mm256_mul_pd(t0, _mm256_cvtps_pd(_mm256_extractf128_ps(xv, 1))), t1y_hi), t2);
        sum = _mm256_add_ps(sum, _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo)));
        _mm256_store_ps(result, sum);
    } else {
        __m128 sum = _mm_setzero_ps();
        for (int32_t m = 0; m < n; ++m) {
            const __m128 d2 = _mm_loadu_ps(r2 + m * k);
            const __m256d lo = _mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(s[m]), _mm256_cvtps_pd(d2)),
                                             _mm256_loadu_pd(logs + m * k));
            const __m128 term = _mm_blendv_ps(_mm_set1_ps(-0.0f), _mm256_cvtpd_ps(lo),
                                              _mm_cmp_ps(d2, _mm_setzero_ps(), _CMP_NEQ_UQ));
            sum = _mm_add_ps(sum, term);
        }
        const __m256d lo =
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(t0, _mm256_cvtps_pd(_mm256_castps256_ps128(xv))), t1y_lo), t2);
        sum = _mm_add_ps(sum, _mm256_cvtpd_ps(lo));
        _mm_store_ps(result, sum);
    }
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

    // Pairs with p > q only, n(n-1)/2 of them: 300 for 25 points.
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
    // Twice the signed area of the triangle of the first three points, 16 for (1, 1), (5, 1), (1,
    // 5). It is a divisor here and in sp1_weights, so it must not be 0.
    sys.o = (x2 - x1) * (y3 - y1) - (x3 - x1) * (y2 - y1);
    sys.lambda1.assign(static_cast<std::size_t>(n) + 1, 0.0);
    sys.lambda2.assign(static_cast<std::size_t>(n) + 1, 0.0);
    sys.lambda3.assign(static_cast<std::size_t>(n) + 1, 0.0);
    // Writes each further point as lambda1*P1 + lambda2*P2 + lambda3*P3 with the lambdas summing
    // to 1. With the triangle above, (3, 3) gives l2 = 8/16 = 0.5, l3 = 0.5 and lambda1 = 0.
    // Entries 0 to 3 of the tables stay 0, so k can be used as a 1-based index.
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
            // Each q vector has just four non-zero entries, so 16 kernel terms replace a sum over
            // all n*n pairs.
            for (int a = 0; a < 4; ++a) {
                double row = 0.0;
                for (int b = 0; b < 4; ++b) row += q_k[b] * kernel(sys, where_j[a], where_k[b]);
                qeq += q_j[a] * row;
            }
            double qq = sys.lambda1[j] * sys.lambda1[k] + sys.lambda2[j] * sys.lambda2[k] +
                        sys.lambda3[j] * sys.lambda3[k];
            // The unit entries of q_j and q_k meet only on the diagonal, which is where this 1
            // belongs.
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
        // Right-hand side: how far z(j) lies from the plane through the first three values. Values
        // that all lie on one plane give zeros here, hence no bending weights.
        a[static_cast<std::size_t>(j - 4)] =
            static_cast<double>(z[j - 1]) - sys.lambda1[j] * z1 - sys.lambda2[j] * z2 - sys.lambda3[j] * z3;
    }
    // Solves in place: a enters as the right-hand side and leaves as the weights of points 4 to n.
    luelmp(sys.factor.data(), a.data(), m, a.data());

    double sum1 = 0.0, sum2 = 0.0, sum3 = 0.0;
    for (int32_t k = 4; k <= n; ++k) {
        const double ak = a[static_cast<std::size_t>(k - 4)];
        s[k - 1] = ak;
        sum1 += ak * sys.lambda1[k];
        sum2 += ak * sys.lambda2[k];
        sum3 += ak * sys.lambda3[k];
    }
    // These three weights make the sums of s, s*x and s*y over all points vanish, which keeps the
    // kernel part separate from the affine part.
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
        // The term ro*s is the amount by which the surface may miss the value at a point; with ro
        // = 0 it passes through the values.
        rho[p - 1] = static_cast<double>(z[p - 1]) - (sys.ro * s[p - 1] + sum);
    }
    const double x1 = sys.x[0], y1 = sys.y[0], x2 = sys.x[1], y2 = sys.y[1], x3 = sys.x[2], y3 = sys.y[2];
    // Cramer's rule for the plane through the three residuals: t[0] is the slope in x, t[1] the
    // slope in y and t[2] the constant.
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
        // A point that coincides with a data point adds nothing; without the test, 0 times log(0)
        // would give NaN. Terms are formed in double but summed in float, so a change of precision
        // or order can alter which grid point wins a close search.
        if (r2 != 0.0f) {
            const double d = static_cast<double>(r2);
            value += static_cast<float>((s[m] * d) * std::log(d));
        }
    }
    value += static_cast<float>(t[0] * static_cast<double>(x) + t[1] * static_cast<double>(y) + t[2]);
    return value;
}

void log_floats(const float* v, double* out, int32_t count) {
#if defined(__x86_64__)
    if (cpu_has_avx2_fma()) {
        log_floats_avx2(v, out, count);
        return;
    }
#endif
    for (int32_t i = 0; i < count; ++i) out[i] = std::log(static_cast<double>(v[i]));
}

void sp2_points(const float* x, const float* y, int32_t k, const float* xdata, const float* ydata, int32_t n,
                const double* s, const double* t, float* value, bool coarse) {
#if defined(__x86_64__)
    if (n <= row_terms && cpu_has_avx2_fma()) {
        for (int32_t i = 0; i < k; i += row_lanes) {
            const int32_t count = k - i < row_lanes ? k - i : row_lanes;
            if (count > 4) row_values_avx2<true>(x + i, y + i, count, xdata, ydata, n, s, t, value + i, coarse);
            else row_values_avx2<false>(x + i, y + i, count, xdata, ydata, n, s, t, value + i, coarse);
        }
        return;
    }
#endif
    (void)coarse;
    for (int32_t i = 0; i < k; ++i) value[i] = sp2(x[i], y[i], xdata, ydata, n, s, t);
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
    auto evaluate = [&](int32_t count, bool coarse) {
        sp2_points(fresh_x, fresh_y, count, fit.xdata.data(), fit.ydata.data(), fit_points, fit.s.data(), fit.t.data(),
                   fresh_values, coarse);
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
        const bool coarse = level < 5;
        bool complete = true;
        int32_t fresh = 0;
        auto evaluate_ahead = [&] {
            evaluate(fresh, coarse);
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
                    evaluate(fresh, coarse);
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
