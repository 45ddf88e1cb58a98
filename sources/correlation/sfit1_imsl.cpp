/*
 * Finds a correlation peak to a fraction of a cell by fitting a smoothing surface to the 25 values
 * around the largest one and searching that surface on ever finer grids. Work that depends only on
 * point positions and the coefficient (kernel entries, affine coordinates, factor) is split from
 * work on the values, so sfit1_imsl can keep the first part in fit.system between calls.
 * sp1_system must therefore have ended with status 0 before sp1_weights runs, and sp2 needs the
 * weights of the latter. The first three points in the arrays carry the affine part, so their
 * choice matters throughout.
 */
#include "sfit1_imsl.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <utility>

#include "console.hpp"
#include "ludecp.hpp"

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
    // Zero cannot mark a free slot, because the point (0, 0) has an all-zero key.
    evaluation_memo() { keys_.fill(empty); }
    // Value at (x, y), computed by f on the first request.
    template <class F>
    float get(float x, float y, F&& f) {
        uint32_t bx, by;
        std::memcpy(&bx, &x, sizeof bx);
        std::memcpy(&by, &y, sizeof by);
        const uint64_t key = (static_cast<uint64_t>(bx) << 32) | by;
        // The top 9 bits of the 64-bit product select one of the 512 slots.
        std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> (64 - bits));
        // Linear probing, wrapping at the end of the table. It ends only because a free slot
        // exists; more search levels or points would need a larger table.
        while (keys_[slot] != empty) {
            if (keys_[slot] == key) return values_[slot];
            slot = (slot + 1) & (slots - 1);
        }
        keys_[slot] = key;
        values_[slot] = f(x, y);
        return values_[slot];
    }

private:
    static constexpr int bits = 9;
    static constexpr std::size_t slots = std::size_t{1} << bits;  // more than the 200 points of a search
    static constexpr uint64_t empty = ~uint64_t{0};               // two NaN coordinates: never a point
    std::array<uint64_t, slots> keys_;
    std::array<float, slots> values_{};
};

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
    // im stays 0 when no element is >= 0, since corrval starts at 0; a NaN element fails the
    // comparison and is passed over.
    int32_t im = 0, jm = 0;
    for (int32_t j = 1; j <= ny; ++j) {
        for (int32_t i = 1; i <= nx; ++i) {
            if (at(i, j) >= corrval) {
                corrval = at(i, j);
                im = i;
                jm = j;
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
            // Local coordinates run from 1 to 5 with x fastest, and l = r = 3 (k = 12) is the
            // integer maximum itself.
            const int32_t k = 5 * (r - 1) + l - 1;
            const int32_t i = im - 3 + l, j = jm - 3 + r;
            fit.xdata[k] = static_cast<float>(l);
            fit.ydata[k] = static_cast<float>(r);
            z[k] = (i >= 1 && i <= nx && j >= 1 && j <= ny) ? at(i, j) : 0.0f;
        }
    }
    // Brings the corners (1, 1), (5, 1) and (1, 5) to the front. In grid order the first three
    // points are (1, 1), (2, 1), (3, 1), which lie on one line and would make sys.o zero.
    const int32_t loc1[3] = {1, 2, 3};
    const int32_t loc2[3] = {1, 5, 21};
    exchg(fit.xdata.data(), fit.ydata.data(), z, loc1, loc2, 3);

    const double ro = static_cast<double>(roi);
    // The swapped local positions are the same on every call, so the coefficient alone decides
    // whether the kept system still fits.
    if (!fit.system_ready || !same_bits(fit.system.ro, ro)) {
        sp1_system(fit.xdata.data(), fit.ydata.data(), fit_points, ro, fit.system);
        fit.system_ready = true;
    } else if (fit.system.ier != 0) {
        // A kept system that failed is not factorised again; this path prints the line because it
        // does not call ludecp.
        console::line() << "error in ludecp";
    }
    if (fit.system.ier != 0) {
        ur = vr = corrval = 0.0f;
        ierr = 1;
        return;
    }
    sp1_weights(fit.system, z, fit.s.data(), fit.t.data());

    // Refinement: eight levels of 5 x 5 points, steps 1/4 .. 1/512.
    evaluation_memo memo;
    const auto spline = [&](float x, float y) {
        return sp2(x, y, fit.xdata.data(), fit.ydata.data(), fit_points, fit.s.data(), fit.t.data());
    };
    // The search starts at the integer maximum. With best at 0, a surface that is negative at
    // every visited point leaves u = v = 3 and a value of 0.
    float u = 3.0f, v = 3.0f, best = 0.0f, xc = 3.0f, h = 2.0f;
    for (int level = 0; level < 8; ++level) {
        // h goes 4, 8, .. 512, so the first level spans +-1/2 in steps of 1/4. Powers of two keep
        // these floats exact, so each loop reaches its upper bound and makes exactly five steps.
        h = 2.0f * h;
        const float step = 1.0f / h;
        const float half = 2.0f / h;
        const float yc = v;
        for (float y = yc - half; y <= yc + half; y += step) {
            for (float x = xc - half; x <= xc + half; x += step) {
                const float value = memo.get(x, y, spline);
                if (value >= best) {
                    u = x;
                    v = y;
                    best = value;
                }
            }
            // The x centre follows the best point after every row, while yc stays fixed for the
            // level; rows of one level can thus cover different x ranges.
            xc = u;
        }
    }

    // Local 3 maps to the integer maximum: im = 10 and u = 3.25 give ur = 10.25.
    ur = u + static_cast<float>(im - 3);
    vr = v + static_cast<float>(jm - 3);
    corrval = best;
    // A peak at the border can leave the plane: im = 1 and u = 2.75 give ur = 0.75 and ierr = 1,
    // with the computed position and value still returned.
    if (ur >= 1.0f && ur <= static_cast<float>(nx) && vr >= 1.0f && vr <= static_cast<float>(ny)) {
        ierr = 0;
    } else {
        ierr = 1;
        console::line() << "instable found at" << ur << vr;
    }
}
