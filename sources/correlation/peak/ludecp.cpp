/*
 * Factorises a packed symmetric matrix by Cholesky, row by row, and solves with the factor by
 * forward and back substitution. Both routines multiply by the reciprocals kept on the diagonal,
 * so luelmp needs a factor from a ludecp call that ended with ier 0.
 */
#include "ludecp.hpp"

#include <cmath>
#include <cstddef>

#include "console.hpp"

namespace qel1 {

namespace {

// 0-based position of the packed element (i, j), 1-based, j <= i.
inline std::size_t at(int32_t i, int32_t j) {
    // Element (3, 2) is at 3 * 2 / 2 + 1 = 4.
    return static_cast<std::size_t>(i) * static_cast<std::size_t>(i - 1) / 2 + static_cast<std::size_t>(j - 1);
}

}  // namespace

void ludecp(const double* a, double* l, int32_t n, int32_t& ier) {
    ier = 0;
    const double rn = 1.0 / (16.0 * static_cast<double>(n));
    for (int32_t i = 1; i <= n; ++i) {
        for (int32_t j = 1; j <= i; ++j) {
            double sum = 0.0;
            for (int32_t k = 1; k < j; ++k) sum += l[at(i, k)] * l[at(j, k)];
            const double x = a[at(i, j)] - sum;
            if (j < i) {
                l[at(i, j)] = x * l[at(j, j)];
            } else {
                const double diag = a[at(i, i)];
                // Rejects a pivot that is zero, negative or so small against the original diagonal
                // that adding x * rn is lost in rounding, before the square root is taken.
                if (diag + x * rn <= diag) {
                    ier = 129;
                    console::line() << "error in ludecp";
                    return;
                }
                l[at(i, i)] = 1.0 / std::sqrt(x);
            }
        }
    }
}

void luelmp(const double* l, const double* b, int32_t n, double* y) {
    // Forward: L w = b, skipping the leading zeros of b.
    int32_t first = 1;
    while (first <= n && b[first - 1] == 0.0) {
        y[first - 1] = 0.0;
        ++first;
    }
    for (int32_t i = first; i <= n; ++i) {
        double sum = 0.0;
        for (int32_t k = first; k < i; ++k) sum += l[at(i, k)] * y[k - 1];
        y[i - 1] = (b[i - 1] - sum) * l[at(i, i)];
    }
    // Backward: L^T y = w.
    for (int32_t i = n; i >= 1; --i) {
        // Entries after i already hold the solution while y[i - 1] still holds w, so one array is
        // enough.
        double sum = 0.0;
        for (int32_t k = i + 1; k <= n; ++k) sum += l[at(k, i)] * y[k - 1];
        y[i - 1] = (y[i - 1] - sum) * l[at(i, i)];
    }
}

}  // namespace qel1
