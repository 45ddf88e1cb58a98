#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "console.hpp"
#include "make_xcorrelation.hpp"
#include "simd.hpp"
#include "stage_run.hpp"
#include "stop.hpp"
#include "xcorr_fixture.hpp"

using namespace qel1;

namespace {

using xcorr_fixture::fill_random;
using xcorr_fixture::make_state;
using xcorr_fixture::node_spec;
using xcorr_fixture::pixel;
using xcorr_fixture::set_nodes;
using xcorr_fixture::available_kernels;

// The plane of node n computed the plain way: long double sums over the boxes, in the order stated.
std::vector<float> reference_plane(const qel1_state& s, int n) {
    const auto& g = s.grid;
    const float x = g.grille(n, 1), y = g.grille(n, 2);
    const int ibx = g.ib(n, 1), iby = g.ib(n, 2), isx = g.is(n, 1), isy = g.is(n, 2);
    const int nk = isx - ibx + 1, nj = isy - iby + 1;
    const long npix = static_cast<long>(ibx) * iby;
    const long xa = std::lround(x - static_cast<float>((ibx - 1) / 2));
    const long ya = std::lround(y - static_cast<float>((iby - 1) / 2));
    const long xs = std::lround(x - static_cast<float>((isx - 1) / 2)) + std::lround(g.grille(n, 4));
    const long ys = std::lround(y - static_cast<float>((isy - 1) / 2)) - std::lround(g.grille(n, 5));

    auto stats = [&](const table2<int32_t>& img, long x0, long y0, float& mean, float& spread) {
        int64_t sum = 0;
        for (int q = 0; q < iby; ++q)
            for (int p = 0; p < ibx; ++p) sum += pixel(img, x0 + p, y0 + q);
        mean = static_cast<float>(static_cast<long double>(sum) / npix);
        long double squares = 0;
        for (int q = 0; q < iby; ++q)
            for (int p = 0; p < ibx; ++p) {
                const long double d = pixel(img, x0 + p, y0 + q) - static_cast<long double>(mean);
                squares += d * d;
            }
        spread = static_cast<float>(std::sqrt(squares / npix));
    };
    float ma, sa;
    stats(s.img.imagea, xa, ya, ma, sa);
    std::vector<float> plane(static_cast<std::size_t>(nk) * nj);
    for (int j = 0; j < nj; ++j) {
        for (int k = 0; k < nk; ++k) {
            float mb, sb;
            stats(s.img.imageb, xs + k, ys + j, mb, sb);
            long double sum = 0;
            for (int q = 0; q < iby; ++q)
                for (int p = 0; p < ibx; ++p)
                    sum += (pixel(s.img.imagea, xa + p, ya + q) - static_cast<long double>(ma)) *
                           (pixel(s.img.imageb, xs + k + p, ys + j + q) - static_cast<long double>(mb));
            plane[static_cast<std::size_t>(k) + static_cast<std::size_t>(nk) * j] =
                (sa == 0.0f || sb == 0.0f) ? 0.0f : static_cast<float>(((sum / sa) / sb) / npix);
        }
    }
    return plane;
}

int64_t ordered(float v) {
    int32_t i;
    std::memcpy(&i, &v, sizeof i);
    return i < 0 ? static_cast<int64_t>(INT32_MIN) - i : i;
}

int64_t ulps(float a, float b) { return std::llabs(ordered(a) - ordered(b)); }

void run_quietly(qel1_state& s, xcorr_kernel k = xcorr_kernel::fastest) {
    console::capture cap;
    make_xcorrelation(s, k);
}

struct random_case {
    const char* name;
    int nx, ny;
    int32_t top;
    int ibx, iby, isx, isy;
    std::vector<node_spec> nodes;
};

}  // namespace

// Every entry equals the plain long-double formula within one unit in the last place, for every
// integer kernel, across the grey-level ranges and box sizes that take different paths (big boxes
// take the FFT sums), boxes that reach into the margin or beyond the table, and shifted placements.
TEST(Xcorr, PlanesMatchReferenceWithinOneUlp) {
    const std::vector<random_case> cases = {
        {"8-bit 31/63", 160, 150, 255, 31, 31, 63, 63, {{60, 70}, {90.4f, 80.6f, 2.6f, -1.4f}, {32, 32, -3, 4}}},
        {"8-bit small, margins", 40, 30, 255, 7, 5, 21, 15,
         {{11, 8}, {30, 22, 0, -9}, {11, 8, -95, 0}, {20, 15, 0, -150}}},
        {"8-bit 63/127 (FFT sums)", 200, 180, 255, 63, 63, 127, 127,
         {{100, 90}, {30, 20, 0, -9}, {130.4f, 90.6f, 2.6f, -1.4f}}},
        {"12-bit", 120, 110, 4095, 31, 31, 45, 41, {{50, 50}, {70, 60, 1, 1}}},
        {"12-bit 63/127 (FFT sums)", 160, 150, 4095, 63, 63, 127, 127, {{80, 75}, {150, 140, 0, 0}}},
        {"12-bit wide box", 150, 100, 4095, 63, 9, 71, 15, {{70, 50}}},
        {"16-bit", 100, 90, 65535, 15, 17, 33, 35, {{40, 40}, {60, 50, -2, 2}}},
        {"16-bit 31/63, neighbours", 130, 120, 65535, 31, 31, 63, 63, {{50, 50}, {66, 50}, {50, 66}, {66, 66}}},
        {"12-bit 31/63, neighbours", 130, 120, 4095, 31, 31, 63, 63, {{50, 50}, {66, 50}, {82, 50}}},
        {"16-bit large box", 200, 200, 65535, 185, 185, 187, 187, {{100, 100}}},
        {"16-bit very wide box", 33100, 3, 65535, 33025, 1, 33027, 3, {{16550, 2}}},
    };
    for (const random_case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = make_state(c.nx, c.ny);
        fill_random(s->img.imagea, c.nx, c.ny, c.top, 1);
        fill_random(s->img.imageb, c.nx, c.ny, c.top, 2);
        set_nodes(*s, c.nodes, c.ibx, c.iby, c.isx, c.isy);
        std::vector<std::vector<float>> expected;
        for (int n = 1; n <= s->grid.mg; ++n) expected.push_back(reference_plane(*s, n));
        for (xcorr_kernel k : available_kernels()) {
            SCOPED_TRACE(static_cast<int>(k));
            run_quietly(*s, k);
            const int nk = c.isx - c.ibx + 1, nj = c.isy - c.iby + 1;
            ASSERT_EQ(s->corr.corr_tab.size_k(), nk);
            ASSERT_EQ(s->corr.corr_tab.size_j(), nj);
            int64_t worst = 0;
            for (int n = 1; n <= s->grid.mg; ++n) {
                EXPECT_EQ(s->corr.ncor(n, 1), nk);
                EXPECT_EQ(s->corr.ncor(n, 2), nj);
                EXPECT_EQ(s->grid.grille(n, 3), -1.0f);
                for (int j = 1; j <= nj; ++j)
                    for (int i = 1; i <= nk; ++i) {
                        const float want =
                            expected[static_cast<std::size_t>(n - 1)][static_cast<std::size_t>(i - 1 + nk * (j - 1))];
                        const float got = s->corr.corr_tab(n, i, j);
                        ASSERT_FALSE(std::isnan(got));
                        worst = std::max(worst, ulps(got, want));
                        ASSERT_LE(ulps(got, want), 1)
                            << "node " << n << " (" << i << ", " << j << "): " << got << " vs " << want;
                    }
            }
            EXPECT_LE(worst, 1);
        }
    }
}

// A box of 683 pixels 0, 238 pixels 53 and 40 pixels 217 has a spread whose exact value lies
// 2^-55 (relative) above a float rounding boundary, closer than double steps can resolve. Image B
// equals image A, so the centre placement compares the box with itself: its entry must be the
// long-double formula's own (for 8-bit boxes of this size its sums are exact), with both spreads
// rounded up.
TEST(Xcorr, SpreadBesideARoundingBoundary) {
    auto s = make_state(80, 80);
    fill_random(s->img.imagea, 80, 80, 255, 12);
    int i = 0;
    for (int y = 25; y <= 55; ++y)
        for (int x = 25; x <= 55; ++x, ++i) s->img.imagea(x, y) = i < 683 ? 0 : (i < 921 ? 53 : 217);
    for (int y = 1; y <= 80; ++y)
        for (int x = 1; x <= 80; ++x) s->img.imageb(x, y) = s->img.imagea(x, y);
    set_nodes(*s, {{40, 40}}, 31, 31, 33, 33);
    const std::vector<float> expected = reference_plane(*s, 1);
    for (xcorr_kernel k : available_kernels()) {
        SCOPED_TRACE(static_cast<int>(k));
        run_quietly(*s, k);
        EXPECT_EQ(s->corr.corr_tab(1, 2, 2), expected[4]) << s->corr.corr_tab(1, 2, 2) - 1.0f;
        EXPECT_LE(ulps(s->corr.corr_tab(1, 2, 2), 1.0f), 2);
        for (int j = 1; j <= 3; ++j)
            for (int m = 1; m <= 3; ++m)
                EXPECT_LE(ulps(s->corr.corr_tab(1, m, j), expected[static_cast<std::size_t>(m - 1 + 3 * (j - 1))]), 1);
    }
    // The same node among a grid of nodes going down the image, whose windows' spreads come from
    // the window table: the same plane.
    std::vector<node_spec> grid;
    for (int y = 32; y <= 48; y += 4)
        for (int x = 32; x <= 48; x += 4) grid.push_back({static_cast<float>(x), static_cast<float>(y)});
    const int middle = 13;  // (40, 40)
    for (xcorr_kernel k : available_kernels()) {
        SCOPED_TRACE(static_cast<int>(k));
        set_nodes(*s, {{40, 40}}, 31, 31, 33, 33);
        run_quietly(*s, k);
        const std::vector<float> alone(s->corr.corr_tab.plane(1), s->corr.corr_tab.plane(1) + 9);
        set_nodes(*s, grid, 31, 31, 33, 33);
        run_quietly(*s, k);
        EXPECT_EQ(std::vector<float>(s->corr.corr_tab.plane(middle), s->corr.corr_tab.plane(middle) + 9), alone);
    }
}

// Grey levels outside 0..65535 (no loader gives them) are held to that range.
TEST(Xcorr, OutOfRangeGreyLevelsAreHeld) {
    auto s = make_state(60, 50);
    fill_random(s->img.imagea, 60, 50, 255, 8);
    fill_random(s->img.imageb, 60, 50, 255, 9);
    for (int y = 1; y <= 50; y += 3)
        for (int x = 1; x <= 60; x += 2) {
            s->img.imagea(x, y) = -5000;
            s->img.imageb(x, y + 1 > 50 ? y : y + 1) = 70000 + x;
        }
    set_nodes(*s, {{30, 25}}, 11, 11, 21, 21);
    auto held = make_state(60, 50);
    for (int y = 1; y <= 50; ++y)
        for (int x = 1; x <= 60; ++x) {
            held->img.imagea(x, y) = std::clamp(s->img.imagea(x, y), 0, 65535);
            held->img.imageb(x, y) = std::clamp(s->img.imageb(x, y), 0, 65535);
        }
    set_nodes(*held, {{30, 25}}, 11, 11, 21, 21);
    const std::vector<float> expected = reference_plane(*held, 1);
    run_quietly(*s);
    for (int j = 1; j <= 11; ++j)
        for (int k = 1; k <= 11; ++k)
            EXPECT_LE(ulps(s->corr.corr_tab(1, k, j), expected[static_cast<std::size_t>(k - 1 + 11 * (j - 1))]), 1);
}

// Boxes of equal grey levels and placements wholly outside the image table have zero spread: 0.
TEST(Xcorr, ZeroSpreadStoresZero) {
    auto s = make_state(60, 60);
    fill_random(s->img.imageb, 60, 60, 255, 3);
    for (int y = 1; y <= 60; ++y)
        for (int x = 1; x <= 60; ++x) s->img.imagea(x, y) = (x < 30) ? 77 : 1 + (x * 7 + y * 13) % 200;
    // Node 1: a flat interrogation box. Node 2: a textured box whose search box lies beyond the table.
    set_nodes(*s, {{15, 30}, {45, 30, 400, 0}}, 11, 11, 21, 21);
    run_quietly(*s);
    for (int n = 1; n <= 2; ++n)
        for (int j = 1; j <= 11; ++j)
            for (int k = 1; k <= 11; ++k) EXPECT_EQ(s->corr.corr_tab(n, k, j), 0.0f) << n << " " << k << " " << j;
    EXPECT_EQ(s->grid.grille(1, 3), -1.0f);
}

// Image B is image A moved by (dx, dy); columns 4 and 5 hold the global shift. The matching
// placement is (k0 + dx - nint(col 4), j0 + dy + nint(col 5)), 1.0 there within 2 ulp (and -1.0
// with B = 255 - A).
TEST(Xcorr, PlacementGeometryAndGlobalShift) {
    struct {
        float col4, col5;
        int dx, dy;
        int k, j;  // expected matching placement, with k0 = j0 = 8
    } cases[] = {
        {0, 0, 0, 0, 8, 8},     {2, -3, 2, 3, 8, 8},   {1.5f, 0, 2, 0, 8, 8},   {-1.5f, 0, -2, 0, 8, 8},
        {0, 0, 3, -2, 11, 6},   {2, -3, 0, 0, 6, 5},   {0, 2.5f, 0, -3, 8, 8},
    };
    for (const auto& c : cases) {
        for (const bool inverted : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << c.col4 << " " << c.col5 << " " << c.dx << " " << c.dy << " " << inverted);
            auto s = make_state(80, 80);
            fill_random(s->img.imagea, 80, 80, 255, 4);
            for (int y = 1; y <= 80; ++y)
                for (int x = 1; x <= 80; ++x) {
                    const int32_t a = pixel(s->img.imagea, x - c.dx, y - c.dy);
                    s->img.imageb(x, y) = inverted ? 255 - a : a;
                }
            set_nodes(*s, {{40, 40, c.col4, c.col5}}, 15, 15, 29, 29);
            run_quietly(*s);
            int bk = 0, bj = 0;
            float best = -2.0f;
            for (int j = 1; j <= 15; ++j)
                for (int k = 1; k <= 15; ++k) {
                    const float v = inverted ? -s->corr.corr_tab(1, k, j) : s->corr.corr_tab(1, k, j);
                    if (v > best) best = v, bk = k, bj = j;
                }
            EXPECT_EQ(bk, c.k);
            EXPECT_EQ(bj, c.j);
            EXPECT_LE(ulps(best, 1.0f), 2);
        }
    }
}

// The mean test: a mean equal to intensity_min fails (status 3, one line, plane left at 1.0);
// a mean just above passes; with intensity_min 0 a black box fails. Status 0 nodes are skipped.
TEST(Xcorr, MeanTestAndSkippedNodes) {
    auto s = make_state(100, 40);
    fill_random(s->img.imageb, 100, 40, 255, 5);
    for (int y = 1; y <= 40; ++y)
        for (int x = 1; x <= 100; ++x) s->img.imagea(x, y) = x <= 25 ? 100 : (x <= 50 ? 0 : 100 + (x + y) % 2);
    s->mek.intensity_min = 100;
    set_nodes(*s, {{12, 20}, {62, 20}, {87, 20, 0, 0, 0.0f}}, 9, 9, 15, 15);
    console::capture cap;
    make_xcorrelation(*s);
    EXPECT_NE(cap.text().find("\n  1 AVG in the box is less than  100\n"), std::string::npos) << cap.text();
    EXPECT_EQ(cap.text().find("  2 AVG"), std::string::npos);
    EXPECT_EQ(cap.text().find("  3 AVG"), std::string::npos);
    EXPECT_EQ(s->grid.grille(1, 3), 3.0f);
    EXPECT_EQ(s->grid.grille(2, 3), -1.0f);
    EXPECT_EQ(s->grid.grille(3, 3), 0.0f);
    for (int n : {1, 3})
        for (int j = 1; j <= 7; ++j)
            for (int k = 1; k <= 7; ++k) EXPECT_EQ(s->corr.corr_tab(n, k, j), 1.0f);
    EXPECT_NE(s->corr.corr_tab(2, 4, 4), 1.0f);

    auto black = make_state(40, 40);
    set_nodes(*black, {{20, 20}}, 9, 9, 15, 15);
    console::capture cap2;
    make_xcorrelation(*black);
    EXPECT_EQ(black->grid.grille(1, 3), 3.0f);
    EXPECT_NE(cap2.text().find("  1 AVG in the box is less than  0\n"), std::string::npos);
}

// The stage's lines, in order: ten nodes give progress lines at nodes 2, 4, ..., 10; fewer than
// five nodes give one per node; an empty node table computes nothing.
TEST(Xcorr, ConsoleLines) {
    auto s = make_state(200, 40);
    fill_random(s->img.imagea, 200, 40, 255, 6);
    fill_random(s->img.imageb, 200, 40, 255, 7);
    std::vector<node_spec> ten;
    for (int i = 0; i < 10; ++i) ten.push_back({static_cast<float>(15 + 17 * i), 20});
    ten[4].status = 0.0f;
    set_nodes(*s, ten, 9, 9, 15, 15);
    {
        console::capture cap;
        make_xcorrelation(*s);
        EXPECT_EQ(cap.text(),
                  " Begin XCORR 10 nodes\n"
                  "  All arrays allocated, using RMSmin = \n"
                  " test seuil F\n"
                  "  correlation  completed at 20%\n"
                  "  correlation  completed at 40%\n"
                  "  correlation  completed at 60%\n"
                  "  correlation  completed at 80%\n"
                  "  correlation  completed at 100%\n"
                  " END  XCORR\n");
    }
    set_nodes(*s, {{20, 20}, {40, 20}, {60, 20}}, 9, 9, 15, 15);
    {
        console::capture cap;
        make_xcorrelation(*s);
        EXPECT_NE(
            cap.text().find("completed at 33%\n  correlation  completed at 67%\n  correlation  completed at 100%\n"),
            std::string::npos)
            << cap.text();
    }
    set_nodes(*s, {}, 9, 9, 15, 15);
    {
        console::capture cap;
        make_xcorrelation(*s);
        EXPECT_EQ(cap.text(),
                  " Begin XCORR 0 nodes\n"
                  "  All arrays allocated, using RMSmin = \n"
                  " test seuil F\n"
                  " END  XCORR\n");
        EXPECT_FALSE(s->corr.corr_tab.allocated());
    }
}

// The band plane comes with the direct correlation: the band mode with corrmod 1 stops before any work.
TEST(Xcorr, BandModeNeedsTheDirectMethod) {
    auto s = make_state(40, 40);
    set_nodes(*s, {{20, 20}}, 9, 9, 15, 15, 10);
    s->corr.corrmod = 1;
    s->mek.test_seuil = 1;
    const run_result r = run([&] { make_xcorrelation(*s); });
    EXPECT_TRUE(r.stopped) << "no stop";
    EXPECT_EQ(r.word, "read_input");
    EXPECT_EQ(r.out, " Intensity band needs corrMod 0 or 2\n");
    EXPECT_FALSE(s->corr.corr_tab.allocated());
}

namespace {

// Nodes whose boxes overlap share the sums of their common rows, and boxes 31 wide (32 k - 1)
// the sums of their common half: each node's plane must be bit for bit the plane it gets when
// correlated alone. Three columns of nodes `step` apart, with a masked node, a black box that fails
// the mean test, and a node moved by another shift.
struct column_case {
    const char* name;
    int32_t top;
    int ibx, iby, isx, isy;
    int step;                 // rows between the nodes of a column
    bool dark_middle = false; // the middle node's box is black
    bool in_order = false;    // every search box starts at or below the one before: the window table
                              // is kept as a band of rows, with each window's part of the finish
};

std::vector<node_spec> column_nodes(const column_case& c) {
    std::vector<node_spec> nodes;
    for (int i = 0; i < 7; ++i) {
        const float y = static_cast<float>(40 + i * c.step);
        for (int col = 0; col < 3; ++col) nodes.push_back({40.0f + static_cast<float>(col * c.step), y, 1, -2});
    }
    nodes[6].status = node_status::masked;   // third row, first column
    nodes[16].shift_x = 3;                     // sixth row, second column
    if (!c.in_order) nodes[20].shift_y = -1;  // seventh row, third column
    return nodes;
}

}  // namespace

TEST(Xcorr, NodesSharingRowsGiveTheirOwnPlanes) {
    const std::vector<column_case> cases = {
        {"8-bit 31/63, step 16", 255, 31, 31, 63, 63, 16},
        {"8-bit 31/63, step 8 (three boxes overlap)", 255, 31, 31, 63, 63, 8},
        {"8-bit 15x21/41x37, step 12, black box", 255, 15, 21, 41, 37, 12, true},
        {"16-bit bytes 15x17/33x35, step 10", 65535, 15, 17, 33, 35, 10},
        {"12-bit 9x5/21x15, step 2", 4095, 9, 5, 21, 15, 2},
        {"12-bit 31x9/45x19, step 16 (halves)", 4095, 31, 9, 45, 19, 16},
        {"16-bit bytes 31x31/63x63, step 16 (halves), black box", 65535, 31, 31, 63, 63, 16, true},
        {"8-bit 63x17/71x21, step 32 (halves)", 255, 63, 17, 71, 21, 32},
        {"8-bit 31/63, step 16, in order", 255, 31, 31, 63, 63, 16, false, true},
        {"8-bit 15x21/41x37, step 12, in order, black box", 255, 15, 21, 41, 37, 12, true, true},
        {"12-bit 9x5/21x15, step 8, in order (the band moves down)", 4095, 9, 5, 21, 15, 8, false, true},
    };
    for (const column_case& c : cases) {
        SCOPED_TRACE(c.name);
        const int size = 60 + 7 * c.step + std::max(c.isx, c.isy);
        auto s = make_state(size, size);
        fill_random(s->img.imagea, size, size, c.top, 3);
        fill_random(s->img.imageb, size, size, c.top, 4);
        const std::vector<node_spec> nodes = column_nodes(c);
        if (c.dark_middle) {
            const node_spec& m = nodes[10];
            for (int y = static_cast<int>(m.y) - c.iby; y <= static_cast<int>(m.y) + c.iby; ++y)
                for (int x = static_cast<int>(m.x) - c.ibx; x <= static_cast<int>(m.x) + c.ibx; ++x)
                    s->img.imagea(x, y) = 0;
        }
        set_nodes(*s, nodes, c.ibx, c.iby, c.isx, c.isy);
        const int nk = c.isx - c.ibx + 1, nj = c.isy - c.iby + 1;
        const std::size_t plane = static_cast<std::size_t>(nk) * static_cast<std::size_t>(nj);
        for (xcorr_kernel k : available_kernels()) {
            SCOPED_TRACE(static_cast<int>(k));
            run_quietly(*s, k);
            if (c.dark_middle) {
                EXPECT_EQ(s->grid.grille(11, 3), 3.0f);
            }
            for (std::size_t n = 1; n <= nodes.size(); ++n) {
                auto alone = make_state(size, size);
                alone->img.imagea = s->img.imagea;
                alone->img.imageb = s->img.imageb;
                set_nodes(*alone, {nodes[n - 1]}, c.ibx, c.iby, c.isx, c.isy);
                run_quietly(*alone, k);
                EXPECT_EQ(s->grid.grille(static_cast<int>(n), 3), alone->grid.grille(1, 3)) << "node " << n;
                EXPECT_EQ(std::memcmp(s->corr.corr_tab.plane(static_cast<int>(n)), alone->corr.corr_tab.plane(1),
                                      plane * sizeof(float)),
                          0)
                    << "node " << n;
            }
        }
    }
}

// Planes handed on one at a time are the kept planes, node by node in order, with 1.0 for the
// nodes not correlated; nothing is kept. Other methods keep their planes and hand none.
TEST(Xcorr, HandedPlanesAreTheKeptPlanes) {
    auto s = make_state(120, 100);
    fill_random(s->img.imagea, 120, 100, 255, 8);
    fill_random(s->img.imageb, 120, 100, 255, 9);
    for (int y = 1; y <= 100; ++y)
        for (int x = 90; x <= 120; ++x) s->img.imagea(x, y) = 0;
    const std::vector<node_spec> nodes = {{30, 30}, {60, 30, 0, 0, 0.0f}, {105, 30}, {30, 46, 2, 1}, {60, 46}};
    set_nodes(*s, nodes, 15, 15, 31, 31);
    run_quietly(*s);
    const plane_table kept = s->corr.corr_tab;
    std::vector<float> status;
    for (int n = 1; n <= 5; ++n) status.push_back(s->grid.grille(n, 3));
    EXPECT_EQ(status[2], 3.0f);  // black box

    set_nodes(*s, nodes, 15, 15, 31, 31);
    std::vector<int32_t> order;
    std::vector<std::vector<float>> planes;
    EXPECT_TRUE(planes_handed_on(*s));
    {
        console::capture cap;
        EXPECT_TRUE(make_xcorrelation(*s, xcorr_kernel::fastest, [&](int32_t n, const float* plane, int ld) {
            order.push_back(n);
            EXPECT_EQ(ld, 17);
            planes.emplace_back(plane, plane + 17 * 17);
        }));
    }
    EXPECT_EQ(order, (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(s->corr.corr_tab.allocated());
    for (int n = 1; n <= 5; ++n) {
        EXPECT_EQ(s->grid.grille(n, 3), status[static_cast<std::size_t>(n - 1)]) << n;
        EXPECT_EQ(std::memcmp(planes[static_cast<std::size_t>(n - 1)].data(), kept.plane(n), 17 * 17 * sizeof(float)),
                  0)
            << n;
    }

    // The band mode and every other method keep their planes, and say so.
    for (const auto& [corrmod, band] : {std::pair{3, 0}, std::pair{2, 0}, std::pair{0, 1}}) {
        SCOPED_TRACE(corrmod * 10 + band);
        s->corr.corrmod = corrmod;
        s->mek.test_seuil = band;
        set_nodes(*s, nodes, 15, 15, 31, 31, band ? 10 : 7);
        EXPECT_FALSE(planes_handed_on(*s));
        int handed = 0;
        {
            console::capture cap;
            EXPECT_FALSE(make_xcorrelation(*s, xcorr_kernel::fastest, [&](int32_t, const float*, int) { ++handed; }));
        }
        EXPECT_EQ(handed, 0);
        EXPECT_TRUE(s->corr.corr_tab.allocated());
        EXPECT_EQ(std::memcmp(s->corr.corr_tab.plane(1), kept.plane(1), 17 * 17 * sizeof(float)), 0);
    }
}

namespace {

// Pages of address space the process holds.
long address_space_pages() {
    long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return pages;
}

// A million masked nodes with planes handed on, under an address-space limit 32 MB above what the
// state holds: the 8 MB plane sizes fit, the 56 MB table of the nodes' boxes does not.
int correlate_under_limit() {
    auto s = make_state(20, 20);
    set_nodes(*s, std::vector<node_spec>(1000000, node_spec{10, 10, 0, 0, 0.0f}), 3, 3, 5, 5);
    const rlim_t limit =
        static_cast<rlim_t>(address_space_pages()) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{32} << 20);
    const rlimit lim{limit, limit};
    setrlimit(RLIMIT_AS, &lim);
    console::capture cap;
    return run_program("qel1", stop_style::prefixed,
                       [&] { make_xcorrelation(*s, xcorr_kernel::fastest, [](int32_t, const float*, int) {}); });
}

}  // namespace

// A run-sized table of the stage that cannot be had ends the run with the table's name.
TEST(Xcorr, OutOfMemoryNamesTheTable) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address-space limit does not apply under the address sanitizer";
#endif
    EXPECT_EXIT(std::exit(correlate_under_limit()), testing::ExitedWithCode(2),
                "^qel1: allocate table boxes\\(1:1000000\\), 1000000 elements of 56 bytes: out of memory\n$");
}

// The box packing, box sums, window table and packed image take the active vector form: every form
// gives the planes of the portable code, bit for bit, on nodes that read the window table in place,
// the packed image and halves (8-bit), and bytes (16-bit).
TEST(Xcorr, PlanesAreTheSameInEveryVectorForm) {
    for (const int32_t top : {255, 65535}) {
        SCOPED_TRACE(top);
        auto s = make_state(200, 190);
        fill_random(s->img.imagea, 200, 190, top, 5);
        fill_random(s->img.imageb, 200, 190, top, 6);
        std::vector<node_spec> nodes;
        for (int y = 40; y <= 150; y += 10)
            for (int x = 40; x <= 160; x += 16) nodes.push_back({static_cast<float>(x), static_cast<float>(y), 1, -1});
        std::vector<float> portable;
        for (const simd_form form : simd_available()) {
            SCOPED_TRACE(simd_name(form));
            const simd_override use(form);
            set_nodes(*s, nodes, 31, 31, 63, 63);
            run_quietly(*s, xcorr_kernel::portable);
            const float* planes = s->corr.corr_tab.plane(1);
            const std::size_t size = nodes.size() * 33 * 33;
            if (form == simd_form::portable) portable.assign(planes, planes + size);
            ASSERT_EQ(portable.size(), size);
            EXPECT_EQ(std::memcmp(planes, portable.data(), size * sizeof(float)), 0);
        }
    }
}
