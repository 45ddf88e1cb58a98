// Patch splines on the output grid, blended across the band overlaps.
#include "esgd.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "calsp.hpp"
#include "cutvf.hpp"

namespace {

// Points, partition and fitted splines of one velocity component.
struct fitted_field {
    // The tables have room for 24 by 24 patches, the limits passed to cutvf: 25 band edges along
    // each axis, 577 patch starts (one more than the 576 patches) and three linear coefficients
    // per patch.
    int32_t np = 0, nx = 0, ny = 0;
    float xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    table1<float> xp, yp, f;
    table1<double> bxmin{1, 25}, bxmax{1, 25}, bymin{1, 25}, bymax{1, 25};
    table1<int32_t> patch_start{1, 577}, indx;
    table1<double> weights, linear{1, 3 * 576};

    template <class G>
    fitted_field(int32_t np_, int32_t nopt, double ro, unsigned seed, G g)
        : np(np_), xp(1, np_), yp(1, np_), f(1, np_) {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        // Both starting limits are far outside the data, so the first point replaces them. The
        // grid later spans the extremes of the points drawn, not the nominal box of 0 to 40 by 10
        // to 40.
        xmin = ymin = 1e30f;
        xmax = ymax = -1e30f;
        for (int32_t p = 1; p <= np; ++p) {
            xp(p) = 40.0f * u(gen);
            yp(p) = 10.0f + 30.0f * u(gen);
            f(p) = static_cast<float>(g(xp(p), yp(p)));
            xmin = std::min(xmin, xp(p));
            xmax = std::max(xmax, xp(p));
            ymin = std::min(ymin, yp(p));
            ymax = std::max(ymax, yp(p));
        }
        // The calls build on each other: cutvf sets nx, ny and the bands, cpdr derives patch_start
        // from them, ipcr fills indx, and calsp fits weights and linear from all of these.
        cutvf(0, 0, np, xmin, xmax, ymin, ymax, nx, ny, bxmin, bxmax, bymin, bymax, nopt, 0.2f, 24, 24, 2);
        cpdr(np, xp, yp, bxmin, bxmax, nx, bymin, bymax, ny, patch_start);
        // The total number of patch members is known only after cpdr, as the last entry of
        // patch_start. A point in an overlap belongs to more than one patch, so this can exceed
        // np.
        indx.resize(1, patch_start(nx * ny + 1));
        weights.resize(1, patch_start(nx * ny + 1));
        ipcr(np, xp, yp, bxmin, bxmax, nx, bymin, bymax, ny, patch_start, indx);
        spline_work work(1000);
        calsp(np, xp, yp, f, weights, linear, patch_start, indx, nx, ny, ro, work, 1000);
    }

    // Grid values start at -999, far from any field value used here, so a point that esgd skips
    // fails the comparisons. m and n must be at least 2, because the steps divide by m - 1 and n -
    // 1.
    table1<float> grid(int32_t kind, int32_t m, int32_t n) const {
        table1<float> g(1, m * n, -999.0f);
        const double dx = (static_cast<double>(xmax) - static_cast<double>(xmin)) / (m - 1);
        const double dy = (static_cast<double>(ymax) - static_cast<double>(ymin)) / (n - 1);
        esgd(xp, yp, np, weights, linear, patch_start, indx, bxmin, bxmax, nx, bymin, bymax, ny, g, m * n, dx, dy,
             kind, m, n);
        return g;
    }
    // Evaluates the spline of the single patch (i, j) with no blending. Kind 1 is the value, 2 the
    // x slope and any other kind the y slope, in step with the kinds passed to esgd; the count is
    // dropped.
    double s(int32_t kind, int32_t i, int32_t j, double x, double y) const {
        int32_t count = 0;
        if (kind == 1) return evsuv(i, j, x, y, count, xp, yp, weights, linear, patch_start, indx, nx, ny);
        if (kind == 2) return evsdx(i, j, x, y, count, xp, yp, weights, linear, patch_start, indx, nx, ny);
        return evsdy(i, j, x, y, count, xp, yp, weights, linear, patch_start, indx, nx, ny);
    }
};

// The two slope functions are the derivatives of this one written out by hand, so a change to a
// wave number here has to be carried into both.
double vortex(double x, double y) { return std::sin(0.15 * x) * std::cos(0.1 * y); }
double vortex_dx(double x, double y) { return 0.15 * std::cos(0.15 * x) * std::cos(0.1 * y); }
double vortex_dy(double x, double y) { return -0.1 * std::sin(0.15 * x) * std::sin(0.1 * y); }

}  // namespace

TEST(Alfa, BlendWeights) {
    // The expected values fit 1 - 3t^2 + 2t^3: at 0.25 that is 1 - 0.1875 + 0.03125 = 0.84375. At
    // 1.2 it gives 0.136 and not 0, so alfa does not clamp its argument and the caller has to.
    struct { double t, a; } cases[] = {{0.0, 1.0}, {1.0, 0.0}, {0.5, 0.5}, {0.25, 0.84375}, {1.2, 0.136}};
    for (const auto& c : cases) EXPECT_NEAR(alfa(c.t), c.a, 1e-15) << c.t;
    // The bound is 1.0 + 1.5 = 2.5, and a value exactly on it does not count as past it.
    EXPECT_TRUE(idtest(3.0, 1.0, 1.5));
    EXPECT_FALSE(idtest(2.5, 1.0, 1.5));
}

TEST(Esgd, OnePatchGridIsThatPatchsSpline) {
    const fitted_field ff(60, 300, 0.0, 1, vortex);
    ASSERT_EQ(ff.nx, 1);
    const int32_t m = 3, n = 4;
    const double dx = (static_cast<double>(ff.xmax) - static_cast<double>(ff.xmin)) / (m - 1);
    const double dy = (static_cast<double>(ff.ymax) - static_cast<double>(ff.ymin)) / (n - 1);
    for (int32_t kind = 1; kind <= 3; ++kind) {
        const table1<float> g = ff.grid(kind, m, n);
        // The comparison below is exact, so the coordinates must match esgd's bit for bit. They
        // start at the band edges and grow by repeated addition; computing (i - 1) * dx instead
        // could differ in the last bit.
        double y = ff.bymin(1);
        for (int32_t j = 1; j <= n; ++j, y += dy) {
            double x = ff.bxmin(1);
            for (int32_t i = 1; i <= m; ++i, x += dx)
                EXPECT_EQ(g(i + m * (j - 1)), static_cast<float>(ff.s(kind, 1, 1, x, y)))
                    << kind << " " << i << "," << j;
        }
    }
    // Second column of the second row at k = 5.
    const table1<float> g = ff.grid(1, m, n);
    // x runs fastest in the grid: k = i + m * (j - 1), so with m = 3 the point i = 2, j = 2 is 2 +
    // 3 = 5.
    EXPECT_EQ(g(5), static_cast<float>(ff.s(1, 1, 1, ff.bxmin(1) + dx, ff.bymin(1) + dy)));
}

TEST(Esgd, BlendedGridFollowsTheField) {
    // 3 x 3 patches, interpolating: values and slopes of a smooth field on a 41 x 31 grid.
    const fitted_field ff(2700, 300, 0.0, 2, vortex);
    // 2700 points with nopt = 300 give nine patches, three each way. With a single patch there
    // would be no overlap, and the test would say nothing about blending.
    ASSERT_EQ(ff.nx, 3);
    const int32_t m = 41, n = 31;
    const table1<float> v = ff.grid(1, m, n), gx = ff.grid(2, m, n), gy = ff.grid(3, m, n);
    const double dx = (static_cast<double>(ff.xmax) - static_cast<double>(ff.xmin)) / (m - 1);
    const double dy = (static_cast<double>(ff.ymax) - static_cast<double>(ff.ymin)) / (n - 1);
    // Largest errors inside the outer ring of grid points (the ring extrapolates beyond the points).
    double ev = 0, ex = 0, ey = 0, ring = 0;
    for (int32_t j = 1; j <= n; ++j)
        for (int32_t i = 1; i <= m; ++i) {
            const double x = ff.xmin + (i - 1) * dx, y = ff.ymin + (j - 1) * dy;
            const int32_t k = i + m * (j - 1);
            // The outer ring is held to a looser bound, and only for its values; its slopes are
            // not compared.
            if (i == 1 || j == 1 || i == m || j == n) {
                ring = std::max(ring, std::fabs(v(k) - vortex(x, y)));
                continue;
            }
            ev = std::max(ev, std::fabs(v(k) - vortex(x, y)));
            ex = std::max(ex, std::fabs(gx(k) - vortex_dx(x, y)));
            ey = std::max(ey, std::fabs(gy(k) - vortex_dy(x, y)));
        }
    EXPECT_LT(ev, 3e-3);  // amplitude 1
    EXPECT_LT(ex, 1e-2);  // slope amplitude 0.15
    EXPECT_LT(ey, 1e-2);  // slope amplitude 0.1
    EXPECT_LT(ring, 2e-2);

    // The one-walk evaluation gives the same values.
    table1<float> a(1, m * n), b(1, m * n), c(1, m * n);
    // The output order is values, x slopes, y slopes. Equality is exact, so a change in the order
    // of the sums in only one of esgd and esgd_all can show up here.
    esgd_all(ff.xp, ff.yp, ff.np, ff.weights, ff.linear, ff.patch_start, ff.indx, ff.bxmin, ff.bxmax, ff.nx, ff.bymin,
             ff.bymax, ff.ny, a, b, c, m * n, dx, dy, m, n);
    for (int32_t k = 1; k <= m * n; ++k) {
        ASSERT_EQ(a(k), v(k)) << k;
        ASSERT_EQ(b(k), gx(k)) << k;
        ASSERT_EQ(c(k), gy(k)) << k;
    }
}

TEST(Esgd, OverlapBlendAndItsClamp) {
    // Two patches along x whose splines are the planes 10 + x and -5: the blend shows the weights.
    const int32_t np = 1;
    table1<float> xp(1, np), yp(1, np);
    table1<double> weights(1, 1), linear(1, 6);
    // All patch starts are 0, so neither patch has any points and each spline is just its linear
    // part. The coefficients come in threes per patch: x, y, constant. Entries 1 and 3 make 10 +
    // x, and entry 6 makes -5.
    table1<int32_t> patch_start(1, 3, 0), indx(1, 1, 1);
    linear(1) = 1.0;
    linear(3) = 10.0;
    linear(6) = -5.0;
    table1<double> bxmin(1, 3), bxmax(1, 2), bymin(1, 2), bymax(1, 1);
    bxmin(1) = 0.0;  // bands [0, 12] and [10, 20]
    bxmax(1) = 12.0;
    bxmin(2) = 10.0;
    bxmax(2) = 20.0;
    // One entry follows the last band and holds the end of the range.
    bxmin(3) = 20.0;
    bymin(1) = 0.0;
    bymax(1) = 1.0;
    bymin(2) = 1.0;
    // Columns every 3 units (h = 1.5): 9 pure band 1 (<= 11.5), 12 overlap (<= 13.5), 15, 18 pure band 2.
    // With dx = 2.5: column 12.5 lies in the overlap region beyond bxmax(1) (t = 1.25): weight 0.
    for (double dx : {3.0, 2.5}) {
        SCOPED_TRACE(dx);
        // A step of 3 gives 7 columns, the last at 18; a step of 2.5 gives 9, the last at 20.
        const int32_t m = static_cast<int32_t>(20.0 / dx) + 1, n = 2;
        table1<float> g(1, m * n);
        esgd(xp, yp, np, weights, linear, patch_start, indx, bxmin, bxmax, 2, bymin, bymax, 1, g, m * n, dx, 1.0, 1, m,
             n);
        for (int32_t i = 1; i <= m; ++i) {
            const double x = (i - 1) * dx;
            double want;
            // Region limits are moved out by half a step and include the limit itself, which
            // agrees with idtest returning false on equality.
            if (x <= 10.0 + dx / 2)
                want = 10.0 + x;
            else if (x <= 12.0 + dx / 2) {
                // Without the clamp, t = 1.25 would give a weight above 0 again, since alfa rises
                // past 1, and the first plane would leak in beyond its band.
                const double t = std::min((x - 10.0) / 2.0, 1.0);
                // The second plane plus the weighted difference of the two: weight 1 gives 10 + x,
                // weight 0 gives -5. At x = 12 with a step of 3, t is 1 and the result is -5.
                want = -5.0 + (10.0 + x + 5.0) * alfa(t);
            } else
                want = -5.0;
            EXPECT_FLOAT_EQ(g(i), static_cast<float>(want)) << x;
            // Neither plane depends on y, so both rows must agree exactly.
            EXPECT_EQ(g(i + m), g(i));
        }
        // Only this step puts a column past bxmax(1) = 12 yet within half a step of it, up to
        // 13.25. Column 6 is x = 5 * 2.5.
        if (dx == 2.5) {
            EXPECT_EQ(g(6), -5.0f);
        }  // x = 12.5: beyond the overlap, unclamped alfa(1.25) = 0.28
    }
}

// Blending equal values returns them only if the weights add up to 1, so the square from 5 to 6 in
// both directions, where all four patches meet, would expose a wrong sum.
TEST(Esgd, CornerOfFourEqualPatchesKeepsTheirValue) {
    // Four patches with the same plane: the blended result is that plane everywhere.
    table1<float> xp(1, 1), yp(1, 1);
    table1<double> weights(1, 1), linear(1, 12);
    table1<int32_t> patch_start(1, 5, 0), indx(1, 1, 1);
    for (int32_t k = 1; k <= 4; ++k) {
        linear(3 * k - 2) = 0.5;
        linear(3 * k - 1) = -2.0;
        linear(3 * k) = 3.0;
    }
    table1<double> bmin(1, 3), bmax(1, 2);
    bmin(1) = 0.0;
    bmax(1) = 6.0;
    bmin(2) = 5.0;
    bmax(2) = 10.0;
    bmin(3) = 10.0;
    const int32_t m = 21;
    table1<float> g(1, m * m), gx(1, m * m), gy(1, m * m);
    // The same band tables serve both axes, and 21 points at a step of 0.5 cover 0 to 10.
    esgd_all(xp, yp, 1, weights, linear, patch_start, indx, bmin, bmax, 2, bmin, bmax, 2, g, gx, gy, m * m, 0.5, 0.5, m,
             m);
    for (int32_t j = 1; j <= m; ++j)
        for (int32_t i = 1; i <= m; ++i) {
            const int32_t k = i + m * (j - 1);
            // The tolerance is absolute because the plane passes through 0 on grid points, for
            // instance 1 - 4 + 3 at (2, 2), where a relative comparison would be too strict for
            // rounding.
            EXPECT_NEAR(g(k), 0.5 * (i - 1) * 0.5 - 2.0 * (j - 1) * 0.5 + 3.0, 1e-5) << i << "," << j;
            EXPECT_FLOAT_EQ(gx(k), 0.5f);
            EXPECT_FLOAT_EQ(gy(k), -2.0f);
        }
}

// The query point coincides with the first data point, where r^2 = 0 and its logarithm is not
// finite, so that term has to be left out. It is still counted: the expected count is 2.
TEST(Evsuv, DataPointOnTheGridAddsNothing) {
    table1<float> xp(1, 2), yp(1, 2);
    xp(1) = 1.0f; yp(1) = 2.0f;
    xp(2) = 4.0f; yp(2) = 6.0f;
    table1<double> weights(1, 2), linear(1, 3);
    weights(1) = 1.0;
    weights(2) = 1.0;
    linear(3) = 1.0;
    table1<int32_t> patch_start(1, 2), indx(1, 2);
    // patch_start holds offsets, so the members of patch 1 are indx entries 0 + 1 to 2.
    patch_start(1) = 0;
    patch_start(2) = 2;
    indx(1) = 1;
    indx(2) = 2;
    int32_t count = 0;
    const double v = evsuv(1, 1, 1.0, 2.0, count, xp, yp, weights, linear, patch_start, indx, 1, 1);
    EXPECT_EQ(count, 2);
    // The other point is 3 and 4 away, so r^2 = 9 + 16 = 25. The kernel r^2 ln r^2 gives the first
    // term and the constant coefficient adds 1.
    EXPECT_DOUBLE_EQ(v, 25.0 * std::log(25.0) + 1.0);
    const double d = evsdx(1, 1, 1.0, 2.0, count, xp, yp, weights, linear, patch_start, indx, 1, 1);
    // The kernel's derivative is 2 (ln r^2 + 1) times the offset from the data point, here 1 - 4 =
    // -3 in x and 2 - 6 = -4 in y. The constant term adds no slope.
    EXPECT_DOUBLE_EQ(d, 2.0 * (std::log(25.0) + 1.0) * -3.0);
    const double e = evsdy(1, 1, 1.0, 2.0, count, xp, yp, weights, linear, patch_start, indx, 1, 1);
    EXPECT_DOUBLE_EQ(e, 2.0 * (std::log(25.0) + 1.0) * -4.0);
}
