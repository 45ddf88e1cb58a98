/*
 * Checks a low-pass filter for real fields that works through a Fourier transform, and the
 * mirrored tiling of a table with its inverse. The gain function is tested alone first; the wave
 * test then uses that same function to predict what ffilt does to a sum of cosines. Fields are
 * filtered in place in padded rows, so tests that need the input afterwards keep a copy. Further
 * cases cover a cut-off of zero or below and transforms that are refused, where the console text
 * counts as part of the result.
 */
#include "ffilt.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "console.hpp"
#include "flip.hpp"

using namespace ospen;

namespace {

const double two_pi = 6.283185307179586;

// A field of mx by my reals in padded rows of 2 * (mx/2 + 1).
struct field {
    // A row of mx reals turns into mx / 2 + 1 complex values in the same storage, hence the
    // padding: mx = 8 needs 10 floats. nh2 must stay declared before data, whose size is computed
    // from it.
    int mx, my, nh2;
    table1<float> data;
    field(int mx_, int my_) : mx(mx_), my(my_), nh2(2 * (mx_ / 2 + 1)), data(1, nh2 * my_) {}
    float& at(int j, int i) { return data(j + nh2 * (i - 1)); }
};

}  // namespace

TEST(Blpf, GainValues) {
    // The gain is 1 / (1 + 0.414 (k / kc)^(2 order)). For k = 5, kc = 2.5 and order 4 the ratio is
    // 2 and the power 2^8 = 256. A cut-off of zero or below gives a gain of 1, so no division by
    // kc shows.
    const struct {
        float k, kc;
        int order;
        double gain;
    } cases[] = {
        {2.5f, 2.5f, 4, 1.0 / 1.414},     {0.0f, 2.5f, 4, 1.0},      {5.0f, 2.5f, 4, 1.0 / (1.0 + 0.414 * 256.0)},
        {3.0f, 1.0f, 1, 1.0 / (1 + 0.414 * 9)}, {7.0f, 0.0f, 4, 1.0}, {7.0f, -1.0f, 4, 1.0},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(blpf(c.k, c.kc, c.order), static_cast<float>(c.gain)) << c.k << " " << c.kc << " " << c.order;
    // The name is qualified because cmath may also declare a global hypot, which would compete
    // with this one.
    EXPECT_EQ(ospen::hypot(3.0f, -4.0f), 5.0f);
    EXPECT_EQ(ospen::hypot(0.0f, -2.0f), 2.0f);
}

// A constant holds only the wave (0, 0), whose gain is 1 for any cut-off. The small tolerance
// covers the rounding of the transform there and back.
TEST(Ffilt, ConstantFieldComesBackUnchanged) {
    for (const float kc : {2.0f, 0.5f}) {
        field f(6, 5);
        for (int i = 1; i <= f.my; ++i)
            for (int j = 1; j <= f.mx; ++j) f.at(j, i) = 2.5f;
        table1<float> work(1, 12);
        console::capture cap;
        ffilt(f.data, f.mx, f.my, kc, 1.0f, work, 12);
        EXPECT_EQ(cap.text(), "");
        for (int i = 1; i <= f.my; ++i)
            for (int j = 1; j <= f.mx; ++j) EXPECT_NEAR(f.at(j, i), 2.5f, 2e-6f) << j << " " << i;
    }
}

TEST(Ffilt, EachWaveIsScaledByItsGain) {
    // Waves (jx, ky) with amplitude a; ky < 0 lies in the rows past the middle, also for an odd my.
    const struct {
        int jx, ky;
        double a;
    } waves[] = {{0, 0, 1.0}, {1, 0, 0.8}, {0, 2, 0.5}, {1, 2, 0.25}, {1, -2, 0.4}, {3, 1, 0.3}, {2, -1, 0.6}};
    const float kc = 2.0f, r = 1.5f;
    // A wave with ky = -2 sits in row my - 2 counted from 0: row 3 of 5 or row 4 of 6. A wrong
    // middle row would give it the gain of another wave.
    for (const int my : {5, 6}) {
        field f(8, my);
        std::vector<double> expected(static_cast<std::size_t>(f.mx * my), 0.0);
        for (const auto& w : waves) {
            // The gain depends on the size of ky and not its sign, so (1, 2) and (1, -2) must be
            // damped alike.
            const float g = blpf(ospen::hypot(static_cast<float>(w.jx), static_cast<float>(std::abs(w.ky)) * r / kc),
                                 kc, ffilt_ip);
            for (int i = 1; i <= my; ++i)
                for (int j = 1; j <= f.mx; ++j) {
                    const double v =
                        w.a * std::cos(two_pi * (double(w.jx * (j - 1)) / f.mx + double(w.ky * (i - 1)) / my));
                    f.at(j, i) += static_cast<float>(v);
                    // Filtering is linear, so the expected field is the sum of the waves, each
                    // multiplied by its own gain.
                    expected[(j - 1) + f.mx * (i - 1)] += g * v;
                }
        }
        table1<float> work(1, 2 * my);
        ffilt(f.data, f.mx, my, kc, r, work, 2 * my);
        for (int i = 1; i <= my; ++i)
            for (int j = 1; j <= f.mx; ++j)
                EXPECT_NEAR(f.at(j, i), expected[(j - 1) + f.mx * (i - 1)], 1e-5) << my << ": " << j << " " << i;
    }
}

TEST(Ffilt, NoCutOffLeavesTheDataUnfiltered) {
    for (const float kc : {0.0f, -1.0f}) {
        table1<float> spectrum(1, 2 * 3 * 4);
        // Values end in .5 and are never 0, so any scaling would show. hc_filt must leave them
        // exactly equal, while the full ffilt below is allowed rounding from its two transforms.
        for (int q = 1; q <= spectrum.size(); ++q) spectrum(q) = static_cast<float>(q) - 7.5f;
        const table1<float> before = spectrum;
        hc_filt(spectrum, 3, 4, kc, 1.0f);
        for (int q = 1; q <= spectrum.size(); ++q) EXPECT_EQ(spectrum(q), before(q));

        field f(4, 3);
        for (int i = 1; i <= f.my; ++i)
            for (int j = 1; j <= f.mx; ++j) f.at(j, i) = static_cast<float>(j * j - 3 * i);
        field g = f;
        table1<float> work(1, 6);
        ffilt(f.data, f.mx, f.my, kc, 1.0f, work, 6);
        for (int i = 1; i <= f.my; ++i)
            for (int j = 1; j <= f.mx; ++j) EXPECT_NEAR(f.at(j, i), g.at(j, i), 1e-5) << j << " " << i;
    }
}

TEST(Ffilt, RefusedTransformLeavesTheFieldAsItWas) {
    const struct {
        int mx, my, nwork;
        std::string out;
    } cases[] = {
        {5, 4, 100,
         "  ERROR IN FOURT.  IFORM =  0 (REAL OR HALF-COMPLEX) BUT N(1) IS NOT EVEN.\n DIMENSIONS =     5    4\n"},
        {6, 5, 11, " TOTO\n"},  // the x rows need 12
        {8, 5, 9, " TOTO\n"},   // x rows already transformed when the y columns are refused
    };
    for (const auto& c : cases) {
        field f(c.mx, c.my);
        // The padding is filled as well and compared afterwards, so a refusal may not alter it
        // either.
        for (int q = 1; q <= f.data.size(); ++q) f.data(q) = std::sin(0.37f * static_cast<float>(q));
        const table1<float> before = f.data;
        table1<float> work(1, 100);
        console::capture cap;
        // The work table always has 100 elements; only the length passed here is short. In the
        // last case the row pass has already run, so exact equality means the field was put back
        // bit for bit.
        ffilt(f.data, c.mx, c.my, 1.0f, 1.0f, work, c.nwork);
        EXPECT_EQ(cap.text(), c.out) << c.mx << " " << c.my;
        for (int q = 1; q <= f.data.size(); ++q) EXPECT_EQ(f.data(q), before(q)) << c.mx << " " << c.my << ": " << q;
    }
}

TEST(Flip, MirroredTilesAroundTheCentreAndBack) {
    const int m = 3, n = 2;
    table2<float> a(1, m, 1, n), big, w1, w2, w3, back;
    // Each element gets its own value, such as 32 for (3, 2), so a misplaced one is recognised.
    // Unequal m and n reveal swapped dimensions.
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= m; ++j) a(j, i) = static_cast<float>(10 * j + i);
    flip(a, big, m, n, w1, w2, w3);
    ASSERT_EQ(big.n1(), 3 * m);
    ASSERT_EQ(big.n2(), 3 * n);
    // Tile (tx, ty): mirrored in x off the centre column, in y off the centre row.
    for (int ty = 0; ty < 3; ++ty)
        for (int tx = 0; tx < 3; ++tx)
            for (int i = 1; i <= n; ++i)
                for (int j = 1; j <= m; ++j) {
                    // Only the centre tile is unmirrored in both directions. In the corner tile
                    // (0, 0), j = 1 and i = 1 map to 3 and 2, so big(1, 1) is a(3, 2).
                    const int sj = tx == 1 ? j : m + 1 - j, si = ty == 1 ? i : n + 1 - i;
                    EXPECT_EQ(big(tx * m + j, ty * n + i), a(sj, si)) << tx << ty << " " << j << i;
                }
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= m; ++j) {
            // The work tables keep the three mirrored copies: w1 in both directions, w2 in y only,
            // w3 in x only.
            EXPECT_EQ(w1(j, i), a(m + 1 - j, n + 1 - i));
            EXPECT_EQ(w2(j, i), a(j, n + 1 - i));
            EXPECT_EQ(w3(j, i), a(m + 1 - j, i));
        }
    unflip(big, back, m, n);
    ASSERT_EQ(back.n1(), m);
    ASSERT_EQ(back.n2(), n);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= m; ++j) EXPECT_EQ(back(j, i), a(j, i));
}
