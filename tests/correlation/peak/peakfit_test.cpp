#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "console.hpp"
#include "fit_layout.hpp"
#include "ludecp.hpp"
#include "sfit1_imsl.hpp"
#include "simd_forms.hpp"

using namespace qel1;

namespace {

std::size_t packed(int i, int j) { return static_cast<std::size_t>(i * (i - 1) / 2 + j - 1); }

struct fit_result {
    float ur = -1, vr = -1, corrval = -1;
    int32_t ierr = -1;
    std::string text;
};

fit_result fit_plane(peakopt& fit, int nx, int ny, const std::vector<float>& c, float roi) {
    fit_result r;
    console::capture cap;
    sfit1_imsl(fit, nx, ny, c.data(), nx, r.ur, r.vr, r.corrval, roi, r.ierr);
    r.text = cap.text();
    return r;
}

std::vector<float> gaussian_plane(int nx, int ny, double px, double py, double sigma) {
    std::vector<float> c(static_cast<std::size_t>(nx) * ny);
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i)
            c[static_cast<std::size_t>(i - 1 + nx * (j - 1))] =
                static_cast<float>(std::exp(-((i - px) * (i - px) + (j - py) * (j - py)) / (2 * sigma * sigma)));
    return c;
}

// The peak fit runs under each vector form.
class PeakFit : public simd_forms_test {};

}  // namespace

// The factor solves a symmetric positive definite system, in place too, also when b starts with
// zeros; a matrix that is not positive definite gives 129 and the line.
TEST(Ludecp, FactorAndSolve) {
    const int n = 6;
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> d(-1, 1);
    double m[n][n], a[n][n];
    for (auto& row : m)
        for (double& v : row) v = d(gen);
    std::vector<double> ap(n * (n + 1) / 2);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            a[i][j] = (i == j) ? n : 0.0;
            for (int k = 0; k < n; ++k) a[i][j] += m[i][k] * m[j][k];
            if (j <= i) ap[packed(i + 1, j + 1)] = a[i][j];
        }
    for (const std::vector<double>& b :
         {std::vector<double>{1, -2, 3, 0.5, 0, 4}, std::vector<double>{0, 0, 0, 1, 2, 3}}) {
        std::vector<double> l = ap, y = b;
        int32_t ier = -1;
        ludecp(l.data(), l.data(), n, ier);
        ASSERT_EQ(ier, 0);
        luelmp(l.data(), y.data(), n, y.data());
        for (int i = 0; i < n; ++i) {
            double r = 0;
            for (int j = 0; j < n; ++j) r += a[i][j] * y[static_cast<std::size_t>(j)];
            EXPECT_NEAR(r, b[static_cast<std::size_t>(i)], 1e-12);
        }
    }

    const std::vector<double> indefinite = {1, 2, 1};  // [[1, 2], [2, 1]]
    std::vector<double> l(3);
    int32_t ier = 0;
    console::capture cap;
    ludecp(indefinite.data(), l.data(), 2, ier);
    EXPECT_EQ(ier, 129);
    EXPECT_EQ(cap.text(), " error in ludecp\n");
}

// The spline meets its side conditions and f(P_k) + ro s_k = z_k; with ro = 0 sp2 reproduces the
// values at the fit points (where it leaves out the point's own kernel term); a linear field is
// its own affine part.
TEST(Spline, ConditionsInterpolationAndLinearField) {
    float x[25], y[25], z[25];
    fit_layout(x, y);
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> d(-1, 1);
    for (float& v : z) v = d(gen);

    for (const double ro : {0.0, 0.7}) {
        double s[25], t[3];
        int32_t ier = -1;
        sp1(z, x, y, 25, ro, s, t, ier);
        ASSERT_EQ(ier, 0);
        double s0 = 0, sx = 0, sy = 0;
        for (int m = 0; m < 25; ++m) {
            s0 += s[m];
            sx += s[m] * x[m];
            sy += s[m] * y[m];
        }
        EXPECT_NEAR(s0, 0, 1e-12);
        EXPECT_NEAR(sx, 0, 1e-12);
        EXPECT_NEAR(sy, 0, 1e-12);
        for (int k = 0; k < 25; ++k) {
            double f = t[0] * x[k] + t[1] * y[k] + t[2];
            for (int m = 0; m < 25; ++m) {
                const double r2 = (x[k] - x[m]) * (x[k] - x[m]) + (y[k] - y[m]) * (y[k] - y[m]);
                if (r2 > 0) f += s[m] * r2 * std::log(r2);
            }
            EXPECT_NEAR(f + ro * s[k], z[k], 1e-12);
            if (ro == 0.0) {
                EXPECT_NEAR(sp2(x[k], y[k], x, y, 25, s, t), z[k], 3e-5);  // float terms of magnitude ~100
            }
        }
    }

    for (int k = 0; k < 25; ++k) z[k] = 0.5f * x[k] - 0.25f * y[k] + 2.0f;
    double s[25], t[3];
    int32_t ier = -1;
    sp1(z, x, y, 25, 1.0, s, t, ier);
    for (double v : s) EXPECT_NEAR(v, 0, 1e-12);
    EXPECT_NEAR(t[0], 0.5, 1e-12);
    EXPECT_NEAR(t[1], -0.25, 1e-12);
    EXPECT_NEAR(t[2], 2.0, 1e-12);
    EXPECT_FLOAT_EQ(sp2(2.75f, 3.5f, x, y, 25, s, t), 0.5f * 2.75f - 0.25f * 3.5f + 2.0f);
}

// Analytic peaks: a symmetric peak is found exactly at its element, an off-grid Gaussian near its
// centre (the 5 x 5 spline's own accuracy), in plane index units; the fit points are the 5 x 5
// layout with the corners first.
TEST_P(PeakFit, AnalyticPeaks) {
    peakopt fit;
    struct {
        double px, py;
        float roi;
        double tolerance;
    } cases[] = {
        {17, 12, 1.0f, 0},           {17, 12, 0.0f, 0},           {17.3, 11.75, 0.0f, 0.06},
        {16.8, 12.5, 1.0f, 0.06},    {17.5, 12.25, 1.0f, 0.06},   {3, 3, 1.0f, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.px << " " << c.py << " " << c.roi);
        const fit_result r = fit_plane(fit, 33, 25, gaussian_plane(33, 25, c.px, c.py, 1.5), c.roi);
        EXPECT_EQ(r.ierr, 0);
        EXPECT_EQ(r.text, "");
        if (c.tolerance == 0) {
            EXPECT_EQ(r.ur, static_cast<float>(c.px));
            EXPECT_EQ(r.vr, static_cast<float>(c.py));
        } else {
            EXPECT_NEAR(r.ur, c.px, c.tolerance);
            EXPECT_NEAR(r.vr, c.py, c.tolerance);
        }
        EXPECT_GT(r.corrval, 0.9f);
        EXPECT_LT(r.corrval, 1.05f);
        // Positions are multiples of 1/512.
        EXPECT_EQ(r.ur * 512, std::round(r.ur * 512));
        EXPECT_EQ(r.vr * 512, std::round(r.vr * 512));
    }
    EXPECT_EQ(fit.nxy, 25);
    EXPECT_EQ(fit.xdata[0], 1.0f);
    EXPECT_EQ(fit.ydata[0], 1.0f);
    EXPECT_EQ(fit.xdata[1], 5.0f);
    EXPECT_EQ(fit.ydata[1], 1.0f);
    EXPECT_EQ(fit.xdata[2], 1.0f);
    EXPECT_EQ(fit.ydata[2], 5.0f);
    EXPECT_EQ(fit.xdata[4], 2.0f);
    EXPECT_EQ(fit.xdata[20], 3.0f);
}

// On random planes the fit gives, bit for bit, the search written out plainly: every spline value
// computed afresh at each of the 200 points, rows and levels as stated.
TEST_P(PeakFit, SameAsThePlainSearch) {
    peakopt fit;
    std::mt19937 gen(21);
    std::uniform_real_distribution<float> d(-0.3f, 1.0f);
    for (int plane_no = 0; plane_no < 300; ++plane_no) {
        const int nx = 9, ny = 7;
        std::vector<float> c(nx * ny);
        for (float& v : c) v = d(gen);
        const float roi = (plane_no % 3 == 0) ? 0.0f : (plane_no % 3 == 1 ? 1.0f : 0.37f);
        SCOPED_TRACE(testing::Message() << "plane " << plane_no << ", roi " << roi);

        int im = 0, jm = 0;
        float top = 0.0f;
        for (int j = 1; j <= ny; ++j)
            for (int i = 1; i <= nx; ++i)
                if (c[static_cast<std::size_t>(i - 1 + nx * (j - 1))] >= top)
                    top = c[static_cast<std::size_t>(i - 1 + nx * (j - 1))], im = i, jm = j;
        float x[25], y[25], z[25];
        fit_layout(x, y);
        for (int k = 0; k < 25; ++k) {
            const int i = im - 3 + static_cast<int>(x[k]), j = jm - 3 + static_cast<int>(y[k]);
            z[k] = (i >= 1 && i <= nx && j >= 1 && j <= ny) ? c[static_cast<std::size_t>(i - 1 + nx * (j - 1))] : 0.0f;
        }
        double sw[25], tw[3];
        int32_t ier = -1;
        sp1(z, x, y, 25, static_cast<double>(roi), sw, tw, ier);
        ASSERT_EQ(ier, 0);
        float ur = 3, vr = 3, best = 0, xc = 3, h = 2;
        for (int level = 0; level < 8; ++level) {
            h = 2 * h;
            const float step = 1 / h, half = 2 / h, yc = vr;
            for (int row = 0; row < 5; ++row) {
                const float yy = yc - half + static_cast<float>(row) * step;
                for (int col = 0; col < 5; ++col) {
                    const float xx = xc - half + static_cast<float>(col) * step;
                    const float v = sp2(xx, yy, x, y, 25, sw, tw);
                    if (v >= best) ur = xx, vr = yy, best = v;
                }
                xc = ur;
            }
        }
        ur += static_cast<float>(im - 3);
        vr += static_cast<float>(jm - 3);

        const fit_result r = fit_plane(fit, nx, ny, c, roi);
        EXPECT_EQ(r.ur, ur);
        EXPECT_EQ(r.vr, vr);
        EXPECT_EQ(r.corrval, best);
        EXPECT_EQ(r.ierr, (ur >= 1 && ur <= nx && vr >= 1 && vr <= ny) ? 0 : 1);
    }
}

// Equal largest elements: the one visited last (larger second index, then larger first index).
TEST_P(PeakFit, TiesGoToTheLastMaximum) {
    peakopt fit;
    struct {
        int i1, j1, i2, j2;
        int i, j;
    } cases[] = {{6, 8, 20, 8, 20, 8}, {20, 8, 6, 15, 6, 15}, {20, 15, 6, 8, 20, 15}};
    for (const auto& c : cases) {
        std::vector<float> plane(33 * 25, 0.0f);
        for (const auto& [pi, pj] : {std::pair{c.i1, c.j1}, std::pair{c.i2, c.j2}})
            for (int dj = -1; dj <= 1; ++dj)
                for (int di = -1; di <= 1; ++di)
                    plane[static_cast<std::size_t>(pi + di - 1 + 33 * (pj + dj - 1))] =
                        (di == 0 && dj == 0) ? 1.0f : 0.5f;
        const fit_result r = fit_plane(fit, 33, 25, plane, 1.0f);
        EXPECT_EQ(r.ierr, 0);
        EXPECT_EQ(r.ur, static_cast<float>(c.i));
        EXPECT_EQ(r.vr, static_cast<float>(c.j));
    }
}

// Failed fits: a peak beyond the plane (the window's outside points are 0), a plane without an
// element >= 0, a smoothing coefficient the factorisation refuses (reported on every call); and a
// plane whose spline is negative wherever it is evaluated gives the integer maximum with value 0.
TEST_P(PeakFit, FailuresAndNegativeSpline) {
    peakopt fit;
    const fit_result beyond = fit_plane(fit, 3, 1, {0.5f, 0.0f, 1.0f}, 1.0f);
    EXPECT_EQ(beyond.ierr, 1);
    EXPECT_GT(beyond.ur, 3.0f);
    EXPECT_EQ(beyond.vr, 1.0f);
    EXPECT_EQ(beyond.text, " instable found at " + console::format_real(beyond.ur) + " 1\n");

    const fit_result negative = fit_plane(fit, 4, 3, std::vector<float>(12, -0.25f), 1.0f);
    EXPECT_EQ(negative.ierr, 1);
    EXPECT_EQ(negative.ur, 0.0f);
    EXPECT_EQ(negative.vr, 0.0f);
    EXPECT_EQ(negative.corrval, 0.0f);
    EXPECT_EQ(negative.text, " instable found at 0 0\n");

    const std::vector<float> flat(21 * 21, 0.1f);
    for (int call = 0; call < 2; ++call) {
        const fit_result refused = fit_plane(fit, 21, 21, flat, -1000.0f);
        EXPECT_EQ(refused.ierr, 1);
        EXPECT_EQ(refused.ur, 0.0f);
        EXPECT_EQ(refused.corrval, 0.0f);
        EXPECT_EQ(refused.text, " error in ludecp\n");
    }
    const fit_result again = fit_plane(fit, 21, 21, flat, 1.0f);
    EXPECT_EQ(again.ierr, 0);
    EXPECT_EQ(again.text, "");

    std::vector<float> dark(21 * 21, -0.5f);
    dark[9 + 21 * 9] = 0.0f;
    const fit_result low = fit_plane(fit, 21, 21, dark, 1.0f);
    EXPECT_EQ(low.ierr, 0);
    EXPECT_EQ(low.ur, 10.0f);
    EXPECT_EQ(low.vr, 10.0f);
    EXPECT_EQ(low.corrval, 0.0f);
}

// Under each form the fit gives the portable form's results bit for bit, console lines and the
// fit's weights included, one peakopt going through all planes as in a run: random planes with
// negative values, ties, planes of steep and of flat peaks, values of every size, and NaN and
// infinite elements.
TEST_P(PeakFit, SameBitsAsThePortableForm) {
    std::mt19937 gen(77);
    std::uniform_real_distribution<float> d(-0.3f, 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct plane {
        int nx, ny;
        std::vector<float> c;
        float roi;
    };
    std::vector<plane> planes;
    for (int n = 0; n < 120; ++n) {
        const int nx = 3 + n % 29, ny = 1 + (n * 7) % 23;
        plane p{nx, ny, std::vector<float>(static_cast<std::size_t>(nx * ny)), n % 4 == 0 ? 0.0f : 1.0f};
        const float scale = std::ldexp(1.0f, n % 9 * 8 - 32);
        for (float& v : p.c) v = scale * d(gen);
        if (n % 5 == 1) p.c[static_cast<std::size_t>(n) % p.c.size()] = nan;
        if (n % 7 == 2) p.c[static_cast<std::size_t>(n * 3) % p.c.size()] = inf;
        if (n % 6 == 3)
            p.c[static_cast<std::size_t>(n * 5) % p.c.size()] = p.c[static_cast<std::size_t>(n) % p.c.size()] =
                2 * scale;
        if (n % 11 == 4) std::fill(p.c.begin(), p.c.end(), 0.25f);
        if (n % 13 == 5) std::fill(p.c.begin(), p.c.end(), -1.0f);
        planes.push_back(std::move(p));
    }
    for (int n = 0; n < 40; ++n)
        planes.push_back({33, 25, gaussian_plane(33, 25, 10 + 0.37 * n, 8 + 0.29 * n, 0.4 + 0.05 * n), 0.37f});

    auto run_all = [&](peakopt& fit, std::vector<fit_result>& out, std::vector<std::array<double, 28>>& weights) {
        for (const plane& p : planes) {
            out.push_back(fit_plane(fit, p.nx, p.ny, p.c, p.roi));
            std::array<double, 28> w{};
            std::copy(fit.s.begin(), fit.s.end(), w.begin());
            std::copy(fit.t.begin(), fit.t.end(), w.begin() + 25);
            weights.push_back(w);
        }
    };
    std::vector<fit_result> want, got;
    std::vector<std::array<double, 28>> want_w, got_w;
    {
        simd_override portable(simd_form::portable);
        peakopt fit;
        run_all(fit, want, want_w);
    }
    peakopt fit;
    run_all(fit, got, got_w);
    for (std::size_t i = 0; i < planes.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "plane " << i);
        EXPECT_EQ(std::bit_cast<uint32_t>(got[i].ur), std::bit_cast<uint32_t>(want[i].ur));
        EXPECT_EQ(std::bit_cast<uint32_t>(got[i].vr), std::bit_cast<uint32_t>(want[i].vr));
        EXPECT_EQ(std::bit_cast<uint32_t>(got[i].corrval), std::bit_cast<uint32_t>(want[i].corrval));
        EXPECT_EQ(got[i].ierr, want[i].ierr);
        EXPECT_EQ(got[i].text, want[i].text);
        for (std::size_t k = 0; k < 28; ++k)
            EXPECT_EQ(std::bit_cast<uint64_t>(got_w[i][k]), std::bit_cast<uint64_t>(want_w[i][k])) << "weight " << k;
    }
}

PIV_SIMD_FORMS(PeakFit);
