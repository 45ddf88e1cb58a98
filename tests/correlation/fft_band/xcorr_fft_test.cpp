#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "console.hpp"
#include "find_peak.hpp"
#include "make_xcorrelation.hpp"
#include "stage_run.hpp"
#include "synthpair.hpp"
#include "xcorr_fft.hpp"
#include "xcorr_fixture.hpp"

using namespace qel1;

namespace {

using namespace xcorr_fixture;

struct position {
    int i, j;
    float value;
};

// First largest entry of node n's FFT plane, in storage order.
position largest_fft(const qel1_state& s, int n) {
    position best{1, 1, s.corr.r(n, 1, 1)};
    for (int j = 1; j <= s.corr.r.size_j(); ++j)
        for (int i = 1; i <= s.corr.r.size_k(); ++i)
            if (s.corr.r(n, i, j) > best.value) best = {i, j, s.corr.r(n, i, j)};
    return best;
}

void correlate(qel1_state& s, int corrmod) {
    s.corr.corrmod = corrmod;
    console::capture quiet;
    make_xcorrelation(s);
}

// Normalised correlation of the (ibx + 1) x (iby + 1) window block of image A with the block of
// image B moved by (sx, sy) and by the global shift, in long double.
double window_reference(const qel1_state& s, int n, int sx, int sy) {
    const auto& g = s.grid;
    const int ibx = g.ib(n, 1), iby = g.ib(n, 2), isx = g.is(n, 1), isy = g.is(n, 2);
    const long xa = std::lround(g.grille(n, 1) - static_cast<float>(isx / 2)) + (isx - ibx) / 2;
    const long ya = std::lround(g.grille(n, 2) - static_cast<float>(isy / 2)) + (isy - iby) / 2;
    const long xb = xa + std::lround(g.grille(n, 4)) + sx, yb = ya - std::lround(g.grille(n, 5)) + sy;
    long double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    const long double cells = static_cast<long double>(ibx + 1) * (iby + 1);
    for (int q = 0; q <= iby; ++q)
        for (int p = 0; p <= ibx; ++p) {
            const long double a = pixel(s.img.imagea, xa + p, ya + q), b = pixel(s.img.imageb, xb + p, yb + q);
            sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b;
        }
    const long double ma = sa / cells, mb = sb / cells;
    return static_cast<double>((sab / cells - ma * mb) / std::sqrt((saa / cells - ma * ma) * (sbb / cells - mb * mb)));
}

}  // namespace

// B = A moved by (dx, dy): the largest FFT entry, 1.0, lies at the shift minus the global shift
// taken modulo (N1, N2), and the rearranged plane peaks at the centre plus that shift.
TEST(XcorrFft, PeakAtTheShiftModuloThePlane) {
    struct {
        int dx, dy;
        float col4, col5;
        int i, j;  // expected largest entry; N1 = N2 = 32
    } cases[] = {
        {0, 0, 0, 0, 1, 1}, {3, -2, 0, 0, 4, 31}, {2, 0, 2, 0, 1, 1}, {-3, 4, 0, 0, 30, 5}, {1, 3, -1, -2.4f, 3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << " " << c.dy << " " << c.col4 << " " << c.col5);
        auto s = make_state(80, 80);
        fill_random(s->img.imagea, 80, 80, 255, 4);
        move_into_b(*s, 80, 80, c.dx, c.dy);
        set_nodes(*s, {{40, 40, c.col4, c.col5}}, 15, 15, 31, 31);
        correlate(*s, 1);
        ASSERT_EQ(s->corr.r.size_k(), 32);
        ASSERT_EQ(s->corr.r.size_j(), 32);
        const position p = largest_fft(*s, 1);
        EXPECT_EQ(p.i, c.i);
        EXPECT_EQ(p.j, c.j);
        EXPECT_NEAR(p.value, 1.0f, 1e-6f);

        // Rearranged: m = o = 8, zero shift at (9, 9).
        std::vector<float> plane(17 * 17, -5.0f);
        fft_rearranged_plane(s->corr, 1, plane.data(), 17);
        const int sx = c.dx - static_cast<int>(std::lround(c.col4)), sy = c.dy + static_cast<int>(std::lround(c.col5));
        int bk = 0, bj = 0;
        for (int j = 1; j <= 17; ++j)
            for (int k = 1; k <= 17; ++k)
                if (bk == 0 || plane[static_cast<std::size_t>(k - 1 + 17 * (j - 1))] >
                                   plane[static_cast<std::size_t>(bk - 1 + 17 * (bj - 1))])
                    bk = k, bj = j;
        EXPECT_EQ(bk, 9 + sx);
        EXPECT_EQ(bj, 9 + sy);
    }
}

// Plane index (k, j) of the rearranged plane holds the shift (k - m - 1, j - o - 1); the last row
// and column hold 0.
TEST(XcorrFft, RearrangedPlaneLayout) {
    qel1_state s;
    const int n1 = 24, n2 = 18, nodes = 2;
    s.corr.ncor.resize(1, nodes, 1, 2, 0);
    s.corr.ncor(2, 1) = 9;  // isx 23, ibx 15: m = 4
    s.corr.ncor(2, 2) = 7;  // isy 17, iby 11: o = 3
    s.corr.r.resize(nodes, n1, n2, -1.0f);
    for (int j = 1; j <= n2; ++j)
        for (int i = 1; i <= n1; ++i) s.corr.r(2, i, j) = static_cast<float>(100 * i + j);
    const int ldp = 11;
    std::vector<float> plane(static_cast<std::size_t>(ldp) * 7, -7.0f);
    fft_rearranged_plane(s.corr, 2, plane.data(), ldp);
    for (int j = 1; j <= 7; ++j)
        for (int k = 1; k <= 9; ++k) {
            SCOPED_TRACE(testing::Message() << k << " " << j);
            const float got = plane[static_cast<std::size_t>(k - 1 + ldp * (j - 1))];
            if (k == 9 || j == 7) {
                EXPECT_EQ(got, 0.0f);
                continue;
            }
            const int sx = k - 5, sy = j - 4;
            const int i = (sx + n1) % n1 + 1, jj = (sy + n2) % n2 + 1;
            EXPECT_EQ(got, static_cast<float>(100 * i + jj));
        }
    for (int j = 1; j <= 7; ++j) EXPECT_EQ(plane[static_cast<std::size_t>(9 + ldp * (j - 1))], -7.0f);  // beyond ncor
}

// For shifts that keep the window block inside the region, the FFT plane is the normalised
// correlation of the (ibx + 1) x (iby + 1) block; every entry lies in [-1, 1]. Uneven boxes, a
// node off the pixel grid, a global shift, 16-bit grey levels, and several nodes on one set of plans.
TEST(XcorrFft, AgreesWithTheDirectCorrelationOfTheWindowBlock) {
    struct {
        const char* name;
        int32_t top;
        int ibx, iby, isx, isy;
        std::vector<node_spec> nodes;
    } cases[] = {
        {"8-bit square", 255, 15, 15, 31, 31, {{40, 40}, {52, 44, 2, -1}}},
        {"8-bit uneven, shifted", 255, 9, 13, 25, 21, {{40.4f, 37.6f, 2.6f, -1.4f}, {30, 45, -3, 2}}},
        {"16-bit", 65535, 11, 7, 27, 23, {{42, 40}, {35, 38, 1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = make_state(90, 90);
        fill_random(s->img.imagea, 90, 90, c.top, 7);
        // B: A moved by (2, -1) with independent noise on every 3rd pixel.
        move_into_b(*s, 90, 90, 2, -1);
        for (int y = 1; y <= 90; ++y)
            for (int x = 1; x <= 90; x += 3) s->img.imageb(x, y) = (s->img.imageb(x, y) * 7 + x * y) % (c.top + 1);
        set_nodes(*s, c.nodes, c.ibx, c.iby, c.isx, c.isy);
        correlate(*s, 1);
        const int n1 = c.isx + 1, n2 = c.isy + 1, mx = (c.isx - c.ibx) / 2, my = (c.isy - c.iby) / 2;
        double worst = 0;
        for (int n = 1; n <= s->grid.mg; ++n) {
            for (int j = 1; j <= n2; ++j)
                for (int i = 1; i <= n1; ++i) {
                    const float v = s->corr.r(n, i, j);
                    ASSERT_TRUE(v >= -1.000001f && v <= 1.000001f) << v;
                }
            for (int sy = -my; sy <= my; ++sy)
                for (int sx = -mx; sx <= mx; ++sx) {
                    const float got = s->corr.r(n, (sx + n1) % n1 + 1, (sy + n2) % n2 + 1);
                    const double want = window_reference(*s, n, sx, sy);
                    worst = std::max(worst, std::abs(got - want));
                    ASSERT_NEAR(got, want, 1e-6) << "node " << n << " shift " << sx << " " << sy;
                }
        }
        EXPECT_LT(worst, 1e-6);
    }
}

// A uniform block of A gives 0 for every shift; a block of B under the window that is uniform
// (zeros inside a textured region, where only FFT noise is left) gives 0 at its shifts.
TEST(XcorrFft, UniformBlocksStoreZero) {
    auto s = make_state(100, 60);
    fill_random(s->img.imagea, 100, 60, 255, 11);
    fill_random(s->img.imageb, 100, 60, 255, 12);
    for (int y = 20; y <= 40; ++y)
        for (int x = 10; x <= 30; ++x) s->img.imagea(x, y) = 77;
    // Zeros in B around node 2's window for the shifts (-1..1, -1..1).
    for (int y = 23; y <= 37; ++y)
        for (int x = 63; x <= 77; ++x) s->img.imageb(x, y) = 0;
    set_nodes(*s, {{20, 30}, {70, 30}}, 11, 11, 21, 21);
    correlate(*s, 1);
    for (int j = 1; j <= 22; ++j)
        for (int i = 1; i <= 22; ++i) {
            EXPECT_EQ(s->corr.r(1, i, j), 0.0f) << i << " " << j;
            EXPECT_FALSE(std::isnan(s->corr.r(2, i, j)));
        }
    for (int j : {1, 2, 22})
        for (int i : {1, 2, 22}) EXPECT_EQ(s->corr.r(2, i, j), 0.0f) << i << " " << j;
    EXPECT_NE(s->corr.r(2, 5, 5), 0.0f);
}

// What each corrmod computes: 0 the direct planes only (no FFT planes); 1 the FFT planes, no mean
// test, direct planes left at 1.0; 2 both, with the two comparison lines per node that passed the
// mean test (a first node that fails it gets no FFT plane); 3 both, without the lines.
TEST(XcorrFft, MethodsByCorrmod) {
    auto s = make_state(120, 60);
    fill_random(s->img.imagea, 120, 60, 255, 21);
    for (int y = 26; y <= 34; ++y)
        for (int x = 11; x <= 19; ++x) s->img.imagea(x, y) = 0;  // node 1's interrogation box is black
    move_into_b(*s, 120, 60, 3, -2);
    const std::vector<node_spec> nodes = {{15, 30}, {55, 30}, {75, 28}, {95, 30, 0, 0, 0.0f}};

    for (const int corrmod : {0, 1, 2, 3}) {
        SCOPED_TRACE(corrmod);
        set_nodes(*s, nodes, 9, 9, 19, 19);
        s->corr.corrmod = corrmod;
        const run_result r = run([&] { make_xcorrelation(*s); });
        ASSERT_FALSE(r.stopped);
        const bool direct = corrmod != 1, fft = corrmod != 0;
        EXPECT_EQ(s->grid.grille(1, 3), direct ? 3.0f : -1.0f);
        EXPECT_EQ(has_line(r.out, "  1 AVG in the box is less than  0"), direct);
        EXPECT_EQ(s->grid.grille(4, 3), 0.0f);
        EXPECT_EQ(s->corr.r.allocated(), fft);
        // Node 2: direct peak at (k0 + 3, j0 - 2) = (9, 4), FFT peak at (4, N2 - 1) = (4, 19).
        if (direct) {
            EXPECT_GT(s->corr.corr_tab(2, 9, 4), 0.99f);
        } else {
            for (int j = 1; j <= 11; ++j)
                for (int k = 1; k <= 11; ++k) EXPECT_EQ(s->corr.corr_tab(2, k, j), 1.0f);
        }
        if (fft) {
            EXPECT_NEAR(s->corr.r(2, 4, 19), 1.0f, 1e-6f);
            EXPECT_NEAR(s->corr.r(3, 4, 19), 1.0f, 1e-6f);
            const bool first_correlated = corrmod == 1;
            EXPECT_EQ(s->corr.r(1, 1, 1) != 0.0f, first_correlated);
            for (int j = 1; j <= 20; ++j)
                for (int i = 1; i <= 20; ++i) EXPECT_EQ(s->corr.r(4, i, j), 0.0f);
        }
        const std::string lines = " Xcorr  9 4\n FFT  4 19\n";
        const std::size_t first = r.out.find(lines);
        if (corrmod == 2) {
            ASSERT_NE(first, std::string::npos) << r.out;
            EXPECT_NE(r.out.find(lines, first + 1), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find(" Xcorr ", r.out.find(lines, first + 1) + 1), std::string::npos) << r.out;
            EXPECT_LT(r.out.find("  1 AVG"), first);
        } else {
            EXPECT_EQ(r.out.find("Xcorr"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("FFT"), std::string::npos) << r.out;
        }
    }
}

// The peak search on the rearranged FFT plane: columns 4 and 5 hold minus the displacement, the
// global shift included (a particle-image pair, so that the peak is smooth).
TEST(XcorrFft, PeakSearchOnTheFftPlane) {
    struct {
        double dx, dy;
        float col4, col5;
    } cases[] = {{3, -2, 0, 0}, {2.5, 3.25, 2, -3}, {-6.75, 0.5, -6, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << " " << c.dy);
        synth::pair_options o;
        o.nx = 200;
        o.ny = 180;
        o.seed = 3;
        const synth::image_pair pair = synth::make_pair(o, c.dx, c.dy);
        auto s = make_state(o.nx, o.ny);
        synth::fill_table(s->img.imagea, pair.a);
        synth::fill_table(s->img.imageb, pair.b);
        s->mek.roi = 1.0f;
        set_nodes(*s, {{70, 70, c.col4, c.col5}, {100, 110, c.col4, c.col5}, {130, 90, c.col4, c.col5}}, 31, 31, 63,
                  63);
        correlate(*s, 1);
        console::capture quiet;
        find_peak(*s);
        for (int n = 1; n <= 3; ++n) {
            EXPECT_EQ(s->grid.grille(n, 3), 1.0f);
            EXPECT_NEAR(s->grid.grille(n, 4), -c.dx, 0.1);
            EXPECT_NEAR(s->grid.grille(n, 5), -c.dy, 0.1);
            EXPECT_GT(s->grid.grille(n, 6), 0.8f);
            for (int j = 1; j <= 33; ++j)
                for (int k = 1; k <= 33; ++k) ASSERT_EQ(s->corr.corr_tab(n, k, j), 1.0f);
        }
    }
}
