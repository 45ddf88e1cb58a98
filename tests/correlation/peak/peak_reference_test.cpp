// A second, plain implementation of the sub-pixel peak fit and of the peak search for one node,
// written for clarity rather than speed, against which the production routines are compared bit
// for bit on many generated planes, under each vector form.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console.hpp"
#include "find_peak.hpp"
#include "fit_layout.hpp"
#include "numeric.hpp"
#include "sfit1_imsl.hpp"
#include "simd_forms.hpp"

using namespace qel1;

namespace {

namespace ref {

// Packed lower triangle, (i, j) with j <= i, 1-based, as a 0-based offset.
std::size_t pk(int i, int j) { return static_cast<std::size_t>(i) * static_cast<std::size_t>(i - 1) / 2 + j - 1; }

// L L^T factor of the packed matrix a of order n; the diagonal holds 1 / L(i,i).
int32_t ludecp(const std::vector<double>& a, std::vector<double>& l, int n) {
    // Works row by row, so each entry needs just the rows above it and the earlier entries of its
    // own row. On refusal l is left partly filled and must not be used.
    l.assign(a.size(), 0.0);
    // Scale of the pivot test below. For the peak fit's reduced system n is 22, so rn is 1/352.
    const double rn = 1.0 / (16.0 * n);
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= i; ++j) {
            double x = a[pk(i, j)];
            for (int k = 1; k < j; ++k) x = x - l[pk(i, k)] * l[pk(j, k)];
            if (j < i) {
                // The diagonal holds reciprocals, so this multiplication is the division by
                // L(j,j). luelmp relies on the same convention; storing L(i,i) itself would break
                // both.
                l[pk(i, j)] = x * l[pk(j, j)];
            } else {
                // Refuses a pivot that is negative, zero or lost in rounding: x * rn must still
                // change the diagonal entry when added to it in double. This also keeps the square
                // root below away from negative values.
                if (a[pk(i, i)] + x * rn <= a[pk(i, i)]) {
                    console::line() << "error in ludecp";
                    return 129;
                }
                l[pk(i, i)] = 1.0 / std::sqrt(x);
            }
        }
    }
    return 0;
}

// Solves (L L^T) y = b; b and y are 1-based (entry 0 unused).
std::vector<double> luelmp(const std::vector<double>& l, const std::vector<double>& b, int n) {
    std::vector<double> y(static_cast<std::size_t>(n) + 1, 0.0);
    int first = 0;  // first row whose b is not 0
    for (int i = 1; i <= n; ++i) {
        double t = b[static_cast<std::size_t>(i)];
        // Leading zeros of b give leading zeros in y, so the sums can start at the first non-zero
        // row. An all-zero b leaves first at 0 and gives a zero solution.
        if (first == 0) {
            if (t == 0.0) {
                y[static_cast<std::size_t>(i)] = 0.0;
                continue;
            }
            first = i;
        }
        for (int k = first; k < i; ++k) t = t - l[pk(i, k)] * y[static_cast<std::size_t>(k)];
        y[static_cast<std::size_t>(i)] = t * l[pk(i, i)];
    }
    // Back substitution in place: the entries above i already hold final values, while entry i
    // still holds the forward result. The transposed factor is read as l(k, i), since just the
    // lower triangle is stored.
    for (int i = n; i >= 1; --i) {
        double t = y[static_cast<std::size_t>(i)];
        for (int k = i + 1; k <= n; ++k) t = t - l[pk(k, i)] * y[static_cast<std::size_t>(k)];
        y[static_cast<std::size_t>(i)] = t * l[pk(i, i)];
    }
    return y;
}

// Takes the squared distance, so no square root is needed. r2 must be positive: at 0 the product
// of 0 and minus infinity is NaN, which is why the callers leave out coincident points.
double phi(double r2) { return r2 * std::log(r2); }

// Thin-plate smoothing spline through n points (0-based tables); s(0..n-1), t(0..2).
int32_t sp1(const float* z, const float* x, const float* y, int n, double ro, double* s, double* t) {
    // The spline is the sum of s[m] * phi(r^2) plus the plane t[0] x + t[1] y + t[2], with the
    // weights s orthogonal to 1, x and y. Writing the first three weights in terms of the others
    // builds that condition in and leaves n - 3 unknowns, 22 for 25 points.
    const auto N = static_cast<std::size_t>(n);
    // Dense symmetric kernel matrix, zero diagonal.
    std::vector<std::vector<double>> e(N, std::vector<double>(N, 0.0));
    for (std::size_t p = 0; p < N; ++p)
        for (std::size_t q = 0; q < N; ++q)
            if (p != q) {
                const double dx = static_cast<double>(x[p]) - static_cast<double>(x[q]);
                const double dy = static_cast<double>(y[p]) - static_cast<double>(y[q]);
                e[p][q] = phi(dx * dx + dy * dy);
            }
    const double x1 = x[0], y1 = y[0], x2 = x[1], y2 = y[1], x3 = x[2], y3 = y[2];
    // Twice the signed area of the triangle of the first three points. It is a divisor below, so
    // these points must not lie on one line; the caller reorders its points for this reason.
    const double o = (x2 - x1) * (y3 - y1) - (x3 - x1) * (y2 - y1);
    std::vector<double> l1(N, 0.0), l2(N, 0.0), l3(N, 0.0);
    std::vector<std::vector<double>> q(N, std::vector<double>(N, 0.0));  // q[k], k = 3..n-1
    for (std::size_t k = 3; k < N; ++k) {
        const double xk = x[k], yk = y[k];
        // l1, l2 and l3 are the barycentric coordinates of point k in that triangle. The vector
        // q[k] is therefore orthogonal to 1, x and y; for instance its entries add up to 1 - l1 -
        // l2 - l3 = 0.
        l2[k] = ((xk - x1) * (y3 - y1) - (x3 - x1) * (yk - y1)) / o;
        l3[k] = ((x2 - x1) * (yk - y1) - (xk - x1) * (y2 - y1)) / o;
        l1[k] = 1.0 - l2[k] - l3[k];
        q[k][k] = 1.0;
        q[k][0] = -l1[k];
        q[k][1] = -l2[k];
        q[k][2] = -l3[k];
    }
    // Reduced system M(j, k) = ro q_j.q_k + q_j^T E q_k, b_j = q_j.z, j, k = 4..n.
    const int m = n - 3;
    std::vector<double> mat(static_cast<std::size_t>(m) * static_cast<std::size_t>(m + 1) / 2, 0.0);
    std::vector<double> b(static_cast<std::size_t>(m) + 1, 0.0);
    for (std::size_t k = 3; k < N; ++k) {
        // E q_k is computed once for each k and reused for every j below, which saves a full
        // matrix product per entry.
        std::vector<double> eq(N, 0.0);  // E q_k
        for (std::size_t a = 0; a < N; ++a) {
            double acc = 0.0;
            for (std::size_t c = 0; c < N; ++c) acc = acc + e[a][c] * q[k][c];
            eq[a] = acc;
        }
        // Starting at j = k fills the lower triangle alone, the part that ludecp reads. The
        // 0-based points 3 to n-1 become the 1-based rows 1 to m through the - 2.
        for (std::size_t j = k; j < N; ++j) {
            double qq = 0.0, qeq = 0.0;
            for (std::size_t a = 0; a < N; ++a) {
                qq = qq + q[j][a] * q[k][a];
                qeq = qeq + q[j][a] * eq[a];
            }
            mat[pk(static_cast<int>(j) - 2, static_cast<int>(k) - 2)] = ro * qq + qeq;
        }
        double bz = 0.0;
        for (std::size_t a = 0; a < N; ++a) bz = bz + q[k][a] * static_cast<double>(z[a]);
        b[k - 2] = bz;
    }
    std::vector<double> f;
    const int32_t ier = ludecp(mat, f, m);
    // A refused system returns before s or t is written, so a caller must look at the status
    // before using them.
    if (ier != 0) return ier;
    const std::vector<double> a = luelmp(f, b, m);
    double sum1 = 0.0, sum2 = 0.0, sum3 = 0.0;
    // The weights are the sum of a[k - 2] * q[k]. Each point from 3 on takes its coefficient
    // directly, and the first three collect the negated barycentric shares.
    for (std::size_t k = 3; k < N; ++k) {
        s[k] = a[k - 2];
        sum1 = sum1 + a[k - 2] * l1[k];
        sum2 = sum2 + a[k - 2] * l2[k];
        sum3 = sum3 + a[k - 2] * l3[k];
    }
    s[0] = -sum1;
    s[1] = -sum2;
    s[2] = -sum3;
    double rho[3];
    // What is left of z at the first three points after the smoothing term and the kernel sum. The
    // plane has to pass exactly through these three values.
    for (std::size_t p = 0; p < 3; ++p) {
        double acc = ro * s[p];
        for (std::size_t mm = 0; mm < N; ++mm)
            if (mm != p) acc = acc + s[mm] * e[p][mm];
        rho[p] = static_cast<double>(z[p]) - acc;
    }
    // Cramer's rule for the two slopes, with the same divisor o; the constant then follows from
    // the first point.
    t[0] = ((y3 - y1) * (rho[1] - rho[0]) - (y2 - y1) * (rho[2] - rho[0])) / o;
    t[1] = ((x2 - x1) * (rho[2] - rho[0]) - (x3 - x1) * (rho[1] - rho[0])) / o;
    t[2] = rho[0] - t[0] * x1 - t[1] * y1;
    return 0;
}

float sp2(float x, float y, const float* xd, const float* yd, int n, const double* s, const double* t) {
    // The sum runs in float, and each double term is rounded to float before it is added. Summing
    // in double, or in another order, would change the last bits that the tests compare.
    float value = 0.0f;
    for (int m = 0; m < n; ++m) {
        const float dx = x - xd[m];
        const float dy = y - yd[m];
        const float r2 = dx * dx + dy * dy;
        // On a fit point r2 is 0 and log would give minus infinity, so the term is left out; its
        // limit is 0.
        if (r2 != 0.0f) {
            const double r2d = r2;
            value = value + static_cast<float>((s[m] * r2d) * std::log(r2d));
        }
    }
    value = value + static_cast<float>(t[0] * static_cast<double>(x) + t[1] * static_cast<double>(y) + t[2]);
    return value;
}

// The zero defaults matter: when a plane has no element >= 0, the failure line prints ur and vr as
// they stand here, "0 0".
struct fit_out {
    float ur = 0, vr = 0, corrval = 0;
    int32_t ierr = 0;
    bool factorised = true;  // false: ludecp refused the system
    float xd[25]{}, yd[25]{};
    double s[25]{}, t[3]{};
};

// The peak of the plane c(i, j) = c[(i-1) + (j-1)*ldc]; prints its own failure lines.
fit_out sfit1(int nx, int ny, const float* c, int ldc, float roi) {
    fit_out r;
    auto at = [&](int i, int j) {
        return c[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(ldc)];
    };
    // Starting from 0 with >= lets an element of exactly 0 win, rejects wholly negative planes,
    // and among equal maxima takes the last in scan order, i running fastest.
    float cmax = 0.0f;
    int im = 0, jm = 0;
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i)
            if (at(i, j) >= cmax) {
                cmax = at(i, j);
                im = i;
                jm = j;
            }
    if (im == 0) {  // no element >= 0
        r.ierr = 1;
        console::line() << "instable found at" << r.ur << r.vr;
        return r;
    }
    float z[25];
    for (int row = 1; row <= 5; ++row)
        for (int l = 1; l <= 5; ++l) {
            const int k = 5 * (row - 1) + l;
            r.xd[k - 1] = static_cast<float>(l);
            r.yd[k - 1] = static_cast<float>(row);
            const int i = im - 3 + l, j = jm - 3 + row;
            // The maximum sits at (3, 3) of a 5 x 5 window with coordinates 1 to 5. Window points
            // beyond the plane count as 0, so a maximum on the border still has 25 values.
            z[k - 1] = (i >= 1 && i <= nx && j >= 1 && j <= ny) ? at(i, j) : 0.0f;
        }
    // Moves points 1, 5 and 21, the corners (1,1), (5,1) and (1,5), to the front, where sp1 takes
    // its triangle: o = 4 * 4 - 0 = 16. Without the swaps the first three points would share a row
    // and o would be 0.
    const int loc1[3] = {1, 2, 3}, loc2[3] = {1, 5, 21};
    for (int i = 0; i < 3; ++i) {
        std::swap(r.xd[loc1[i] - 1], r.xd[loc2[i] - 1]);
        std::swap(r.yd[loc1[i] - 1], r.yd[loc2[i] - 1]);
        std::swap(z[loc1[i] - 1], z[loc2[i] - 1]);
    }
    // A refused system prints just the line from ludecp. The results keep their zeros, and
    // factorised tells this case from the other failures.
    if (sp1(z, r.xd, r.yd, 25, static_cast<double>(roi), r.s, r.t) != 0) {
        r.factorised = false;
        r.ierr = 1;
        return r;
    }
    // best starts at 0 and is carried through all levels. If the spline is negative at every point
    // tried, the result stays at the window centre with value 0.
    float ur = 3.0f, vr = 3.0f, best = 0.0f, xc = 3.0f, h = 2.0f;
    int evaluations = 0;
    for (int level = 1; level <= 8; ++level) {
        // The spacing halves at each level: h = 4 gives steps of 0.25 over +-0.5, and h = 512 at
        // level 8 gives steps of 1/512 over +-1/256.
        h = 2.0f * h;
        const float step = 1.0f / h;
        const float half = 2.0f / h;
        // The y centre is fixed for a whole level, so y can move at most 0.5 + 0.25 + ... + 1/256
        // = 0.99609375 from 3.
        const float yc = vr;
        for (float y = yc - half; y <= yc + half; y = y + step) {
            for (float x = xc - half; x <= xc + half; x = x + step) {
                const float v = sp2(x, y, r.xd, r.yd, 25, r.s, r.t);
                ++evaluations;
                // With >= a later point of equal value replaces an earlier one, so the order of
                // the loops is part of the result.
                if (v >= best) {
                    ur = x;
                    vr = y;
                    best = v;
                }
            }
            // The x centre follows the best point after every row, not after every level, so x can
            // drift further than y. Moving this line out of the y loop would change which points
            // are evaluated.
            xc = ur;
        }
    }
    // Eight levels of 5 x 5 points. The steps are powers of two and exact in float, so the loops
    // reach their upper ends; a rounding slip would show up as another count.
    EXPECT_EQ(evaluations, 200);
    // Window coordinate 3 is the integer maximum: with im = 17, a fitted 3.25 becomes 17.25 in the
    // plane.
    ur = ur + static_cast<float>(im - 3);
    vr = vr + static_cast<float>(jm - 3);
    r.ur = ur;
    r.vr = vr;
    r.corrval = best;
    // A peak outside the plane is a failure too, but its position and value stay in the result and
    // are still compared, unlike those of a refused system.
    if (1.0f <= ur && ur <= static_cast<float>(nx) && 1.0f <= vr && vr <= static_cast<float>(ny)) {
        r.ierr = 0;
    } else {
        r.ierr = 1;
        console::line() << "instable found at" << ur << vr;
    }
    return r;
}

// Skips 0 and the closed range from 3 to 4. Codes such as 2.9999 and 4.0001 are still fitted.
bool skipped(float f) { return f == 0.0f || (f >= 3.0f && f < 4.0f) || f == 4.0f; }

// The peak search of node n (direct plane) on grille g; returns the fit when there was one.
bool find_peak_node(const qel1_state& s, table2<float>& g, int n, fit_out& fit) {
    // Results go to g, which is apart from the state, so that find_peak can later start from the
    // same untouched input.
    if (skipped(g(n, 3))) return false;
    const int nx = s.corr.ncor(n, 1), ny = s.corr.ncor(n, 2);
    std::vector<float> plane(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny));
    for (int j = 1; j <= ny; ++j)
        for (int k = 1; k <= nx; ++k)
            plane[static_cast<std::size_t>(k - 1) + static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(nx)] =
                s.corr.corr_tab(n, k, j);
    fit = sfit1(nx, ny, plane.data(), nx, s.mek.roi);
    // A failed fit changes the status alone; columns 4 to 6 keep what they held.
    if (fit.ierr == 1) {
        g(n, 3) = 3.3f;
        return true;
    }
    const float ur = fit.ur, vr = fit.vr;
    // Both bounds are strict: for a plane 33 wide the peak must lie between 2 and 31, so a peak at
    // exactly 31 gets -2. The displacement is stored in either case.
    if (ur > 2.0f && ur + 2.0f < static_cast<float>(nx) && vr > 2.0f && vr + 2.0f < static_cast<float>(ny)) {
        g(n, 3) = 1.0f;
    } else {
        g(n, 3) = -2.0f;
        g(n, 6) = fit.corrval;
    }
    // Plane index of zero displacement: boxes of 31 and 63 give (63 - 31) * 0.5 + 1 = 17.
    const float k0 = static_cast<float>(s.grid.is(n, 1) - s.grid.ib(n, 1)) * 0.5f + 1.0f;
    const float j0 = static_cast<float>(s.grid.is(n, 2) - s.grid.ib(n, 2)) * 0.5f + 1.0f;
    const float dx = k0 - ur;
    const float dy = j0 - vr;
    // The shift already applied is rounded to whole pixels. Column 4 holds it with its own sign
    // and column 5 negated, hence minus here and plus below: a shift of 5 with the peak at 18
    // gives 17 - 18 - 5 = -6.
    g(n, 4) = dx - static_cast<float>(num::nint(g(n, 4)));
    g(n, 5) = dy + static_cast<float>(num::nint(g(n, 5)));
    g(n, 6) = fit.corrval;
    return true;
}

}  // namespace ref

// ---- generated planes ----

struct rng {
    // The sequence depends on the seed alone, through unsigned arithmetic modulo 2^64, so a seed
    // printed with a mismatch gives the same numbers again.
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The top 53 bits fit a double exactly, so the largest result is 1 - 2^-53 and 1 itself cannot
    // occur.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    int pick(int count) { return static_cast<int>(next() % static_cast<uint64_t>(count)); }
};

// The order must match the names in kind_name, and count must stay last, since the fit test loops
// up to it to reach each kind.
enum class kind {
    gauss,        // one smooth peak with a sub-pixel centre anywhere, light noise
    gauss_edge,   // the same, centre near or beyond the plane's border
    two_peaks,    // two peaks of close heights
    gauss_biased, // a peak on a negative floor
    noise01,      // uniform noise in [0, 1)
    noise_pm,     // uniform noise in [-1, 1)
    quantised,    // values in quarters: ties of the integer maximum
    flat,         // one constant
    flat_bump,    // a constant with one raised element
    sink,         // -1 everywhere but one element 0
    negative,     // no element >= 0
    scaled,       // a peak scaled by 1e-6 or 1e4
    count
};

const char* kind_name(kind k) {
    static const char* names[] = {"gauss", "gauss_edge", "two_peaks", "gauss_biased", "noise01", "noise_pm",
                                  "quantised", "flat", "flat_bump", "sink", "negative", "scaled"};
    return names[static_cast<int>(k)];
}

// Fills c(i, j) = c[(i-1) + (j-1)*ldc] for i <= nx, j <= ny; the padding rows i > nx get junk.
void make_plane(kind kd, int nx, int ny, int ldc, rng& g, std::vector<float>& c) {
    c.assign(static_cast<std::size_t>(ldc) * static_cast<std::size_t>(ny), 0.0f);
    // Values of 5 to 9 exceed the plane's own in every kind but scaled, so code that reads the
    // padding would normally pick a wrong maximum there.
    for (auto& v : c) v = static_cast<float>(g.uniform(5.0, 9.0));  // junk where the plane is not
    auto set = [&](int i, int j, double v) {
        c[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(ldc)] =
            static_cast<float>(v);
    };
    auto gaussian = [](double i, double j, double cx, double cy, double sigma) {
        return std::exp(-((i - cx) * (i - cx) + (j - cy) * (j - cy)) / (2.0 * sigma * sigma));
    };
    // These parameters are drawn whether or not the kind uses them. Adding, removing or reordering
    // a draw changes the planes that existing seeds give.
    const double cx = g.uniform(1.0, nx), cy = g.uniform(1.0, ny);
    const double sigma = g.uniform(0.5, 2.5);
    const double amp = g.uniform(0.3, 1.0);
    double ex = cx, ey = cy;
    if (kd == kind::gauss_edge) {
        // The centre lies from 1.5 inside to 1.5 beyond the last index on the far side, 31.5 to
        // 34.5 for nx = 33, and from -0.5 to 2.5 on the near side.
        ex = g.pick(2) ? g.uniform(-0.5, 2.5) : nx + 1 - g.uniform(-0.5, 2.5);
        ey = g.pick(2) ? g.uniform(-0.5, 2.5) : ny + 1 - g.uniform(-0.5, 2.5);
        // Both coordinates are near a border in 4 of 9 cases on average. Otherwise one of them
        // goes back to its ordinary value, which gives a peak at one side instead of a corner.
        if (g.pick(3) == 0) ey = cy;
        else if (g.pick(3) == 0) ex = cx;
    }
    const double cx2 = g.uniform(1.0, nx), cy2 = g.uniform(1.0, ny);
    const double flat = std::vector<double>{0.0, 0.25, 1.0, 0.7, -0.0}[static_cast<std::size_t>(g.pick(5))];
    const int bi = 1 + g.pick(nx), bj = 1 + g.pick(ny);
    const double scale = g.pick(2) ? 1e-6 : 1e4;
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i) {
            const double noise = g.uniform(-1.0, 1.0);
            double v = 0.0;
            switch (kd) {
            case kind::gauss: v = amp * gaussian(i, j, cx, cy, sigma) + 0.02 * noise; break;
            case kind::gauss_edge: v = amp * gaussian(i, j, ex, ey, sigma) + 0.02 * noise; break;
            case kind::two_peaks:
                v = amp * gaussian(i, j, cx, cy, sigma) + 0.97 * amp * gaussian(i, j, cx2, cy2, 1.0) + 0.01 * noise;
                break;
            case kind::gauss_biased: v = amp * gaussian(i, j, cx, cy, sigma) - 0.4 + 0.02 * noise; break;
            case kind::noise01: v = 0.5 + 0.5 * noise; break;
            case kind::noise_pm: v = noise; break;
            // noise + 1 lies in [0, 2), so the values are 0, 0.25, 0.5 or 0.75. The maximum is
            // then shared by many elements, and the tie rule decides.
            case kind::quantised: v = std::floor((noise + 1.0) * 2.0) / 4.0; break;
            case kind::flat: v = flat; break;
            case kind::flat_bump: v = (i == bi && j == bj) ? flat + 0.5 : flat; break;
            // The single 0 is the largest element and just passes the >= 0 test of the maximum
            // search.
            case kind::sink: v = (i == bi && j == bj) ? 0.0 : -1.0; break;
            // The values stay between -1 and -0.01, so the maximum search finds nothing and the
            // fit fails before any spline is built.
            case kind::negative: v = -0.01 - 0.99 * (0.5 + 0.5 * noise); break;
            case kind::scaled: v = scale * (gaussian(i, j, cx, cy, sigma) + 0.05 * noise); break;
            case kind::count: break;
            }
            set(i, j, v);
        }
}

uint32_t bits(float x) { return std::bit_cast<uint32_t>(x); }

struct fit_case {
    kind kd;
    int nx, ny;
    float roi;
    uint64_t seed;
};

std::string describe(const fit_case& fc) {
    std::ostringstream o;
    o << kind_name(fc.kd) << " " << fc.nx << "x" << fc.ny << " roi " << fc.roi << " seed " << fc.seed;
    return o.str();
}

// Whether the system for roi can be factorised at all (checked once per roi with the reference).
bool factorisable(float roi) {
    // The values z can all be 0, because the matrix depends on the point positions and the
    // smoothing coefficient alone.
    float x[25], y[25], z[25]{};
    fit_layout(x, y);
    double s[25], t[3];
    // Keeps the line that ludecp prints on refusal out of the test output.
    console::capture cap;
    return ref::sp1(z, x, y, 25, static_cast<double>(roi), s, t) == 0;
}

class PeakReference : public simd_forms_test {};

}  // namespace

// sfit1_imsl against the reference: position, value, status and console lines, bit for bit, on
// generated planes of many kinds, sizes and smoothing coefficients (one fit record throughout, so
// that changes of roi between calls are exercised too). The evaluation sp2 is also compared on the
// production's own weights, where its roundings are fully fixed.
TEST_P(PeakReference, FitAgreesBitForBit) {
    // 0 makes the spline pass through the points. Negative coefficients lower the diagonal of the
    // reduced system, and -50 lowers it far enough for ludecp to refuse.
    const float rois[] = {1.0f, 0.0f, 0.001f, 0.1f, 0.5f, 2.0f, 10.0f, 1000.0f, -0.0001f, -1.0f, -50.0f};
    const int sizes[][2] = {{33, 33}, {5, 5}, {1, 1}, {2, 3}, {3, 7}, {7, 3}, {9, 12}, {17, 33}, {65, 65}};
    // Nine sizes and twelve kinds make 108 pairs, each taken 6 times for roi 1 and twice for the
    // ten other coefficients: 108 * 26 = 2808 cases.
    std::vector<fit_case> cases;
    uint64_t seed = 1;
    for (const float roi : rois)
        for (const auto& sz : sizes)
            for (int k = 0; k < static_cast<int>(kind::count); ++k)
                for (int rep = 0; rep < (roi == 1.0f ? 6 : 2); ++rep)
                    cases.push_back({static_cast<kind>(k), sz[0], sz[1], roi, seed++});
    // Shuffled, so that the smoothing coefficient changes between most calls.
    rng order{77};
    for (std::size_t i = cases.size() - 1; i > 0; --i)
        std::swap(cases[i], cases[static_cast<std::size_t>(order.next() % (i + 1))]);

    peakopt fit;
    int compared = 0, failures_seen = 0, refused = 0, sp2_checked = 0;
    std::vector<std::string> mismatches;
    int fit_mismatches = 0, sp2_mismatches = 0;
    std::vector<float> c;
    for (const fit_case& fc : cases) {
        rng g{fc.seed * 0x2545F4914F6CDD1Dull};
        // Every third seed gets a leading dimension larger than nx, so that a mix-up of the two
        // shows.
        const int ldc = fc.nx + (fc.seed % 3 == 0 ? 3 : 0);
        make_plane(fc.kd, fc.nx, fc.ny, ldc, g, c);

        ref::fit_out want;
        std::string want_text;
        {
            console::capture cap;
            want = ref::sfit1(fc.nx, fc.ny, c.data(), ldc, fc.roi);
            want_text = cap.text();
        }
        // Values put in before the call, so that an output left unwritten shows up. The reference
        // status is 0 or 1, never -7.
        float ur = -7, vr = -7, corrval = -7;
        int32_t ierr = -7;
        std::string got_text;
        {
            console::capture cap;
            sfit1_imsl(fit, fc.nx, fc.ny, c.data(), ldc, ur, vr, corrval, fc.roi, ierr);
            got_text = cap.text();
        }
        ++compared;
        if (want.ierr) ++failures_seen;
        if (!want.factorised) ++refused;
        // With a refused system the three results are of no use; only status and lines count.
        const bool values_matter = want.factorised;
        // Comparing bits rather than values also tells -0.0 from 0.0 and lets equal NaN patterns
        // match.
        if (ierr != want.ierr || got_text != want_text ||
            (values_matter && (bits(ur) != bits(want.ur) || bits(vr) != bits(want.vr) ||
                               bits(corrval) != bits(want.corrval)))) {
            std::ostringstream o;
            // Nine significant digits identify a float uniquely, so two values that differ in the
            // last bit also print differently.
            o.precision(9);
            o << describe(fc) << " ldc " << ldc << ": reference ur " << want.ur << " vr " << want.vr << " corrval "
              << want.corrval << " ierr " << want.ierr << " [" << want_text << "], production ur " << ur << " vr " << vr
              << " corrval " << corrval << " ierr " << ierr << " [" << got_text << "]";
            mismatches.push_back(o.str());
            ++fit_mismatches;
        }
        // sp2 on the production's weights, at the points of the first and last search levels.
        if (want.factorised && want.ierr == 0 && fc.seed % 4 == 0) {
            for (int a = -2; a <= 2; ++a)
                for (int b = -2; b <= 2; ++b) {
                    // The quarter steps cover the first level's +-0.5 and the 1/512 steps the last
                    // level's grid: a = 2, b = -1 gives x = 3.5 - 1/512.
                    const float x = 3.0f + static_cast<float>(a) * 0.25f + static_cast<float>(b) / 512.0f;
                    const float y = 3.0f + static_cast<float>(b) * 0.25f - static_cast<float>(a) / 512.0f;
                    // Both evaluations take the same weights, so a difference here comes from the
                    // evaluation and not from the solver.
                    const float mine =
                        ref::sp2(x, y, fit.xdata.data(), fit.ydata.data(), 25, fit.s.data(), fit.t.data());
                    const float theirs = sp2(x, y, fit.xdata.data(), fit.ydata.data(), 25, fit.s.data(), fit.t.data());
                    ++sp2_checked;
                    if (bits(mine) != bits(theirs)) {
                        std::ostringstream o;
                        o.precision(9);
                        o << describe(fc) << ": sp2(" << x << ", " << y << ") reference " << mine << " production "
                          << theirs;
                        mismatches.push_back(o.str());
                        ++sp2_mismatches;
                    }
                }
        }
    }
    for (std::size_t i = 0; i < mismatches.size() && i < 20; ++i) ADD_FAILURE() << mismatches[i];
    EXPECT_EQ(fit_mismatches, 0) << "of " << compared << " fits disagree";
    EXPECT_EQ(sp2_mismatches, 0) << "of " << sp2_checked << " sp2 values disagree";
    // The set must exercise the failure paths too.
    EXPECT_GT(failures_seen, 100);
    EXPECT_GT(refused, 0);
    EXPECT_FALSE(factorisable(-50.0f));
    EXPECT_TRUE(factorisable(0.0f));
    RecordProperty("fits", compared);
    RecordProperty("sp2_points", sp2_checked);
    std::cout << "[ oracle   ] " << compared << " fits (" << failures_seen << " failed, " << refused
              << " refused systems), " << sp2_checked << " sp2 points\n";
}

namespace {

// Sizes 31 and 63 give a plane of 33 elements in that direction; equal sizes give a single
// element.
struct node_setup {
    int ib1, ib2, is1, is2;  // box sizes: ncor = is - ib + 1
};

}  // namespace

// find_peak against the reference node by node: all seven columns of grille, the results of the
// fitted nodes and the failure lines in node order. Nodes of different box sizes share one plane
// table whose unused part holds junk; statuses include the skipped ones and their neighbours.
TEST_P(PeakReference, FindPeakAgreesBitForBit) {
    const node_setup setups[] = {{31, 31, 63, 63}, {15, 21, 31, 41}, {1, 1, 5, 7}, {31, 31, 31, 31},
                                 {9, 9, 13, 11}, {5, 3, 37, 9}};
    // The first twelve codes are fitted and the last six skipped, so about two thirds of the nodes
    // get a fit. 2.9999 and 4.0001 lie just outside the skipped range.
    const float statuses[] = {-1.0f, -1.0f, -1.0f, -1.0f, 1.0f, -2.0f, 2.0f, 9.0f, 9.1f, 2.9999f, 4.0001f, 10.0f,
                              0.0f, 3.0f, 3.3f, 3.5f, 3.9999f, 4.0f};
    // The halves of both signs show how the shift is rounded, and 0.49 and 0.5 lie on either side
    // of that step.
    const float shifts[] = {0.0f, 1.5f, -1.5f, 2.5f, -2.5f, 0.49f, 0.5f, -0.5f, 5.0f, -3.0f, 100.0f, 7.25f};
    const int n = 600;
    int total_fitted = 0, total_failed = 0, total_edge = 0;
    for (const int corrmod : {0, 2, 3, -1}) {
        for (const float roi : {1.0f, 0.25f, 0.0f}) {
            // The twelve combinations of corrmod and roi give twelve different seeds; corrmod -1
            // with roi 0 gives the smallest, 983.
            rng g{static_cast<uint64_t>(1000 + corrmod * 17) + static_cast<uint64_t>(roi * 64)};
            auto s = std::make_unique<qel1_state>();
            s->mek.roi = roi;
            s->corr.corrmod = corrmod;
            s->grid.grille.resize(1, n, 1, 7, 0.0f);
            s->grid.ib.resize(1, n, 1, 2, 0);
            s->grid.is.resize(1, n, 1, 2, 0);
            s->corr.ncor.resize(1, n, 1, 2, 0);
            int kmax = 1, jmax = 1;
            for (int i = 1; i <= n; ++i) {
                const node_setup& b = setups[static_cast<std::size_t>(g.pick(6))];
                s->grid.ib(i, 1) = b.ib1;
                s->grid.ib(i, 2) = b.ib2;
                s->grid.is(i, 1) = b.is1;
                s->grid.is(i, 2) = b.is2;
                s->corr.ncor(i, 1) = b.is1 - b.ib1 + 1;
                s->corr.ncor(i, 2) = b.is2 - b.ib2 + 1;
                // The shared table must hold the largest plane in each direction; smaller nodes
                // fill just a corner of it.
                kmax = std::max(kmax, s->corr.ncor(i, 1));
                jmax = std::max(jmax, s->corr.ncor(i, 2));
                s->grid.grille(i, 1) = static_cast<float>(10 * i);
                s->grid.grille(i, 2) = 50.0f;
                s->grid.grille(i, 3) = statuses[static_cast<std::size_t>(g.pick(18))];
                s->grid.grille(i, 4) = shifts[static_cast<std::size_t>(g.pick(12))] * (g.pick(2) ? 1.0f : -1.0f);
                s->grid.grille(i, 5) = shifts[static_cast<std::size_t>(g.pick(12))] * (g.pick(2) ? 1.0f : -1.0f);
                // Random contents in columns 6 and 7, so that a write to a node that should keep
                // them is noticed.
                s->grid.grille(i, 6) = static_cast<float>(g.uniform(-1.0, 1.0));
                s->grid.grille(i, 7) = static_cast<float>(g.uniform(-1.0, 1.0));
            }
            s->grid.mg = n;
            s->grid.ng = 1;
            s->corr.corr_tab.resize(n, kmax, jmax, 0.0f);
            std::vector<float> c;
            for (int i = 1; i <= n; ++i) {
                const int nx = s->corr.ncor(i, 1), ny = s->corr.ncor(i, 2);
                // Mostly peaks; some noise, edge peaks and negative planes for the other codes.
                const kind kinds[] = {kind::gauss, kind::gauss, kind::gauss, kind::gauss_edge, kind::gauss_edge,
                                      kind::noise01, kind::negative, kind::two_peaks, kind::quantised, kind::sink};
                // The leading dimension is kmax, so the elements from nx + 1 to kmax of each line
                // hold make_plane's junk, and the lines after ny get 6.5 below.
                make_plane(kinds[g.pick(10)], nx, ny, kmax, g, c);
                for (int j = 1; j <= jmax; ++j)
                    for (int k = 1; k <= kmax; ++k)
                        s->corr.corr_tab(i, k, j) =
                            (j <= ny) ? c[static_cast<std::size_t>(k - 1) +
                                          static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(kmax)]
                                      : 6.5f;  // junk beyond the node's plane
            }

            // The copy is taken, and the reference run, before find_peak, because find_peak
            // overwrites the grille that the reference starts from.
            table2<float> want = s->grid.grille;
            std::vector<ref::fit_out> fits(static_cast<std::size_t>(n) + 1);
            std::vector<bool> fitted(static_cast<std::size_t>(n) + 1, false);
            std::string want_text;
            {
                console::capture cap;
                for (int i = 1; i <= n; ++i)
                    fitted[static_cast<std::size_t>(i)] =
                        ref::find_peak_node(*s, want, i, fits[static_cast<std::size_t>(i)]);
                want_text = cap.text();
            }
            std::string got_text;
            {
                console::capture cap;
                find_peak(*s);
                got_text = cap.text();
            }
            SCOPED_TRACE(testing::Message() << "corrmod " << corrmod << " roi " << roi);
            // Compares the whole text, so the failure lines must also come in node order, however
            // the nodes are worked through.
            EXPECT_EQ(got_text, want_text);
            int bad = 0;
            for (int i = 1; i <= n; ++i) {
                bool same = true;
                // Runs over every node, skipped ones included, so their seven columns must come
                // through unchanged.
                for (int col = 1; col <= 7; ++col) same = same && bits(s->grid.grille(i, col)) == bits(want(i, col));
                const ref::fit_out& f = fits[static_cast<std::size_t>(i)];
                // The entries of res are compared for fitted nodes alone; a skipped node has no
                // reference result to set against them.
                if (fitted[static_cast<std::size_t>(i)]) {
                    same = same && bits(s->res.ur(i)) == bits(f.ur) && bits(s->res.vr(i)) == bits(f.vr) &&
                           bits(s->res.corrval(i)) == bits(f.corrval);
                    ++total_fitted;
                    if (f.ierr) ++total_failed;
                    else if (want(i, 3) == -2.0f) ++total_edge;
                }
                if (!same && ++bad <= 10) {
                    std::ostringstream o;
                    o.precision(9);
                    o << "node " << i << " ncor " << s->corr.ncor(i, 1) << "x" << s->corr.ncor(i, 2) << ": reference";
                    for (int col = 3; col <= 6; ++col) o << " " << want(i, col);
                    o << " (ur " << f.ur << " vr " << f.vr << " c " << f.corrval << "), production";
                    for (int col = 3; col <= 6; ++col) o << " " << s->grid.grille(i, col);
                    if (fitted[static_cast<std::size_t>(i)])
                        o << " (ur " << s->res.ur(i) << " vr " << s->res.vr(i) << " c " << s->res.corrval(i) << ")";
                    ADD_FAILURE() << o.str();
                }
            }
            EXPECT_EQ(bad, 0) << "of " << n << " nodes disagree";
        }
    }
    // Both the failed and the edge status must occur often enough for the agreement to cover those
    // branches.
    EXPECT_GT(total_failed, 50);
    EXPECT_GT(total_edge, 50);
    std::cout << "[ oracle   ] " << total_fitted << " node fits (" << total_failed << " failed, " << total_edge
              << " at the edge)\n";
}

PIV_SIMD_FORMS(PeakReference);
