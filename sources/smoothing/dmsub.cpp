#include "dmsub.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "console.hpp"
#include "simd.hpp"

namespace {

// 0-based position of the packed element (i, j), 1-based, i <= j.
inline std::size_t at(int32_t i, int32_t j) {
    return static_cast<std::size_t>(j) * static_cast<std::size_t>(j - 1) / 2 + static_cast<std::size_t>(i - 1);
}

// Symmetric interchange of rows and columns i < p: column i rows 1..i with column p rows 1..i, then
// row i with row p in columns p..n, then a(i, k) with a(k, p) for k = i..p-1. hold keeps the value
// last moved through the temporary.
template <class El>
void interchange(El el, int32_t n, int32_t i, int32_t p, double& hold) {
    for (int32_t r = 1; r <= i; ++r) {
        double& x = el(r, i);
        double& y = el(r, p);
        hold = x;
        x = y;
        y = hold;
    }
    for (int32_t k = p; k <= n; ++k) {
        double& x = el(p, k);
        double& y = el(i, k);
        hold = x;
        x = y;
        y = hold;
    }
    for (int32_t k = i; k < p; ++k) {
        double& x = el(i, k);
        double& y = el(k, p);
        hold = x;
        x = y;
        y = hold;
    }
}

// The upper triangle by rows, each contiguous: row l holds columns l..n from off(l) = (l-1)(2n-l+2)/2.
// The factorisation runs on this copy, so that the sums of a step and the new row run along rows.
struct factor_rows {
    double* r;
    int32_t n;
    std::size_t off(int32_t l) const {
        return static_cast<std::size_t>(l - 1) * static_cast<std::size_t>(2 * n - l + 2) / 2;
    }
    double* row(int32_t l, int32_t k) const { return r + off(l) + static_cast<std::size_t>(k - l); }
    double& operator()(int32_t l, int32_t k) const { return *row(l, k); }
};

// s(c) = s(c) - x0 r0(c0+c) - x1 r1(c0+c) - ..., left to right, for c = 0..len-1: every s(c) receives
// its terms in the order of the rows.
inline __attribute__((always_inline)) void subtract_rows_body(double* __restrict s, int32_t len,
                                                              const double* const* rows, const double* x,
                                                              int32_t nrows, int32_t c0) {
    int32_t q = 0;
    for (; q + 4 <= nrows; q += 4) {
        const double* __restrict r0 = rows[q] + c0;
        const double* __restrict r1 = rows[q + 1] + c0;
        const double* __restrict r2 = rows[q + 2] + c0;
        const double* __restrict r3 = rows[q + 3] + c0;
        const double x0 = x[q], x1 = x[q + 1], x2 = x[q + 2], x3 = x[q + 3];
        for (int32_t c = 0; c < len; ++c) s[c] = s[c] - x0 * r0[c] - x1 * r1[c] - x2 * r2[c] - x3 * r3[c];
    }
    for (; q < nrows; ++q) {
        const double* __restrict r0 = rows[q] + c0;
        const double x0 = x[q];
        for (int32_t c = 0; c < len; ++c) s[c] = s[c] - x0 * r0[c];
    }
}

void subtract_rows_portable(double* __restrict s, int32_t len, const double* const* rows, const double* x,
                            int32_t nrows, int32_t c0) {
    subtract_rows_body(s, len, rows, x, nrows, c0);
}

#ifdef PIV_SIMD_X86
PIV_TARGET_AVX2 void subtract_rows_avx2(double* __restrict s, int32_t len, const double* const* rows, const double* x,
                                        int32_t nrows, int32_t c0) {
    subtract_rows_body(s, len, rows, x, nrows, c0);
}
#endif

// s(k - i) = -(sum over l = l0..i-1 of a(l, i) a(l, k)) for k = i..n, l in increasing order.
void row_sums(const factor_rows& fr, int32_t n, int32_t i, int32_t l0, double* s, std::vector<const double*>& rows,
              std::vector<double>& x) {
    const int32_t len = n - i + 1;
    for (int32_t c = 0; c < len; ++c) s[c] = 0.0;
    int32_t cnt = 0;
    for (int32_t l = l0; l < i; ++l) {
        const double* r = fr.row(l, i);
        rows[static_cast<std::size_t>(cnt)] = r;
        x[static_cast<std::size_t>(cnt)] = r[0];
        ++cnt;
    }
    constexpr int32_t block = 1024;  // s stays in the first-level cache
    auto subtract_rows = subtract_rows_portable;
#ifdef PIV_SIMD_X86
    if (simd_uses(simd_form::avx2)) subtract_rows = subtract_rows_avx2;
#endif
    for (int32_t c0 = 0; c0 < len; c0 += block)
        subtract_rows(s + c0, std::min(block, len - c0), rows.data(), x.data(), cnt, c0);
}

// The rest of row i after its diagonal d: r(c) = (r(c) + s(c)) / d; where the diagonal dg(c) is above 0,
// tr(c) = tr(c) - r(c)^2 and ratio(c) = tr(c) / dg(c). c = 0..len-1.
inline __attribute__((always_inline)) void finish_row_body(double* __restrict r, const double* __restrict s, double d,
                                                           const double* __restrict dg, double* __restrict tr,
                                                           double* __restrict ratio, int32_t len) {
    for (int32_t c = 0; c < len; ++c) {
        const double x = (r[c] + s[c]) / d;
        r[c] = x;
        const double t = tr[c] - x * x;
        const bool pos = dg[c] > 0.0;
        tr[c] = pos ? t : tr[c];
        ratio[c] = t / (pos ? dg[c] : 1.0);
    }
}

#ifdef PIV_SIMD_X86
PIV_TARGET_AVX2 void finish_row_avx2(double* __restrict r, const double* __restrict s, double d,
                                     const double* __restrict dg, double* __restrict tr, double* __restrict ratio,
                                     int32_t len) {
    finish_row_body(r, s, d, dg, tr, ratio, len);
}
#endif

void finish_row(double* __restrict r, const double* __restrict s, double d, const double* __restrict dg,
                double* __restrict tr, double* __restrict ratio, int32_t len) {
#ifdef PIV_SIMD_X86
    if (simd_uses(simd_form::avx2)) return finish_row_avx2(r, s, d, dg, tr, ratio, len);
#endif
    finish_row_body(r, s, d, dg, tr, ratio, len);
}

}  // namespace

void dmfss(table1<double>& at_, int32_t n, float eps, int32_t& irank, table1<double>& trac_) {
    if (n < 1) {
        irank = -1;
        return;
    }
    irank = 0;
    double* a = at_.data();
    double* trac = trac_.data() - 1;  // trac[k], k = 1..n
    const double deps = static_cast<double>(eps);

    // First pivot: the first largest positive diagonal element.
    double piv = 0.0;
    int32_t kpiv = 0;
    for (int32_t k = 1; k <= n; ++k) {
        trac[k] = a[at(k, k)];
        if (trac[k] > piv) {
            piv = trac[k];
            kpiv = k;
        }
    }
    if (kpiv == 0) return;

    // The row copy: in the second half of a when it has room, else in a table of its own.
    const std::size_t packed = static_cast<std::size_t>(n) * static_cast<std::size_t>(n + 1) / 2;
    std::vector<double> own;
    double* rbase = nullptr;
    if (static_cast<std::size_t>(at_.size()) >= 2 * packed) {
        rbase = a + packed;
    } else {
        own.resize(packed);
        rbase = own.data();
    }
    const factor_rows R{rbase, n};
    // Copies between the column and the row layout, in tiles of 16 by 16.
    auto copy_tiles = [&](bool to_rows) {
        constexpr int32_t tile = 16;
        for (int32_t k0 = 1; k0 <= n; k0 += tile)
            for (int32_t l0 = 1; l0 <= k0 + tile - 1 && l0 <= n; l0 += tile)
                for (int32_t k = k0; k < k0 + tile && k <= n; ++k) {
                    double* col = a + at(1, k);
                    for (int32_t l = l0; l < l0 + tile && l <= k; ++l) {
                        if (to_rows)
                            R(l, k) = col[l - 1];
                        else
                            col[l - 1] = R(l, k);
                    }
                }
    };
    copy_tiles(true);
    auto copy_back = [&]() { copy_tiles(false); };

    const std::size_t nn = static_cast<std::size_t>(n);
    std::vector<double> sums(nn), ratio(nn), lead(nn);
    std::vector<const double*> rows(nn);
    std::vector<double> dg(nn + 1);  // diagonal elements not yet factorised, by column
    for (int32_t k = 1; k <= n; ++k) dg[static_cast<std::size_t>(k)] = R(k, k);
    double hold = 0.0;
    double test = 0.0;
    bool deficient = false;  // a rank deficiency has been found; the block of I + X'X is being factorised
    int32_t r = 0;           // rank found

    for (int32_t i = 1; i <= n; ++i) {
        for (;;) {
            if (kpiv > i) {
                interchange(R, n, i, kpiv, hold);
                std::swap(dg[static_cast<std::size_t>(i)], dg[static_cast<std::size_t>(kpiv)]);
            }
            if (irank >= 0) {
                trac[kpiv] = trac[i];
                trac[i] = static_cast<double>(kpiv);
            }
            if (irank < 0) {
                // The failed step's interchange is undone: the rank is i - 1.
                r = i - 1;
                irank = r;
                deficient = true;
                // Dependencies X = T1^-1 T2 by back substitution, the columns i..n side by side:
                // xs(l, c) for column i + c, c fastest.
                const int32_t ncol = n - i + 1;
                const std::size_t nc = static_cast<std::size_t>(ncol);
                std::vector<double> xs(nc * static_cast<std::size_t>(std::max(r, 1)));
                std::vector<double> acc(nc);
                auto X = [&](int32_t l, int32_t c) -> double& {
                    return xs[static_cast<std::size_t>(l - 1) * nc + static_cast<std::size_t>(c)];
                };
                for (int32_t l = 1; l <= r; ++l) {
                    const double* rl = R.row(l, i);
                    for (int32_t c = 0; c < ncol; ++c) X(l, c) = rl[c];
                }
                for (int32_t l = r; l >= 1; --l) {
                    const double* tl = R.row(l, l);
                    for (int32_t c = 0; c < ncol; ++c) acc[static_cast<std::size_t>(c)] = X(l, c);
                    for (int32_t q = l + 1; q <= r; ++q) {
                        const double t = tl[q - l];
                        const double* xq = &X(q, 0);
                        for (int32_t c = 0; c < ncol; ++c) acc[static_cast<std::size_t>(c)] -= t * xq[c];
                    }
                    for (int32_t c = 0; c < ncol; ++c) X(l, c) = acc[static_cast<std::size_t>(c)] / tl[0];
                }
                for (int32_t l = 1; l <= r; ++l) {
                    double* rl = R.row(l, i);
                    for (int32_t c = 0; c < ncol; ++c) rl[c] = X(l, c);
                }
                // I + X'X in the block of rows and columns i..n.
                for (int32_t k = i; k <= n; ++k) {
                    for (int32_t j = i; j <= k; ++j) {
                        double s = 0.0;
                        for (int32_t l = 1; l <= r; ++l) s += X(l, j - i) * X(l, k - i);
                        R(j, k) = s;
                    }
                    R(k, k) += 1.0;
                    trac[k] = R(k, k);
                    dg[static_cast<std::size_t>(k)] = R(k, k);
                }
                piv = 0.0;
                kpiv = i;
                for (int32_t k = i; k <= n; ++k) {
                    if (trac[k] > piv) {
                        piv = trac[k];
                        kpiv = k;
                    }
                }
                continue;  // the same step, on the block of I + X'X
            }

            // Row i of the factor.
            row_sums(R, n, i, deficient ? r + 1 : 1, sums.data(), rows, lead);
            piv = 0.0;
            double* ri = R.row(i, i);
            test = ri[0] + sums[0];
            if (!(test > std::fabs(ri[0] * deps))) {
                if (deficient) {
                    irank = -2;
                    copy_back();
                    console::line() << test << 0.0 << hold;
                    return;
                }
                irank = -1;
                continue;  // undo the interchange, then the dependencies
            }
            ri[0] = std::sqrt(test);
            kpiv = i + 1;
            const int32_t len = n - i;
            if (len > 0) {
                finish_row(ri + 1, sums.data() + 1, ri[0], dg.data() + i + 1, trac + i + 1, ratio.data(), len);
                // The next pivot: the first largest ratio above 0; hold ends with the last ratio formed.
                const double* g = dg.data() + i + 1;
                for (int32_t c = 0; c < len; ++c) {
                    if (g[c] > 0.0) {
                        hold = ratio[static_cast<std::size_t>(c)];
                        if (hold > piv) {
                            piv = hold;
                            kpiv = i + 1 + c;
                        }
                    }
                }
            }
            break;
        }
    }
    copy_back();
    if (!deficient) {
        irank = n;
        console::line() << test << 0.0 << hold;
    }
}

void dmlss(const table1<double>& at_, int32_t n, int32_t irank, const table1<double>& trac_, int32_t inc,
           table1<double>& rhs_, int32_t& ier) {
    if (n <= 0 || irank < 1 || irank > n) {
        ier = -1;
        return;
    }
    ier = 0;
    const double* a = at_.data();
    const double* trac = trac_.data() - 1;
    double* b = rhs_.data() - 1;  // b[i], i = 1..n
    const int32_t r = irank;

    for (int32_t i = 1; i <= n; ++i) {
        const double t = trac[i];
        if (!(t >= 1.0) || t >= static_cast<double>(n) + 1.0) {
            ier = 1;
            return;
        }
        const int32_t p = static_cast<int32_t>(t);
        std::swap(b[i], b[p]);
    }

    // Forward and back substitution with the factor of I + X'X on b(r+1..n).
    auto solve_block = [&]() -> bool {
        for (int32_t k = r + 1; k <= n; ++k) {
            const double* col = a + at(1, k);
            double s = b[k];
            for (int32_t l = r + 1; l < k; ++l) s -= col[l - 1] * b[l];
            const double dk = col[k - 1];
            if (dk == 0.0) return false;
            b[k] = s / dk;
        }
        for (int32_t k = n; k > r; --k) {
            const double* col = a + at(1, k);
            const double dk = col[k - 1];
            if (dk == 0.0) return false;
            const double x = b[k] / dk;
            b[k] = x;
            for (int32_t l = r + 1; l < k; ++l) b[l] -= col[l - 1] * x;
        }
        return true;
    };
    // b1 = b1 + X b2.
    auto add_x_b2 = [&]() {
        for (int32_t k = r + 1; k <= n; ++k) {
            const double* col = a + at(1, k);
            const double x = b[k];
            for (int32_t l = 1; l <= r; ++l) b[l] += col[l - 1] * x;
        }
    };
    // b2 = sign X' b1.
    auto xt_b1 = [&](double sign) {
        for (int32_t k = r + 1; k <= n; ++k) {
            const double* col = a + at(1, k);
            double s = 0.0;
            for (int32_t l = 1; l <= r; ++l) s += col[l - 1] * b[l];
            b[k] = sign * s;
        }
    };

    if (n > r && inc != 0) {
        add_x_b2();
        xt_b1(-1.0);
        if (!solve_block()) {
            ier = 1;
            return;
        }
        add_x_b2();
    }

    // z = T1^-1 T1'^-1 b1.
    for (int32_t k = 1; k <= r; ++k) {
        const double* col = a + at(1, k);
        double s = b[k];
        for (int32_t l = 1; l < k; ++l) s -= col[l - 1] * b[l];
        const double dk = col[k - 1];
        if (dk == 0.0) {
            ier = 1;
            return;
        }
        b[k] = s / dk;
    }
    for (int32_t k = r; k >= 1; --k) {
        const double* col = a + at(1, k);
        const double dk = col[k - 1];
        if (dk == 0.0) {
            ier = 1;
            return;
        }
        const double x = b[k] / dk;
        b[k] = x;
        for (int32_t l = 1; l < k; ++l) b[l] -= col[l - 1] * x;
    }

    if (r < n) {
        // Minimal length: x2 = (I + X'X)^-1 X' z, x1 = z - X x2, then x2 = X' x1.
        xt_b1(-1.0);
        if (!solve_block()) {
            ier = 1;
            return;
        }
        add_x_b2();
        xt_b1(1.0);
    }

    for (int32_t i = n; i >= 1; --i) {
        const int32_t p = static_cast<int32_t>(trac[i]);
        std::swap(b[i], b[p]);
    }
}
