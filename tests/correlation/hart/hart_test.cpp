#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "console.hpp"
#include "find_peak_hart.hpp"
#include "sfit1_imsl.hpp"
#include "stage_run.hpp"
#include "subhart.hpp"

using namespace qel1;

namespace {

// n nodes with planes of kk x jj entries, all 0.
std::unique_ptr<qel1_state> plane_state(int n, int kk, int jj) {
    auto s = std::make_unique<qel1_state>();
    s->grid.grille.resize(1, n, 1, 7, 0.0f);
    for (int i = 1; i <= n; ++i) s->grid.grille(i, 3) = -1.0f;
    s->grid.mg = n;
    s->grid.ng = 1;
    s->corr.ncor.resize(1, n, 1, 2, 0);
    for (int i = 1; i <= n; ++i) {
        s->corr.ncor(i, 1) = kk;
        s->corr.ncor(i, 2) = jj;
    }
    s->corr.corr_tab.resize(n, kk, jj, 0.0f);
    s->mek.roi = 1.0f;
    return s;
}

// Plane entry (k, j) of node n on the 3 x 3 grid: values of both signs, different for every node.
float grid_value(int n, int k, int j) {
    const float v = 0.05f * static_cast<float>(n) + 0.11f * static_cast<float>(k) - 0.07f * static_cast<float>(j);
    return (n + k + j) % 3 == 0 ? -v : v;
}

// sign(p) |p|^e of the product, the product taken in long double in the order given and rounded
// once to float.
float expected_root(const std::vector<float>& factors, float e) {
    long double p = 1.0L;
    for (float f : factors) p *= f;
    const float pf = static_cast<float>(p);
    if (pf == 0.0f) return 0.0f;
    return pf < 0 ? -powf(-pf, e) : powf(pf, e);
}

}  // namespace

// On a 3 x 3 grid the centre is the fifth root of five planes, the edge nodes the fourth root of
// four in the order of their edge, and the corners keep their planes.
TEST(Subhart, ProductsAndRootsOnThreeByThreeGrid) {
    const int kk = 4, jj = 3;
    auto s = plane_state(9, kk, jj);
    for (int n = 1; n <= 9; ++n)
        for (int j = 1; j <= jj; ++j)
            for (int k = 1; k <= kk; ++k) s->corr.corr_tab(n, k, j) = grid_value(n, k, j);
    // Node (column, row): 1 (1,1) 2 (2,1) 3 (3,1) / 4 (1,2) 5 (2,2) 6 (3,2) / 7 (1,3) 8 (2,3) 9 (3,3).
    const struct {
        int node;
        std::vector<int> factors;
        float e;
    } cases[] = {
        {5, {5, 4, 6, 2, 8}, 0.2f},  // interior
        {4, {4, 7, 1, 5}, 0.25f},    // left edge: n, n + mg, n - mg, n + 1
        {6, {6, 9, 3, 5}, 0.25f},    // right edge: n, n + mg, n - mg, n - 1
        {2, {2, 1, 3, 5}, 0.25f},    // bottom edge: n, n - 1, n + 1, n + mg
        {8, {8, 7, 9, 5}, 0.25f},    // top edge: n, n - 1, n + 1, n - mg
    };
    const run_result r = run([&] { subhart(*s, {3, 3}); });
    EXPECT_EQ(r.out, "");
    const plane_table& h = s->hart.corr_tab_hart;
    ASSERT_EQ(h.nodes(), 9);
    for (const auto& c : cases) {
        for (int j = 1; j <= jj; ++j)
            for (int k = 1; k <= kk; ++k) {
                std::vector<float> f;
                for (int m : c.factors) f.push_back(grid_value(m, k, j));
                EXPECT_EQ(h(c.node, k, j), expected_root(f, c.e)) << "node " << c.node << " at " << k << "," << j;
            }
    }
    for (int n : {1, 3, 7, 9})
        for (int j = 1; j <= jj; ++j)
            for (int k = 1; k <= kk; ++k) EXPECT_EQ(h(n, k, j), grid_value(n, k, j)) << "corner " << n;
    // The direct planes are unchanged.
    for (int n = 1; n <= 9; ++n) EXPECT_EQ(s->corr.corr_tab(n, 2, 2), grid_value(n, 2, 2));
}

// Signs and zeros: -0.00032 at the centre (neighbours 1) gives the fifth root -0.2; a product too
// small for a float, of either sign, stores +0.
TEST(Subhart, RootKeepsTheSignAndZeroIsPositive) {
    auto s = plane_state(9, 3, 3);
    for (int n = 1; n <= 9; ++n)
        for (int j = 1; j <= 3; ++j)
            for (int k = 1; k <= 3; ++k) s->corr.corr_tab(n, k, j) = 1.0f;
    s->corr.corr_tab(5, 1, 1) = -0.00032f;
    s->corr.corr_tab(5, 2, 1) = -1e-10f;
    for (int n : {2, 4, 6, 8}) s->corr.corr_tab(n, 2, 1) = 1e-10f;
    s->corr.corr_tab(5, 3, 1) = 0.0f;
    s->corr.corr_tab(2, 1, 2) = -0.0625f;  // bottom edge: fourth root -0.5
    console::capture quiet;
    subhart(*s, {3, 3});
    const plane_table& h = s->hart.corr_tab_hart;
    EXPECT_NEAR(h(5, 1, 1), -0.2f, 1e-7f);
    EXPECT_EQ(h(5, 2, 1), 0.0f);
    EXPECT_FALSE(std::signbit(h(5, 2, 1)));
    EXPECT_EQ(h(5, 3, 1), 0.0f);
    EXPECT_FALSE(std::signbit(h(5, 3, 1)));
    EXPECT_EQ(h(2, 1, 2), -0.5f);
    EXPECT_EQ(h(5, 2, 2), 1.0f);
    EXPECT_EQ(hart_root(-0.0f, 0.2f), 0.0f);
    EXPECT_FALSE(std::signbit(hart_root(-0.0f, 0.2f)));
}

// A plane whose absolute values add up to 0.01 or less is set to 1.0 for the products; its own
// product plane keeps the copy. On a list only the copy and the fix are made.
TEST(Subhart, NullPlanesAndLists) {
    struct {
        const char* name;
        float entry;  // the plane's one non-zero entry
        bool null;
    } planes[] = {{"0.01", 0.01f, true}, {"0.0101", 0.0101f, false}, {"-0.01", -0.01f, true}, {"0", 0.0f, true},
                  {"0.5", 0.5f, false}};
    const int n = static_cast<int>(std::size(planes));
    auto list = plane_state(n, 5, 5);
    for (int i = 1; i <= n; ++i) list->corr.corr_tab(i, 3, 2) = planes[i - 1].entry;
    list->mek.cptnul = 7;
    const run_result r = run([&] { subhart(*list, {n, 1}); });
    EXPECT_EQ(r.out,
              "  CORR NULLE in HART routine, set it to 1 1\n  CORR NULLE in HART routine, set it to 1 3\n"
              "  CORR NULLE in HART routine, set it to 1 4\n");
    EXPECT_EQ(list->mek.cptnul, 0);
    for (int i = 1; i <= n; ++i) {
        SCOPED_TRACE(planes[i - 1].name);
        for (int j = 1; j <= 5; ++j)
            for (int k = 1; k <= 5; ++k) {
                const float entry = k == 3 && j == 2 ? planes[i - 1].entry : 0.0f;
                EXPECT_EQ(list->hart.corr_tab_hart(i, k, j), entry);
                EXPECT_EQ(list->corr.corr_tab(i, k, j), planes[i - 1].null ? 1.0f : entry);
            }
    }

    // On a 3 x 3 grid null planes take part as planes of 1.0; a null corner keeps its copy.
    auto grid = plane_state(9, 2, 2);
    for (int i = 1; i <= 9; ++i)
        for (int j = 1; j <= 2; ++j)
            for (int k = 1; k <= 2; ++k) grid->corr.corr_tab(i, k, j) = i == 1 || i == 5 ? 0.0f : 0.5f;
    console::capture quiet;
    subhart(*grid, {3, 3});
    EXPECT_EQ(grid->hart.corr_tab_hart(1, 1, 1), 0.0f);
    EXPECT_EQ(grid->hart.corr_tab_hart(5, 1, 1), expected_root({1.0f, 0.5f, 0.5f, 0.5f, 0.5f}, 0.2f));
    EXPECT_EQ(grid->hart.corr_tab_hart(2, 2, 1), expected_root({0.5f, 1.0f, 0.5f, 1.0f}, 0.25f));
    EXPECT_EQ(grid->hart.corr_tab_hart(9, 2, 2), 0.5f);

    // A shape that does not match the planes is taken as a list.
    auto odd = plane_state(4, 2, 2);
    for (int i = 1; i <= 4; ++i) odd->corr.corr_tab(i, 1, 1) = 0.5f;
    subhart(*odd, {3, 3});
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(odd->hart.corr_tab_hart(i, 1, 1), 0.5f);
}

// Grids of 2 columns or 2 rows have edge nodes only where three neighbours exist.
TEST(Subhart, NarrowGrids) {
    auto s = plane_state(6, 1, 1);
    for (int i = 1; i <= 6; ++i) s->corr.corr_tab(i, 1, 1) = static_cast<float>(i) / 8.0f;
    console::capture quiet;
    subhart(*s, {2, 3});  // rows (1 2) (3 4) (5 6): nodes 3 and 4 are the left and right edges
    const auto v = [](int i) { return static_cast<float>(i) / 8.0f; };
    EXPECT_EQ(s->hart.corr_tab_hart(3, 1, 1), expected_root({v(3), v(5), v(1), v(4)}, 0.25f));
    EXPECT_EQ(s->hart.corr_tab_hart(4, 1, 1), expected_root({v(4), v(6), v(2), v(3)}, 0.25f));
    for (int i : {1, 2, 5, 6}) EXPECT_EQ(s->hart.corr_tab_hart(i, 1, 1), v(i));

    auto t = plane_state(4, 1, 1);
    for (int i = 1; i <= 4; ++i) t->corr.corr_tab(i, 1, 1) = v(i);
    subhart(*t, {2, 2});  // corners only
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(t->hart.corr_tab_hart(i, 1, 1), v(i));
}

// The grid's shape reaches the correction only when the node list is the whole regular grid.
TEST(Subhart, GridShapeOfTheRegularGrid) {
    // x = 11, 31, 51, 71 (4 columns), y = 11, 26, 41, 56 (4 rows; 71 lies beyond 70).
    const int columns = 4, rows = 4;
    const auto regular = [&] {
        auto s = std::make_unique<qel1_state>();
        s->mek.nx = 100;
        s->mek.ny = 80;
        s->mek.isrx = s->mek.isry = 21;
        s->mek.dxshift = 20;
        s->mek.dyshift = 15;
        s->grid.new_default = 1;
        s->grid.grille.resize(1, columns * rows, 1, 7, 0.0f);
        for (int j = 0; j < rows; ++j)
            for (int i = 0; i < columns; ++i) {
                s->grid.grille(1 + i + j * columns, 1) = static_cast<float>(11 + 20 * i);
                s->grid.grille(1 + i + j * columns, 2) = static_cast<float>(11 + 15 * j);
            }
        s->grid.mg = columns * rows;
        s->grid.ng = 1;
        return s;
    };
    const grid_shape whole = hart_grid_shape(*regular());
    EXPECT_EQ(whole.mg, columns);
    EXPECT_EQ(whole.ng, rows);

    struct {
        const char* name;
        void (*change)(qel1_state&);
    } lists[] = {
        {"user grid", [](qel1_state& t) { t.grid.new_default = 0; }},
        {"node dropped", [](qel1_state& t) { t.grid.mg -= 1; }},
        {"hard-masked node", [](qel1_state& t) { t.grid.cpt2 = 1; }},
        {"node moved", [](qel1_state& t) { t.grid.grille(6, 1) += 1.0f; }},
    };
    for (const auto& l : lists) {
        auto t = regular();
        l.change(*t);
        const grid_shape shape = hart_grid_shape(*t);
        EXPECT_EQ(shape.mg, t->grid.mg) << l.name;
        EXPECT_EQ(shape.ng, 1) << l.name;
    }
}

namespace {

// Boxes 31 / 63: 33 x 33 planes, centre k0 = j0 = 17; every plane 0.
std::unique_ptr<qel1_state> peak_state(int n) {
    auto s = plane_state(n, 33, 33);
    s->grid.ib.resize(1, n, 1, 2, 31);
    s->grid.is.resize(1, n, 1, 2, 63);
    s->hart.corr_tab_hart.resize(n, 33, 33, 0.0f);
    for (int i = 1; i <= n; ++i) {
        s->grid.grille(i, 1) = 10.0f * static_cast<float>(i);
        s->grid.grille(i, 2) = 5.0f;
    }
    return s;
}

// A 3 x 3 bump, 1 at (i, j) and 0.5 around: the fit finds (i, j) exactly.
void bump(plane_table& t, int n, int i, int j) {
    for (int dj = -1; dj <= 1; ++dj)
        for (int di = -1; di <= 1; ++di)
            if (t.in(n, i + di, j + dj)) t(n, i + di, j + dj) = (di || dj) ? 0.5f : 1.0f;
}

void fill(plane_table& t, int n, float v) {
    for (int j = 1; j <= t.size_j(); ++j)
        for (int k = 1; k <= t.size_k(); ++k) t(n, k, j) = v;
}

}  // namespace

// Status codes, displacement columns and the summary of the two-stage peak search.
TEST(FindPeakHart, StatusCodesAndSummary) {
    struct {
        const char* name;
        float status, col4, col5;
        int hi, hj;  // product plane bump; 0: a plane of -0.5
        int di, dj;  // direct plane bump; 0: a plane of -0.5
        float out_status, out4, out5;
        int corr;  // column 6: 0 unchanged (0), 1 the fitted value, -1
    } cases[] = {
        {"agree", -1, 0, 0, 20, 15, 20, 15, 1.0f, -3.0f, 2.0f, 1},
        {"agree with global shift", -1, 5, -3, 20, 15, 20, 15, 1.0f, -8.0f, -1.0f, 1},
        {"refined one pixel off", -1, 0, 0, 20, 15, 21, 15, 2.0f, -3.0f, 2.0f, -1},
        {"product plane unstable", -1, 2, -3, 0, 0, 20, 15, 9.0f, 2.0f, -3.0f, 0},
        {"window unstable", -1, 2, -3, 20, 15, 0, 0, 9.1f, 2.0f, -3.0f, 0},
        {"edge at 3", -1, 0, 0, 3, 17, 3, 17, -2.0f, 14.0f, 0.0f, 1},
        {"edge at 30", -1, 0, 0, 30, 17, 30, 17, -2.0f, -13.0f, 0.0f, 1},
        {"edge at y 30", -1, 1, 0, 17, 30, 17, 30, -2.0f, -1.0f, -13.0f, 1},
        {"inside at 4", -1, 0, 0, 4, 29, 4, 29, 1.0f, 13.0f, -12.0f, 1},
        {"status 0", 0, 2, -3, 20, 15, 20, 15, 0.0f, 2.0f, -3.0f, 0},
        {"status 3", 3, 2, -3, 20, 15, 20, 15, 3.0f, 2.0f, -3.0f, 0},
        {"status 3.2", 3.2f, 2, -3, 20, 15, 20, 15, 3.2f, 2.0f, -3.0f, 0},
        {"status 4", 4, 2, -3, 20, 15, 20, 15, 4.0f, 2.0f, -3.0f, 0},
    };
    const int n = static_cast<int>(std::size(cases));
    auto s = peak_state(n);
    s->grid.grille.resize(1, n, 1, 10, 7.0f);  // intensity-band layout: columns 8 to 10 stay
    for (int i = 1; i <= n; ++i) {
        const auto& c = cases[i - 1];
        s->grid.grille(i, 1) = 10.0f * static_cast<float>(i);
        s->grid.grille(i, 2) = 5.0f;
        s->grid.grille(i, 3) = c.status;
        s->grid.grille(i, 4) = c.col4;
        s->grid.grille(i, 5) = c.col5;
        s->grid.grille(i, 6) = 0.0f;
        if (c.hi) bump(s->hart.corr_tab_hart, i, c.hi, c.hj);
        else fill(s->hart.corr_tab_hart, i, -0.5f);
        if (c.di) bump(s->corr.corr_tab, i, c.di, c.dj);
        else fill(s->corr.corr_tab, i, -0.5f);
    }
    s->mek.cpthart = s->mek.cpttoosmall = 9;
    const run_result r = run([&] { find_peak_hart(*s); });
    EXPECT_EQ(r.out,
              " BEGIN PEAK hart\n"
              "  peak completed at 15%\n"
              "  peak completed at 31%\n"
              " instable found at 0 0\n"  // the fit's line, then the search's
              " Instable hart 40 5\n"
              " instable found at 0 0\n"
              " Instable 2 50 5\n"
              "  peak completed at 46%\n"
              "  peak completed at 62%\n"
              "  peak completed at 77%\n"
              "  10masked\n"
              "  11masked\n"
              "  peak completed at 92%\n"
              "  12masked\n"
              "  13masked\n"
              " END  PEAK\n"
              " HART USED FOR : 1 VECTORS\n"
              " IS TOO SMALL FOR : 3 VECTORS\n"
              "  OVER : 13 VECTORS\n")
        << r.out;
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(s->mek.cpthart, 1);
    EXPECT_EQ(s->mek.cpttoosmall, 3);
    EXPECT_FALSE(s->res.ur.allocated());
    for (int i = 1; i <= n; ++i) {
        const auto& c = cases[i - 1];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s->grid.grille(i, 3), c.out_status);
        EXPECT_EQ(s->grid.grille(i, 4), c.out4);
        EXPECT_EQ(s->grid.grille(i, 5), c.out5);
        if (c.corr == 1) EXPECT_GT(s->grid.grille(i, 6), 0.8f);
        else EXPECT_EQ(s->grid.grille(i, 6), static_cast<float>(c.corr));
        for (int col = 8; col <= 10; ++col) EXPECT_EQ(s->grid.grille(i, col), 7.0f);
    }
}

// When both peaks agree to the nearest pixel the refined sub-pixel displacement is kept, measured
// from the window's place in the plane.
TEST(FindPeakHart, RefinedSubPixelPeakIsKept) {
    auto s = peak_state(1);
    s->grid.grille(1, 4) = -2.0f;
    s->grid.grille(1, 5) = 1.0f;
    bump(s->hart.corr_tab_hart, 1, 20, 15);
    bump(s->corr.corr_tab, 1, 20, 15);
    s->corr.corr_tab(1, 21, 15) = 0.9f;
    s->corr.corr_tab(1, 20, 16) = 0.8f;

    // The window of plane cells 18..22 x 13..17, fitted on its own.
    float window[25];
    for (int q = 1; q <= 5; ++q)
        for (int p = 1; p <= 5; ++p) window[(p - 1) + 5 * (q - 1)] = s->corr.corr_tab(1, 17 + p, 12 + q);
    peakopt fit;
    float ur = 0, vr = 0, corrval = 0;
    int32_t ierr = 0;
    console::capture quiet;
    sfit1_imsl(fit, 5, 5, window, 5, ur, vr, corrval, 1.0f, ierr);
    ASSERT_EQ(ierr, 0);
    ASSERT_GT(ur, 3.2f);  // pulled toward the 0.9 neighbour, still the same pixel
    ASSERT_LT(ur, 3.5f);
    ASSERT_GT(vr, 3.1f);

    find_peak_hart(*s);
    EXPECT_EQ(s->grid.grille(1, 3), 1.0f);
    EXPECT_EQ(s->grid.grille(1, 4), ((3.0f - ur) + 17.0f) - 20.0f - (-2.0f));
    EXPECT_EQ(s->grid.grille(1, 5), ((3.0f - vr) + 17.0f) - 15.0f + 1.0f);
    EXPECT_EQ(s->grid.grille(1, 6), corrval);
}

// With corrmod 1 both stages work on the rearranged FFT planes (the direct planes are all 1.0):
// B moved by (+3, -2) peaks at r(4, N2 - 1), the rearranged plane at (m + 4, o - 1) = (20, 15),
// so column 4 receives -3 and column 5 receives 2.
TEST(FindPeakHart, FftPlanes) {
    auto s = peak_state(9);
    s->corr.corrmod = 1;
    for (int n = 1; n <= 9; ++n) fill(s->corr.corr_tab, n, 1.0f);
    s->corr.r.resize(9, 64, 64, 0.0f);
    for (int n = 1; n <= 9; ++n) {
        for (int j = 62; j <= 64; ++j)
            for (int i = 3; i <= 5; ++i) s->corr.r(n, i, j) = 0.5f;
        s->corr.r(n, 4, 63) = 1.0f;
    }
    s->corr.r(9, 4, 63) = 0.75f;  // a corner keeps its own plane
    console::capture quiet;
    subhart(*s, {3, 3});
    const plane_table& f = s->hart.fft_planes;
    const plane_table& h = s->hart.corr_tab_hart;
    ASSERT_EQ(f.nodes(), 9);
    EXPECT_EQ(f(1, 20, 15), 1.0f);
    EXPECT_EQ(f(1, 21, 16), 0.5f);
    EXPECT_EQ(f(9, 20, 15), 0.75f);
    EXPECT_EQ(h(9, 20, 15), 0.75f);
    EXPECT_EQ(h(5, 20, 15), 1.0f);
    EXPECT_EQ(h(6, 20, 15), expected_root({1.0f, 0.75f, 1.0f, 1.0f}, 0.25f));  // right edge: 6, 9, 3, 5
    EXPECT_EQ(h(5, 19, 14), expected_root({0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, 0.2f));
    EXPECT_EQ(h(5, 17, 17), 0.0f);
    for (int n = 1; n <= 9; ++n) EXPECT_EQ(s->corr.corr_tab(n, 20, 15), 1.0f);

    find_peak_hart(*s);
    for (int n = 1; n <= 9; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(s->grid.grille(n, 3), 1.0f);
        EXPECT_EQ(s->grid.grille(n, 4), -3.0f);
        EXPECT_EQ(s->grid.grille(n, 5), 2.0f);
    }

    // A node whose FFT plane is null: its rearranged plane becomes 1.0, its product plane keeps 0.
    auto z = peak_state(2);
    z->corr.corrmod = 1;
    z->corr.r.resize(2, 64, 64, 0.0f);
    z->corr.r(2, 1, 1) = 0.5f;
    const run_result r = run([&] { subhart(*z, {2, 1}); });
    EXPECT_EQ(r.out, "  CORR NULLE in HART routine, set it to 1 1\n");
    EXPECT_EQ(z->hart.fft_planes(1, 5, 5), 1.0f);
    EXPECT_EQ(z->hart.corr_tab_hart(1, 5, 5), 0.0f);
    EXPECT_EQ(z->hart.fft_planes(2, 17, 17), 0.5f);
    EXPECT_EQ(z->hart.corr_tab_hart(2, 17, 17), 0.5f);
}
