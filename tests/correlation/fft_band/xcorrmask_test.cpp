#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "console.hpp"
#include "make_xcorrelation.hpp"
#include "simd_forms.hpp"
#include "stage_run.hpp"
#include "xcorr_fixture.hpp"
#include "xcorrmask.hpp"

using namespace qel1;

namespace {

using namespace xcorr_fixture;

struct boxes {
    int ibx, iby, isx, isy;
    std::vector<int32_t> a, b;
    int nk() const { return isx - ibx + 1; }
    int nj() const { return isy - iby + 1; }
};

boxes random_boxes(int ibx, int iby, int isx, int isy, int32_t lo, int32_t hi, uint32_t seed) {
    boxes x{ibx, iby, isx, isy, {}, {}};
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int32_t> d(lo, hi);
    x.a.resize(static_cast<std::size_t>(ibx) * iby);
    x.b.resize(static_cast<std::size_t>(isx) * isy);
    for (int32_t& v : x.a) v = d(gen);
    for (int32_t& v : x.b) v = d(gen);
    return x;
}

// The band plane, one placement at a time, in the stated single-precision arithmetic; S in 64 bits.
std::vector<float> reference(const boxes& x, int32_t level1, int32_t level2, int64_t* largest_s = nullptr) {
    const int nk = x.nk(), nj = x.nj();
    std::vector<float> c(static_cast<std::size_t>(nk) * nj, 0.0f);
    const auto a = [&](int p, int q) { return x.a[static_cast<std::size_t>(p + x.ibx * q)]; };
    const auto in = [&](int p, int q) { return level1 <= a(p, q) && a(p, q) <= level2; };
    int count = 0;
    int64_t sum_a = 0;
    for (int q = 0; q < x.iby; ++q)
        for (int p = 0; p < x.ibx; ++p)
            if (in(p, q)) ++count, sum_a += a(p, q);
    const float nb = static_cast<float>(count);
    if (count == 0) return c;
    const float ma = static_cast<float>(sum_a) / nb;
    float sq = 0.0f;
    for (int q = 0; q < x.iby; ++q)
        for (int p = 0; p < x.ibx; ++p)
            if (in(p, q)) {
                const float d = static_cast<float>(a(p, q)) - ma;
                sq += d * d;
            }
    const float sa = std::sqrt(sq / nb);
    for (int j = 0; j < nj; ++j)
        for (int i = 0; i < nk; ++i) {
            const auto bs = [&](int p, int q) { return x.b[static_cast<std::size_t>(i + p + x.isx * (j + q))]; };
            int64_t sum_b = 0, s = 0;
            for (int q = 0; q < x.iby; ++q)
                for (int p = 0; p < x.ibx; ++p)
                    if (in(p, q)) sum_b += bs(p, q), s += static_cast<int64_t>(a(p, q)) * bs(p, q);
            if (largest_s) *largest_s = std::max(*largest_s, s);
            const float mb = static_cast<float>(sum_b) / nb;
            float sqb = 0.0f;
            for (int q = 0; q < x.iby; ++q)
                for (int p = 0; p < x.ibx; ++p)
                    if (in(p, q)) {
                        const float d = static_cast<float>(bs(p, q)) - mb;
                        sqb += d * d;
                    }
            const float sb = std::sqrt(sqb / nb);
            c[static_cast<std::size_t>(i + nk * j)] =
                (sa == 0.0f || sb == 0.0f) ? 0.0f : (static_cast<float>(s) - mb * (nb * ma)) / (nb * (sb * sa));
        }
    return c;
}

std::vector<float> band_plane(const boxes& x, int32_t level1, int32_t level2, int ldc) {
    std::vector<float> c(static_cast<std::size_t>(ldc) * x.nj(), -9.0f);
    xcorrmask(level1, level2, x.a.data(), x.ibx, x.iby, x.b.data(), x.isx, x.isy, c.data(), ldc);
    return c;
}

void expect_plane(const boxes& x, const std::vector<float>& got, int ldc, const std::vector<float>& want) {
    for (int j = 0; j < x.nj(); ++j) {
        for (int i = 0; i < x.nk(); ++i)
            ASSERT_EQ(got[static_cast<std::size_t>(i + ldc * j)], want[static_cast<std::size_t>(i + x.nk() * j)])
                << i + 1 << " " << j + 1;
        for (int i = x.nk(); i < ldc; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i + ldc * j)], -9.0f);
    }
}

// The band under each vector form.
class Xcorrmask : public simd_forms_test {};

}  // namespace

// The vector code gives the stated arithmetic bit for bit: rows whose length is no multiple of
// the vector width, 8-, 12- and 16-bit grey levels, 12-bit boxes near 4095 whose S exceeds 2^31,
// and a box large enough for S to exceed 2^53.
TEST_P(Xcorrmask, StatedArithmeticBitForBit) {
    struct {
        const char* name;
        int ibx, iby, isx, isy;
        int32_t lo, hi, level1, level2;
        bool beyond_31_bits;
    } cases[] = {
        {"8-bit band", 9, 7, 25, 19, 0, 255, 60, 200, false},
        {"8-bit one placement row", 13, 11, 15, 11, 0, 255, 0, 128, false},
        {"12-bit near 4095", 31, 31, 45, 41, 3900, 4095, 0, 4095, true},
        {"16-bit band", 15, 17, 33, 35, 0, 65535, 20000, 65535, true},
        {"16-bit box of 2^21 pixels, S beyond 2^53", 1449, 1449, 1451, 1450, 65000, 65535, 0, 65535, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const boxes x = random_boxes(c.ibx, c.iby, c.isx, c.isy, c.lo, c.hi, 5);
        int64_t largest_s = 0;
        const std::vector<float> want = reference(x, c.level1, c.level2, &largest_s);
        EXPECT_EQ(largest_s > INT32_MAX, c.beyond_31_bits) << largest_s;
        const int ldc = x.nk() + 3;
        expect_plane(x, band_plane(x, c.level1, c.level2, ldc), ldc, want);
    }
}

// A band holding every grey level gives the direct plane within float precision; both bounds
// belong to the band; no band pixel, a single one or equal band levels in A (sA = 0), and equal
// levels under the band pixels of a placement (sB = 0) give 0.
TEST_P(Xcorrmask, FullBandBoundsAndZeroSpreads) {
    auto s = make_state(80, 80);
    fill_random(s->img.imagea, 80, 80, 255, 31);
    fill_random(s->img.imageb, 80, 80, 255, 32);
    set_nodes(*s, {{40, 40}}, 15, 13, 33, 29, 10);
    s->mek.test_seuil = 1;
    s->mek.level1 = 0;
    s->mek.level2 = 255;
    {
        console::capture quiet;
        make_xcorrelation(*s);
    }
    double worst = 0;
    for (int j = 1; j <= 17; ++j)
        for (int k = 1; k <= 19; ++k)
            worst =
                std::max(worst, static_cast<double>(std::abs(s->corr.corr_tab2(1, k, j) - s->corr.corr_tab(1, k, j))));
    EXPECT_LT(worst, 2e-6);
    EXPECT_GT(worst, 0.0);  // the band arithmetic is single precision

    // Interrogation box of grey levels 10 and 20 only.
    boxes x = random_boxes(9, 9, 21, 17, 0, 255, 8);
    for (std::size_t i = 0; i < x.a.size(); ++i) x.a[i] = (i * 7 % 3 == 0) ? 10 : 20;
    // Placement (1, 1) is uniform: B = 99 under the box.
    for (int q = 0; q < 9; ++q)
        for (int p = 0; p < 9; ++p) x.b[static_cast<std::size_t>(p + 21 * q)] = 99;
    const int ldc = x.nk();
    const std::vector<float> full = band_plane(x, 0, 255, ldc);
    EXPECT_EQ(full[0], 0.0f);
    EXPECT_NE(full[5 + ldc * 4], 0.0f);
    EXPECT_EQ(band_plane(x, 10, 20, ldc), full);
    const std::vector<float> zeros(static_cast<std::size_t>(ldc) * x.nj(), 0.0f);
    for (const auto& levels : {std::pair{10, 19}, std::pair{11, 20}, std::pair{21, 255}, std::pair{0, 9}}) {
        SCOPED_TRACE(testing::Message() << levels.first << " " << levels.second);
        EXPECT_EQ(band_plane(x, levels.first, levels.second, ldc), zeros);
    }
    x.a[40] = 15;  // a single band pixel
    EXPECT_EQ(band_plane(x, 15, 15, ldc), zeros);
}

// In the stage: the band plane of a node that passes the mean test is xcorrmask's plane of its
// interrogation box and search box (global shift included); a node that fails it gets none.
TEST_P(Xcorrmask, StageHandsTheNodeBoxes) {
    auto s = make_state(100, 60);
    fill_random(s->img.imagea, 100, 60, 255, 41);
    fill_random(s->img.imageb, 100, 60, 255, 42);
    for (int y = 1; y <= 60; ++y)
        for (int x = 61; x <= 100; ++x) s->img.imagea(x, y) = 3;
    s->mek.intensity_min = 5;
    s->mek.test_seuil = 1;
    s->mek.level1 = 40;
    s->mek.level2 = 210;
    set_nodes(*s, {{30.4f, 29.6f, 2.6f, -1.5f}, {80, 30}}, 11, 9, 23, 19, 10);
    for (const int corrmod : {0, 2}) {
        SCOPED_TRACE(corrmod);
        s->corr.corrmod = corrmod;
        s->grid.grille(2, 3) = -1.0f;
        const run_result r = run([&] { make_xcorrelation(*s); });
        EXPECT_TRUE(has_line(r.out, " test seuil T"));
        EXPECT_TRUE(has_line(r.out, "  2 AVG in the box is less than  5"));
        EXPECT_EQ(s->grid.grille(2, 3), 3.0f);

        boxes x{11, 9, 23, 19, {}, {}};
        const long xa = std::lround(30.4f - 5.0f), ya = std::lround(29.6f - 4.0f);
        const long xs = std::lround(30.4f - 11.0f) + 3, ys = std::lround(29.6f - 9.0f) - (-2);
        for (int q = 0; q < 9; ++q)
            for (int p = 0; p < 11; ++p) x.a.push_back(pixel(s->img.imagea, xa + p, ya + q));
        for (int q = 0; q < 19; ++q)
            for (int p = 0; p < 23; ++p) x.b.push_back(pixel(s->img.imageb, xs + p, ys + q));
        const std::vector<float> want = reference(x, 40, 210);
        for (int j = 1; j <= 11; ++j)
            for (int k = 1; k <= 13; ++k) {
                EXPECT_EQ(s->corr.corr_tab2(1, k, j), want[static_cast<std::size_t>(k - 1 + 13 * (j - 1))])
                    << k << " " << j;
                EXPECT_EQ(s->corr.corr_tab2(2, k, j), 0.0f);
            }
    }
}

PIV_SIMD_FORMS(Xcorrmask);
