#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console.hpp"
#include "find_peak.hpp"
#include "make_xcorrelation.hpp"
#include "stage_run.hpp"
#include "stop.hpp"
#include "synthpair.hpp"

using namespace qel1;

namespace {

struct node_row {
    float status, col4, col5;
};

// A state of nodes with boxes 31 / 63 (33 x 33 planes, centre k0 = j0 = 17) and planes of 0.0.
std::unique_ptr<qel1_state> plane_state(const std::vector<node_row>& rows) {
    auto s = std::make_unique<qel1_state>();
    const int n = static_cast<int>(rows.size());
    s->grid.grille.resize(1, n, 1, 7, 0.0f);
    s->grid.ib.resize(1, n, 1, 2, 31);
    s->grid.is.resize(1, n, 1, 2, 63);
    s->corr.ncor.resize(1, n, 1, 2, 33);
    s->corr.corr_tab.resize(n, 33, 33, 0.0f);
    for (int i = 1; i <= n; ++i) {
        const node_row& r = rows[static_cast<std::size_t>(i - 1)];
        s->grid.grille(i, 1) = 100.0f;
        s->grid.grille(i, 2) = 100.0f;
        s->grid.grille(i, 3) = r.status;
        s->grid.grille(i, 4) = r.col4;
        s->grid.grille(i, 5) = r.col5;
    }
    s->grid.mg = n;
    s->grid.ng = 1;
    s->mek.roi = 1.0f;
    return s;
}

// A 3 x 3 bump (1 at (i, j), 0.5 around it): its spline is symmetric about (i, j), so the fit
// finds (i, j) exactly, also at i = 2 where the window's outside column mirrors the 0 at i + 2.
void bump(plane_table& t, int n, int i, int j) {
    for (int dj = -1; dj <= 1; ++dj)
        for (int di = -1; di <= 1; ++di)
            if (t.in(n, i + di, j + dj)) t(n, i + di, j + dj) = (di || dj) ? 0.5f : 1.0f;
}
void bump(qel1_state& s, int n, int i, int j) { bump(s.corr.corr_tab, n, i, j); }

}  // namespace

// Status, displacement (minus the measured one, global shift included) and peak value per node,
// for the direct plane (corrmod 0, and 2, which fits the direct plane too).
TEST(FindPeak, StatusAndDisplacementColumns) {
    struct {
        const char* name;
        node_row in;
        int pi, pj;  // bump position; 0: a plane of -0.5 (no element >= 0)
        float status, col4, col5;
        bool fitted;
    } cases[] = {
        {"centre", {-1, 0, 0}, 17, 17, 1.0f, 0.0f, 0.0f, true},
        {"x shift 5, peak k0 + 1", {-1, 5, 0}, 18, 17, 1.0f, -6.0f, 0.0f, true},
        {"y shift +3 stored as -3, peak j0", {-1, 0, -3}, 17, 17, 1.0f, 0.0f, -3.0f, true},
        {"shift 1.5 rounds to 2", {-1, 1.5f, -1.5f}, 20, 15, 1.0f, -5.0f, 0.0f, true},
        {"inside at 3", {-1, 0, 0}, 3, 30, 1.0f, 14.0f, -13.0f, true},
        {"edge at 31", {-1, 0, 0}, 31, 17, -2.0f, -14.0f, 0.0f, true},
        {"edge at 2", {-1, 0, 0}, 2, 17, -2.0f, 15.0f, 0.0f, true},
        {"edge at y 31", {-1, 0, 0}, 17, 31, -2.0f, 0.0f, -14.0f, true},
        {"fit fails", {-1, 2, -3}, 0, 0, 3.3f, 2.0f, -3.0f, false},
        {"status 0 skipped", {0, 2, -3}, 17, 17, 0.0f, 2.0f, -3.0f, false},
        {"status 3 skipped", {3, 2, -3}, 17, 17, 3.0f, 2.0f, -3.0f, false},
        {"status 3.2 skipped", {3.2f, 2, -3}, 17, 17, 3.2f, 2.0f, -3.0f, false},
        {"status 4 skipped", {4, 2, -3}, 17, 17, 4.0f, 2.0f, -3.0f, false},
    };
    std::vector<node_row> rows;
    for (const auto& c : cases) rows.push_back(c.in);
    for (const int corrmod : {0, 2}) {
        auto s = plane_state(rows);
        s->corr.corrmod = corrmod;
        for (int n = 1; n <= static_cast<int>(rows.size()); ++n) {
            const auto& c = cases[n - 1];
            if (c.pi == 0) {
                for (int j = 1; j <= 33; ++j)
                    for (int k = 1; k <= 33; ++k) s->corr.corr_tab(n, k, j) = -0.5f;
            } else {
                bump(*s, n, c.pi, c.pj);
            }
        }
        console::capture cap;
        find_peak(*s);
        EXPECT_EQ(cap.text(), " instable found at 0 0\n");
        for (int n = 1; n <= static_cast<int>(rows.size()); ++n) {
            const auto& c = cases[n - 1];
            SCOPED_TRACE(testing::Message() << c.name << ", corrmod " << corrmod);
            EXPECT_EQ(s->grid.grille(n, 3), c.status);
            EXPECT_EQ(s->grid.grille(n, 4), c.col4);
            EXPECT_EQ(s->grid.grille(n, 5), c.col5);
            if (c.fitted) {
                EXPECT_EQ(s->res.ur(n), static_cast<float>(c.pi));
                EXPECT_EQ(s->res.vr(n), static_cast<float>(c.pj));
                EXPECT_GT(s->res.corrval(n), 0.8f);  // smoothing lowers a sharp bump
                EXPECT_EQ(s->grid.grille(n, 6), s->res.corrval(n));
            } else {
                EXPECT_EQ(s->grid.grille(n, 6), 0.0f);
            }
        }
    }
}

// On a particle-image pair moved by a known shift, columns 4 and 5 hold minus the displacement
// (with and without a global shift doing part of it); the spline's pull toward whole pixels
// limits the agreement to about a tenth of a pixel.
TEST(FindPeak, SignConventionOnParticlePair) {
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
        qel1_state s;
        synth::fill_table(s.img.imagea, pair.a);
        synth::fill_table(s.img.imageb, pair.b);
        s.mek.nx = o.nx;
        s.mek.ny = o.ny;
        s.mek.roi = 1.0f;
        const float xs[] = {70, 100, 130}, ys[] = {70, 110};
        const int n = 6;
        s.grid.grille.resize(1, n, 1, 7, 0.0f);
        s.grid.ib.resize(1, n, 1, 2, 31);
        s.grid.is.resize(1, n, 1, 2, 63);
        for (int i = 1; i <= n; ++i) {
            s.grid.grille(i, 1) = xs[(i - 1) % 3];
            s.grid.grille(i, 2) = ys[(i - 1) / 3];
            s.grid.grille(i, 3) = -1.0f;
            s.grid.grille(i, 4) = c.col4;
            s.grid.grille(i, 5) = c.col5;
        }
        s.grid.mg = n;
        s.grid.ng = 1;
        console::capture cap;
        make_xcorrelation(s);
        find_peak(s);
        for (int i = 1; i <= n; ++i) {
            EXPECT_EQ(s.grid.grille(i, 3), 1.0f);
            EXPECT_NEAR(s.grid.grille(i, 4), -c.dx, 0.1);
            EXPECT_NEAR(s.grid.grille(i, 5), -c.dy, 0.1);
            EXPECT_GT(s.grid.grille(i, 6), 0.8f);
        }
    }
}

// Intensity-band mode: the band plane is fitted, whatever the direct plane holds, and its result
// goes to columns 4, 5, 6 and to 8, 9, 10 alike; the status comes from the band fit.
TEST(FindPeak, BandPlaneGivesTheVector) {
    for (const int corrmod : {0, 2}) {
        SCOPED_TRACE(corrmod);
        auto s = plane_state({{-1, 0, 0}, {-1, 2, -3}, {-1, 0, 0}, {3, 1, 1}});
        s->corr.corrmod = corrmod;
        s->mek.test_seuil = 1;
        table2<float> wide(1, 4, 1, 10, 0.0f);
        for (int n = 1; n <= 4; ++n)
            for (int k = 1; k <= 7; ++k) wide(n, k) = s->grid.grille(n, k);
        s->grid.grille = wide;
        s->corr.corr_tab2.resize(4, 33, 33, 0.0f);
        for (int n = 1; n <= 4; ++n) bump(*s, n, 17, 17);  // the direct planes peak at the centre
        bump(s->corr.corr_tab2, 1, 20, 15);
        bump(s->corr.corr_tab2, 2, 20, 15);
        bump(s->corr.corr_tab2, 3, 31, 17);
        console::capture quiet;
        find_peak(*s);
        const struct {
            float status, dx, dy;
        } want[] = {{1.0f, -3.0f, 2.0f}, {1.0f, -5.0f, -1.0f}, {-2.0f, -14.0f, 0.0f}};
        for (int n = 1; n <= 3; ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(s->grid.grille(n, 3), want[n - 1].status);
            EXPECT_EQ(s->grid.grille(n, 4), want[n - 1].dx);
            EXPECT_EQ(s->grid.grille(n, 5), want[n - 1].dy);
            EXPECT_EQ(s->grid.grille(n, 6), s->res.corrval(n));
            EXPECT_GT(s->res.corrval(n), 0.8f);
            EXPECT_EQ(s->grid.grille(n, 8), s->grid.grille(n, 4));
            EXPECT_EQ(s->grid.grille(n, 9), s->grid.grille(n, 5));
            EXPECT_EQ(s->grid.grille(n, 10), s->grid.grille(n, 6));
        }
        EXPECT_EQ(s->grid.grille(4, 3), 3.0f);
        EXPECT_EQ(s->grid.grille(4, 8), 0.0f);
    }
}
