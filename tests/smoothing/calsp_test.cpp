// Thin-plate smoothing spline of one patch and of a partition.
#include "calsp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "stage_run.hpp"

namespace {

// Checks the thin-plate spline solver smetq, its helpers projec, provec, dprovec and promat, and
// calsp, which fits a whole partition. patch_fit owns the data of one patch together with the
// tables smetq works in: a test fills x, y and f, calls fit, then reads fitted, w and lin. The
// solver is judged through s, which evaluates the spline from w and lin alone, without the
// solver's tables M and K. The partition test uses patch_fit in turn as the reference for calsp.
struct patch_fit {
    int32_t n;
    table1<float> x, y, f;
    table1<double> w, M, K, trac, a, b, c, one, d, e;
    std::array<double, 3> lin{};
    bool fitted = false;

    // The tables are indexed from 1. M and K get n(n+1)/2 entries, a packed triangle with its
    // diagonal: 60 points take 1830 instead of 3600.
    explicit patch_fit(int32_t n_)
        : n(n_), x(1, n_), y(1, n_), f(1, n_), w(1, n_), M(1, n_ * (n_ + 1) / 2), K(1, n_ * (n_ + 1) / 2),
          trac(1, n_), a(1, n_), b(1, n_), c(1, n_), one(1, n_), d(1, n_), e(1, n_) {}

    // Needs x, y and f filled. A refused fit leaves fitted false but still writes w and lin, so
    // both can be read either way.
    void fit(double ro) { fitted = smetq(n, ro, x, y, f, w, lin, M, K, trac, a, b, c, one, d, e); }

    // The spline at (px, py), from its definition, in long double.
    long double s(long double px, long double py) const {
        // lin holds the x slope, the y slope and the constant, in that order.
        long double v = lin[0] * px + lin[1] * py + lin[2];
        for (int32_t j = 1; j <= n; ++j) {
            const long double dx = px - x(j), dy = py - y(j);
            const long double m = dx * dx + dy * dy;
            // m is the squared distance. The kernel m log m tends to 0 with m, but computed at m =
            // 0 it would be 0 times minus infinity, a NaN, and the tests evaluate s exactly at the
            // data points.
            if (m > 0) v += w(j) * m * std::log(m);
        }
        return v;
    }
};

// n scattered points in [0, 20]^2 with values g(x, y).
template <class G>
patch_fit scattered(int32_t n, unsigned seed, G g) {
    patch_fit p(n);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(0.0f, 20.0f);
    for (int32_t i = 1; i <= n; ++i) {
        p.x(i) = u(gen);
        p.y(i) = u(gen);
        // g gets the coordinates already rounded to float, so the value belongs to the stored
        // point.
        p.f(i) = static_cast<float>(g(p.x(i), p.y(i)));
    }
    return p;
}

// The linear term goes into lin; only the sine and cosine product calls for nonzero weights.
double wave(double x, double y) { return std::sin(0.3 * x) * std::cos(0.2 * y) + 0.05 * x; }

}  // namespace

TEST(Smetq, InterpolatesAtZeroSmoothing) {
    patch_fit p = scattered(60, 1, wave);
    p.fit(0.0);
    ASSERT_TRUE(p.fitted);
    for (int32_t j = 1; j <= p.n; ++j) EXPECT_NEAR(static_cast<double>(p.s(p.x(j), p.y(j))), p.f(j), 1e-9) << j;
}

TEST(Smetq, SmoothingResidualIsRoTimesWeight) {
    for (double ro : {0.05, 0.5, 3.0}) {
        SCOPED_TRACE(ro);
        patch_fit p = scattered(50, 2, wave);
        p.fit(ro);
        ASSERT_TRUE(p.fitted);
        double wmax = 0.0;
        for (int32_t j = 1; j <= p.n; ++j) wmax = std::max(wmax, std::fabs(p.w(j)));
        EXPECT_GT(wmax, 1e-4);  // the wave is not a plane: the weights matter
        // The spline misses each value by a known amount: with ro = 0.5, a weight of 0.02 means it
        // passes 0.01 below the data.
        for (int32_t j = 1; j <= p.n; ++j)
            EXPECT_NEAR(p.f(j) - static_cast<double>(p.s(p.x(j), p.y(j))), ro * p.w(j), 1e-9) << j;
        // Weights orthogonal to the linear polynomials.
        long double s0 = 0, sx = 0, sy = 0;
        for (int32_t j = 1; j <= p.n; ++j) {
            s0 += p.w(j);
            sx += p.w(j) * p.x(j);
            sy += p.w(j) * p.y(j);
        }
        EXPECT_NEAR(static_cast<double>(s0), 0.0, 1e-11);
        // The coordinate sums get a looser bound than the plain sum, since x and y reach 20 and
        // magnify the rounding errors of the weights.
        EXPECT_NEAR(static_cast<double>(sx), 0.0, 1e-10);
        EXPECT_NEAR(static_cast<double>(sy), 0.0, 1e-10);
    }
}

TEST(Smetq, PlanarDataGiveZeroWeightsAndThePlane) {
    for (double ro : {0.0, 0.5}) {
        SCOPED_TRACE(ro);
        // Integer positions: the plane's values are exact in single precision.
        patch_fit p(40);
        std::mt19937 gen(3);
        std::uniform_int_distribution<int> u(0, 30);
        for (int32_t i = 1; i <= p.n; ++i) {
            // The shifts of a half and a quarter are exact in binary, and so is f: x = 1.5 and y =
            // 2.25 give 2 + 4.5 - 2.25 = 4.25. A rounded f would leave the plane and need weights
            // above the bound.
            p.x(i) = static_cast<float>(u(gen)) + 0.5f * static_cast<float>(i % 2);
            p.y(i) = static_cast<float>(u(gen)) + 0.25f * static_cast<float>(i % 3);
            p.f(i) = 2.0f + 3.0f * p.x(i) - p.y(i);
        }
        p.fit(ro);
        ASSERT_TRUE(p.fitted);
        for (int32_t j = 1; j <= p.n; ++j) EXPECT_NEAR(p.w(j), 0.0, 1e-12) << j;
        EXPECT_NEAR(p.lin[0], 3.0, 1e-12);
        EXPECT_NEAR(p.lin[1], -1.0, 1e-12);
        EXPECT_NEAR(p.lin[2], 2.0, 1e-10);
    }
}

TEST(Smetq, CoincidentPointsStayFinite) {
    patch_fit p = scattered(30, 4, wave);
    // Point 7 becomes a copy of point 3, value included; with different values no surface could
    // pass through both. At ro = 0 the two give identical equations, so the test asks for finite
    // weights and the right surface, not for particular weights.
    p.x(7) = p.x(3);
    p.y(7) = p.y(3);
    p.f(7) = p.f(3);
    p.fit(0.0);
    ASSERT_TRUE(p.fitted);
    for (int32_t j = 1; j <= p.n; ++j) {
        ASSERT_TRUE(std::isfinite(p.w(j)));
        EXPECT_NEAR(static_cast<double>(p.s(p.x(j), p.y(j))), p.f(j), 1e-8) << j;
    }
}

TEST(Smetq, DegeneratePatchesGetTheMean) {
    // Points on one line do not determine a plane, whether the line is parallel to an axis or
    // oblique.
    struct { const char* what; float dx, dy; } cases[] = {{"one x", 0.0f, 1.0f}, {"collinear", 1.0f, 2.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        patch_fit p(12);
        for (int32_t i = 1; i <= p.n; ++i) {
            p.x(i) = 5.0f + c.dx * static_cast<float>(i);
            p.y(i) = 1.0f + c.dy * static_cast<float>(i);
            p.f(i) = static_cast<float>(i);
        }
        p.fit(0.5);
        EXPECT_FALSE(p.fitted);
        for (int32_t j = 1; j <= p.n; ++j) EXPECT_EQ(p.w(j), 0.0);
        EXPECT_EQ(p.lin[0], 0.0);
        EXPECT_EQ(p.lin[1], 0.0);
        // The fallback is a constant surface at the mean of f: (1 + ... + 12) / 12 = 6.5.
        EXPECT_DOUBLE_EQ(p.lin[2], 6.5);
    }
}

TEST(Projec, RemovesTheLinearPart) {
    const int32_t n = 4;
    table1<double> one(1, n, 1.0), d(1, n), e(1, n), v(1, n);
    // d, e: unit length, orthogonal to one and to each other.
    const double dv[] = {-0.5, -0.5, 0.5, 0.5}, ev[] = {-0.5, 0.5, -0.5, 0.5};
    for (int32_t i = 1; i <= n; ++i) {
        d(i) = dv[i - 1];
        e(i) = ev[i - 1];
        // The last term, 1, -1, -1, 1, is orthogonal to one, d and e, so it alone must survive.
        // For i = 1 the sum is 7 - 1 + 1.5 + 1 = 8.5, and projec has to bring it back to 1 in
        // place.
        v(i) = 7.0 + 2.0 * d(i) - 3.0 * e(i) + (i == 1 || i == 4 ? 1.0 : -1.0);
    }
    projec(n, one, d, e, v);
    EXPECT_DOUBLE_EQ(v(1), 1.0);
    EXPECT_DOUBLE_EQ(v(2), -1.0);
    EXPECT_DOUBLE_EQ(v(3), -1.0);
    EXPECT_DOUBLE_EQ(v(4), 1.0);
    // A product over no elements is 0, for a count of zero here and a negative one below.
    EXPECT_EQ(provec(0, d, e), 0.0);
    table1<float> fx(1, n, 2.0f);
    EXPECT_EQ(dprovec(n, fx, d), 0.0);
    EXPECT_EQ(dprovec(-1, fx, d), 0.0);
}

TEST(Promat, PackedKernelPlusRoTimesIdentity) {
    // K = [[0,1,2],[1,0,3],[2,3,0]] as its strict upper triangle (1,2), (1,3), (2,3).
    table1<double> K(1, 3), v(1, 3), r(1, 3);
    K(1) = 1.0;
    K(2) = 2.0;
    K(3) = 3.0;
    // Powers of ten keep the contributions apart: row 1 gives 0.5 * 1 + 1 * 10 + 2 * 100 = 210.5.
    // Each stored entry serves two rows, as the matrix is symmetric with a zero diagonal before ro
    // is added.
    v(1) = 1.0;
    v(2) = 10.0;
    v(3) = 100.0;
    promat(3, 0.5, K, v, r);
    EXPECT_EQ(r(1), 0.5 + 10.0 + 200.0);
    EXPECT_EQ(r(2), 1.0 + 5.0 + 300.0);
    EXPECT_EQ(r(3), 2.0 + 30.0 + 50.0);
}

TEST(Calsp, EveryPatchItsOwnStretchOfWeights) {
    // Two patches side by side sharing the points of an overlap strip.
    const int32_t np = 80;
    table1<float> xp(1, np), yp(1, np), f(1, np);
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> u(0.0f, 10.0f);
    for (int32_t p = 1; p <= np; ++p) {
        xp(p) = 2.0f * u(gen);
        yp(p) = u(gen);
        f(p) = static_cast<float>(wave(xp(p), yp(p)));
    }
    // Patch k owns entries patch_start(k) + 1 to patch_start(k + 1) of indx. A point with x from 8
    // to 12 is listed in both patches, hence the room for 2 * np entries.
    table1<int32_t> patch_start(1, 3), indx(1, 2 * np);
    int32_t cnt = 0;
    patch_start(1) = 0;
    for (int32_t p = 1; p <= np; ++p)
        if (xp(p) <= 12.0f) indx(++cnt) = p;
    patch_start(2) = cnt;
    for (int32_t p = 1; p <= np; ++p)
        if (xp(p) >= 8.0f) indx(++cnt) = p;
    patch_start(3) = cnt;

    spline_work work(100);
    table1<double> weights(1, cnt), linear(1, 6);
    const run_result r = run([&] { calsp(np, xp, yp, f, weights, linear, patch_start, indx, 2, 1, 0.0, work, 100); });
    EXPECT_EQ(r.out, "");
    for (int32_t k = 1; k <= 2; ++k) {
        patch_fit p(patch_start(k + 1) - patch_start(k));
        // The points are copied in the order of indx, because the exact comparisons below would
        // not survive a different order of rounding.
        for (int32_t c = 1; c <= p.n; ++c) {
            const int32_t q = indx(patch_start(k) + c);
            p.x(c) = xp(q);
            p.y(c) = yp(q);
            p.f(c) = f(q);
        }
        p.fit(0.0);
        for (int32_t c = 1; c <= p.n; ++c) EXPECT_EQ(weights(patch_start(k) + c), p.w(c));
        // Each patch has three coefficients in a row: patch 2 uses entries 4, 5 and 6.
        for (int q = 0; q < 3; ++q) EXPECT_EQ(linear(3 * k - 2 + q), p.lin[static_cast<std::size_t>(q)]);
    }

    // Only the last argument changes, from 100 to 40, and the same call must now stop with a
    // message.
    const run_result big = run([&] { calsp(np, xp, yp, f, weights, linear, patch_start, indx, 2, 1, 0.0, work, 40); });
    EXPECT_TRUE(big.stopped);
    EXPECT_EQ(big.word, " ERROR --- Too many points ---");
}

TEST(Calsp, DegeneratePatchIsReported) {
    const int32_t np = 10;
    table1<float> xp(1, np), yp(1, np), f(1, np, 4.0f);
    table1<int32_t> patch_start(1, 2), indx(1, np);
    for (int32_t p = 1; p <= np; ++p) {
        xp(p) = static_cast<float>(p);
        yp(p) = 3.0f;
        indx(p) = p;
    }
    patch_start(1) = 0;
    patch_start(2) = np;
    spline_work work(np);
    // The weights start at 9, so a zero afterwards proves that calsp wrote them for the refused
    // patch too.
    table1<double> weights(1, np, 9.0), linear(1, 3);
    const run_result r = run([&] { calsp(np, xp, yp, f, weights, linear, patch_start, indx, 1, 1, 0.5, work, np); });
    EXPECT_EQ(r.out, " degenerate patch 1\n");
    EXPECT_EQ(linear(3), 4.0);
    EXPECT_EQ(weights(5), 0.0);
}
