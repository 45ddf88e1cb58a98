// Patch partition: band counts and limits, membership of the points, index of every patch.
#include "cutvf.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <vector>

#include "iver.hpp"
#include "stage_run.hpp"

namespace {

// Checks how cutvf divides a box into overlapping bands in x and y, and how cpdr and ipcr then
// list the points of the patches those bands form. partition keeps the band counts, limits, starts
// and index that pass from one routine to the next. cut must run first, since index reads its
// limits; within index, cpdr sets the starts that ipcr needs to place the point numbers. Some
// modes read nx and ny as input, so a test sets them before calling cut.
struct partition {
    int32_t nx = 0, ny = 0;
    table1<double> bxmin{1, 25}, bxmax{1, 25}, bymin{1, 25}, bymax{1, 25};
    // One entry more than the 24 * 24 = 576 patches allowed, so that the last patch has an end as
    // well.
    table1<int32_t> patch_start{1, 577};
    // Must hold the sum over all patches, which exceeds the number of points as soon as some lie
    // in an overlap.
    table1<int32_t> indx{1, 1000};

    void cut(int32_t np, float xmin, float xmax, float ymin, float ymax, int32_t nopt, int32_t iflag, int32_t m = 100,
             int32_t n = 100) {
        cutvf(m, n, np, xmin, xmax, ymin, ymax, nx, ny, bxmin, bxmax, bymin, bymax, nopt, 0.2f, 24, 24, iflag);
    }
    void index(int32_t np, const table1<float>& xp, const table1<float>& yp) {
        cpdr(np, xp, yp, bxmin, bxmax, nx, bymin, bymax, ny, patch_start);
        ipcr(np, xp, yp, bxmin, bxmax, nx, bymin, bymax, ny, patch_start, indx);
    }
    // The starts count the entries before a patch, so its own begin one further on; equal
    // neighbouring starts give an empty list.
    std::vector<int32_t> points_of(int32_t k) const {
        std::vector<int32_t> v;
        for (int32_t c = patch_start(k) + 1; c <= patch_start(k + 1); ++c) v.push_back(indx(c));
        return v;
    }
};

}  // namespace

TEST(Cutvf, BandCountsOfTheEqualCountRule) {
    // In mode 2 both counts are the rounded root of np / nopt, at least 1: sqrt(10000 / 300) =
    // 5.77 gives 6, and sqrt(600) = 24.49 gives 24, the largest allowed.
    struct { int32_t np, nopt, bands; } cases[] = {{10000, 300, 6}, {600 * 10, 10, 24}, {0, 300, 1}, {100, 300, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.np);
        partition p;
        p.cut(c.np, 0.0f, 30.0f, 0.0f, 10.0f, c.nopt, 2);
        EXPECT_EQ(p.nx, c.bands);
        EXPECT_EQ(p.ny, c.bands);
    }
    partition p;
    // sqrt(625) = 25 is one band too many.
    const run_result r = run([&] { p.cut(625 * 10, 0.0f, 30.0f, 0.0f, 10.0f, 10, 2); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.word, " --- nx,ny too high ---");
    const run_result bad = run([&] { p.cut(100, 0.0f, 30.0f, 0.0f, 10.0f, 10, 5); });
    EXPECT_EQ(bad.word, "IFLAG not set correctly in CUTVF");
}

TEST(Cutvf, ShapeRatioRules) {
    partition p;
    p.cut(1200, 0.0f, 100.0f, 0.0f, 400.0f, 100, 1);  // box ratio 4: sqrt(1200/400) -> 2, 4*2
    EXPECT_EQ(p.nx, 2);
    EXPECT_EQ(p.ny, 8);
    // The box is still four times as high as wide, yet x now gets more bands: mode 0 takes the
    // shape from the grid of 100 by 25 and ignores the box.
    p.cut(1200, 0.0f, 100.0f, 0.0f, 400.0f, 100, 0, 100, 25);  // grid ratio 1/4: ny = sqrt(3) -> 2, nx = 8
    EXPECT_EQ(p.nx, 8);
    EXPECT_EQ(p.ny, 2);
}

TEST(Cutvf, BandLimitsOverlapByAFifth) {
    partition p;
    p.nx = 3;
    p.ny = 0;  // becomes 1
    // Mode 3 keeps the counts set by the caller. Three bands of width 10 are each extended upwards
    // by 0.2 * 10 = 2, except the last, which ends at the box.
    p.cut(5, 0.0f, 30.0f, -1.0f, 4.0f, 300, 3);
    ASSERT_EQ(p.nx, 3);
    ASSERT_EQ(p.ny, 1);
    const double lo[] = {0.0, 10.0, 20.0, 30.0}, hi[] = {12.0, 22.0, 30.0};
    for (int32_t i = 1; i <= 4; ++i) EXPECT_DOUBLE_EQ(p.bxmin(i), lo[i - 1]);
    // The overlap is passed as the float 0.2f, which is not exactly 0.2, so the upper limits are
    // compared with a tolerance.
    for (int32_t i = 1; i <= 3; ++i) EXPECT_NEAR(p.bxmax(i), hi[i - 1], 1e-5);
    EXPECT_EQ(p.bymin(1), -1.0);
    EXPECT_EQ(p.bymax(1), 4.0);
    // The lower limit one past the last band holds the end of the box.
    EXPECT_EQ(p.bymin(2), 4.0);

    // x = 11 in bands 1 and 2, x = 20 in 2 and 3, x = 25 in 3, x = 0 and 30 at the ends.
    table1<float> xp(1, 5), yp(1, 5, 1.0f);
    // Both limits of a band belong to it: 20 is the lower limit of band 3 and 30 its upper one.
    // The five points make seven entries.
    const float xs[] = {11.0f, 20.0f, 25.0f, 0.0f, 30.0f};
    for (int32_t q = 1; q <= 5; ++q) xp(q) = xs[q - 1];
    p.index(5, xp, yp);
    EXPECT_EQ(p.points_of(1), (std::vector<int32_t>{1, 4}));
    EXPECT_EQ(p.points_of(2), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(p.points_of(3), (std::vector<int32_t>{2, 3, 5}));
}

TEST(Cutvf, CornerPointsAndStartsOfAGridOfPatches) {
    partition p;
    const int32_t np = 400;
    table1<float> xp(1, np), yp(1, np);
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int32_t q = 1; q <= np; ++q) {
        xp(q) = 60.0f * u(gen);
        yp(q) = 30.0f * u(gen);
    }
    // The corners of the box replace random points, so a limit rounded inwards would lose them.
    xp(1) = 0.0f;
    yp(1) = 0.0f;
    xp(2) = 60.0f;
    yp(2) = 30.0f;
    xp(3) = 21.0f;  // in the corner overlap of patches (1,1), (2,1), (1,2), (2,2): bands [0, 24] and [20, ...]
    yp(3) = 10.5f;  // y bands [0, 12] and [10, ...]
    p.nx = 3;
    p.ny = 3;
    p.cut(np, 0.0f, 60.0f, 0.0f, 30.0f, 300, 3);
    cpdr(np, xp, yp, p.bxmin, p.bxmax, p.nx, p.bymin, p.bymax, p.ny, p.patch_start);
    std::vector<int32_t> starts;
    // The starts are saved between the two calls because ipcr must hand them back unchanged. Nine
    // patches have ten starts.
    for (int32_t k = 1; k <= 10; ++k) starts.push_back(p.patch_start(k));
    ipcr(np, xp, yp, p.bxmin, p.bxmax, p.nx, p.bymin, p.bymax, p.ny, p.patch_start, p.indx);
    for (int32_t k = 1; k <= 10; ++k) EXPECT_EQ(p.patch_start(k), starts[static_cast<std::size_t>(k - 1)]) << k;
    EXPECT_GT(p.patch_start(10), np);  // overlaps count more than once

    // Patches are numbered along x first, i + 3 * (j - 1), so (1,1), (2,1), (1,2) and (2,2) are 1,
    // 2, 4 and 5.
    for (int32_t k : {1, 2, 4, 5}) {
        const std::vector<int32_t> v = p.points_of(k);
        EXPECT_NE(std::find(v.begin(), v.end(), 3), v.end()) << k;
    }
    // Every patch lists exactly its points, in increasing order.
    for (int32_t j = 1; j <= 3; ++j)
        for (int32_t i = 1; i <= 3; ++i) {
            std::vector<int32_t> want;
            for (int32_t q = 1; q <= np; ++q)
                if (xp(q) >= p.bxmin(i) && xp(q) <= p.bxmax(i) && yp(q) >= p.bymin(j) && yp(q) <= p.bymax(j))
                    want.push_back(q);
            EXPECT_EQ(p.points_of(i + 3 * (j - 1)), want) << i << "," << j;
        }
}

TEST(Cutvf, NoPointsGiveOneEmptyPatch) {
    partition p;
    // With no points the rule still yields one band each way, covering the whole box.
    p.cut(0, 1.0f, 2.0f, 3.0f, 4.0f, 300, 2);
    table1<float> xp(1, 1), yp(1, 1);
    p.index(0, xp, yp);
    EXPECT_EQ(p.nx, 1);
    EXPECT_EQ(p.bxmin(1), 1.0);
    EXPECT_EQ(p.bxmax(1), 2.0);
    EXPECT_EQ(p.patch_start(1), 0);
    EXPECT_EQ(p.patch_start(2), 0);
}

TEST(Cutvf, EditingModeReadsTheAnswersAndNewLimits) {
    // Answers for x: yes, then one pair per band, with a comma or a blank between the numbers. The
    // final n leaves the y limits alone.
    std::istringstream answers("y\n1.5, 13\n9.5 22.5\n20 30\nn\n");
    console_input::set_in(&answers);
    partition p;
    p.nx = 3;
    p.ny = 1;
    const run_result r = run([&] { p.cut(10, 0.0f, 30.0f, 0.0f, 5.0f, 300, 4); });
    // The input is shared and points at a local stream. It is reset before the assertion, which
    // may leave the test early and would otherwise keep a dangling pointer.
    console_input::set_in(nullptr);
    ASSERT_FALSE(r.stopped);
    // The answers are not echoed, so each prompt runs straight into the next output. The limits
    // shown are those before the edit.
    EXPECT_EQ(r.out,
              "\n"
              " Nominal subrectangle limits\n"
              " nx: 3  ny: 1\n"
              " block#   xmin       xmax\n"
              "  1         0.000     12.000\n"
              "  2        10.000     22.000\n"
              "  3        20.000     30.000\n"
              " i: 1  xmin:   0.000  xmax:  12.000\n"
              " New xmin, xmax: i: 2  xmin:  10.000  xmax:  22.000\n"
              " New xmin, xmax: i: 3  xmin:  20.000  xmax:  30.000\n"
              " New xmin, xmax: block#   ymin      ymax\n"
              "  1         0.000      5.000\n"
              " ok\n");
    EXPECT_EQ(p.bxmin(1), 1.5);
    EXPECT_EQ(p.bxmax(1), 13.0);
    EXPECT_EQ(p.bxmin(2), 9.5);
    EXPECT_EQ(p.bxmax(2), 22.5);
    // Editing the bands leaves the end of the box in place.
    EXPECT_EQ(p.bxmin(4), 30.0);
    EXPECT_EQ(p.bymax(1), 5.0);

    std::istringstream short_answers("y\n1.5\n");
    console_input::set_in(&short_answers);
    // The input ends after one number of the first pair; this comes out of run as an exception,
    // not as a recorded stop.
    EXPECT_THROW(run([&] { p.cut(10, 0.0f, 30.0f, 0.0f, 5.0f, 300, 4); }), io_failure);
    console_input::set_in(nullptr);
}
