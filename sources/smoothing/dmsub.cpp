#include "dmsub.hpp"

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "console.hpp"

namespace {

// 0-based position of the packed element (i, j), 1-based, i <= j.
inline std::size_t at(int32_t i, int32_t j) {
    return static_cast<std::size_t>(j) * static_cast<std::size_t>(j - 1) / 2 + static_cast<std::size_t>(i - 1);
}

// Symmetric interchange of rows and columns i < p: column i rows 1..i with column p rows 1..i, then
// row i with row p in columns p..n, then a(i, k) with a(k, p) for k = i..p-1. hold keeps the value
// last moved through the temporary.
void interchange(double* a, int32_t n, int32_t i, int32_t p, double& hold) {
    double* ci = a + at(1, i);
    double* cp = a + at(1, p);
    for (int32_t r = 0; r < i; ++r) {
        hold = ci[r];
        ci[r] = cp[r];
        cp[r] = hold;
    }
    for (int32_t k = p; k <= n; ++k) {
        double& x = a[at(p, k)];
        double& y = a[at(i, k)];
        hold = x;
        x = y;
        y = hold;
    }
    for (int32_t k = i; k < p; ++k) {
        double& x = a[at(i, k)];
        double& y = a[at(k, p)];
        hold = x;
        x = y;
        y = hold;
    }
}

// s(k - k0) = -(sum over l = l0..l1 of a(l, i) a(l, k)) for k = k0..n, l in increasing order.
// Eight columns at a time, each with its own running sum.
void row_sums(const double* a, int32_t n, int32_t i, int32_t l0, int32_t l1, double* s) {
    const int32_t len = l1 - l0 + 1;
    const double* ci = a + at(l0, i);
    int32_t k = i;
    if (len <= 0) {
        for (; k <= n; ++k) s[k - i] = 0.0;
        return;
    }
    for (; k + 7 <= n; k += 8) {
        const double* c0 = a + at(l0, k);
        const double* c1 = a + at(l0, k + 1);
        const double* c2 = a + at(l0, k + 2);
        const double* c3 = a + at(l0, k + 3);
        const double* c4 = a + at(l0, k + 4);
        const double* c5 = a + at(l0, k + 5);
        const double* c6 = a + at(l0, k + 6);
        const double* c7 = a + at(l0, k + 7);
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0, s5 = 0.0, s6 = 0.0, s7 = 0.0;
        for (int32_t l = 0; l < len; ++l) {
            const double x = ci[l];
            s0 -= x * c0[l];
            s1 -= x * c1[l];
            s2 -= x * c2[l];
            s3 -= x * c3[l];
            s4 -= x * c4[l];
            s5 -= x * c5[l];
            s6 -= x * c6[l];
            s7 -= x * c7[l];
        }
        double* o = s + (k - i);
        o[0] = s0; o[1] = s1; o[2] = s2; o[3] = s3; o[4] = s4; o[5] = s5; o[6] = s6; o[7] = s7;
    }
    for (; k + 1 <= n; k += 2) {
        const double* c0 = a + at(l0, k);
        const double* c1 = a + at(l0, k + 1);
        double s0 = 0.0, s1 = 0.0;
        for (int32_t l = 0; l < len; ++l) {
            s0 -= ci[l] * c0[l];
            s1 -= ci[l] * c1[l];
        }
        s[k - i] = s0;
        s[k + 1 - i] = s1;
    }
    for (; k <= n; ++k) {
        const double* c0 = a + at(l0, k);
        double s0 = 0.0;
        for (int32_t l = 0; l < len; ++l) s0 -= ci[l] * c0[l];
        s[k - i] = s0;
    }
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

    // The sums of one step, for the columns i..n.
    std::vector<double> sums(static_cast<std::size_t>(n));
    double hold = 0.0;
    double test = 0.0;
    bool deficient = false;  // a rank deficiency has been found; the block of I + X'X is being factorised
    int32_t r = 0;           // rank found

    for (int32_t i = 1; i <= n; ++i) {
        for (;;) {
            if (kpiv > i) interchange(a, n, i, kpiv, hold);
            if (irank >= 0) {
                trac[kpiv] = trac[i];
                trac[i] = static_cast<double>(kpiv);
            }
            if (irank < 0) {
                // The failed step's interchange is undone: the rank is i - 1.
                r = i - 1;
                irank = r;
                deficient = true;
                // Dependencies X = T1^-1 T2, column after column, by back substitution.
                for (int32_t k = i; k <= n; ++k) {
                    double* col = a + at(1, k);
                    for (int32_t l = r; l >= 1; --l) {
                        const double x = col[l - 1] / a[at(l, l)];
                        col[l - 1] = x;
                        const double* tl = a + at(1, l);
                        for (int32_t q = 0; q < l - 1; ++q) col[q] -= tl[q] * x;
                    }
                }
                // I + X'X in the block of rows and columns i..n.
                for (int32_t k = i; k <= n; ++k) {
                    const double* xk = a + at(1, k);
                    for (int32_t j = i; j <= k; ++j) {
                        const double* xj = a + at(1, j);
                        double s = 0.0;
                        for (int32_t l = 0; l < r; ++l) s += xj[l] * xk[l];
                        a[at(j, k)] = s;
                    }
                    a[at(k, k)] += 1.0;
                    trac[k] = a[at(k, k)];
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
            const int32_t l0 = deficient ? r + 1 : 1;
            row_sums(a, n, i, l0, i - 1, sums.data());
            piv = 0.0;
            const std::size_t ii = at(i, i);
            test = a[ii] + sums[0];
            if (!(test > std::fabs(a[ii] * deps))) {
                if (deficient) {
                    irank = -2;
                    console::line() << test << 0.0 << hold;
                    return;
                }
                irank = -1;
                continue;  // undo the interchange, then the dependencies
            }
            a[ii] = std::sqrt(test);
            const double d = a[ii];
            kpiv = i + 1;
            for (int32_t k = i + 1; k <= n; ++k) {
                const std::size_t ik = at(i, k);
                const double x = (a[ik] + sums[static_cast<std::size_t>(k - i)]) / d;
                a[ik] = x;
                const double dk = a[at(k, k)];
                if (dk > 0.0) {
                    trac[k] = trac[k] - x * x;
                    hold = trac[k] / dk;
                    if (hold > piv) {
                        piv = hold;
                        kpiv = k;
                    }
                }
            }
            break;
        }
    }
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
