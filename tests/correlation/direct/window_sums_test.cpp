/*
 * Checks window sums of B and B^2 over an integer image against a brute-force reference that adds
 * the pixels one by one. The reference tables, filled from a read of the full placement range,
 * then serve as the expected values for a small read from inside and for a second object that
 * keeps a band of rows. The same steps run for each available vector form and window size. A
 * separate test pins the size and grey-level limit under which the sums are accepted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "simd.hpp"
#include "window_sums.hpp"

using namespace qel1;

namespace {

// Pixels outside the table count as 0, with or without clamping. The bounds are compared in 64
// bits, so only coordinates known to lie inside are narrowed to int.
int64_t pixel(const table2<int32_t>& t, int64_t x, int64_t y, bool clamp) {
    if (x < t.lo1() || x > t.hi1() || y < t.lo2() || y > t.hi2()) return 0;
    const int32_t v = t(static_cast<int>(x), static_cast<int>(y));
    return clamp ? std::clamp<int32_t>(v, 0, 65535) : v;
}

}  // namespace

// Every window sum of B and B^2 equals the plain sum, for windows inside the table, across its
// edges and wholly outside it, with grey levels held to 0..65535 when asked, from the whole table
// or from a band of rows computed again as reads move, in every vector form.
TEST(WindowSums, EqualPlainSums) {
    // The held cases draw levels the clamp must change: -500..70000 passes both ends of 0..65535,
    // -20..300 only the lower one.
    struct {
        const char* name;
        int w, h;
        int32_t lo, hi;
        bool clamp;
    } cases[] = {
        {"8-bit 7 x 5", 7, 5, 0, 255, false},
        {"12-bit 3 x 4", 3, 4, 0, 4095, false},
        {"one pixel, values held", 1, 1, -500, 70000, true},
        {"8-bit 1 x 9, values held", 1, 9, -20, 300, true},
    };
    for (const simd_form form : simd_available()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(simd_name(form));
            SCOPED_TRACE(c.name);
            const simd_override use(form);
            table2<int32_t> img(-3, 40, -2, 30, 0);
            // Seeded afresh in each pass, so a case sees the same image under every vector form.
            std::mt19937 gen(7);
            std::uniform_int_distribution<int32_t> d(c.lo, c.hi);
            for (int y = -2; y <= 30; ++y)
                for (int x = -3; x <= 40; ++x) img(x, y) = d(gen);
            // The placements overrun the table on all four sides: a 7-wide window at x = -12 ends
            // at -6, left of the first column -3.
            const int64_t x0 = -12, x1 = 45, y0 = -8, y1 = 33;
            ASSERT_TRUE(window_sums::fits(c.w, c.h, std::clamp(c.hi, 0, 65535)));
            window_sums sums(img, c.w, c.h, x0, x1, y0, y1, c.clamp);
            EXPECT_TRUE(sums.covers(x0, y0, static_cast<int>(x1 - x0 + 1), static_cast<int>(y1 - y0 + 1)));
            EXPECT_FALSE(sums.covers(x0 - 1, y0, 1, 1));
            EXPECT_FALSE(sums.covers(x0, y0, 1, static_cast<int>(y1 - y0 + 2)));
            const int nk = static_cast<int>(x1 - x0 + 1), nj = static_cast<int>(y1 - y0 + 1);
            std::vector<int64_t> sb(static_cast<std::size_t>(nk) * nj), sbb(sb.size());
            sums.read(x0, y0, nk, nj, sb.data(), sbb.data());
            for (int j = 0; j < nj; ++j)
                for (int k = 0; k < nk; ++k) {
                    int64_t s = 0, s2 = 0;
                    for (int q = 0; q < c.h; ++q)
                        for (int p = 0; p < c.w; ++p) {
                            const int64_t v = pixel(img, x0 + k + p, y0 + j + q, c.clamp);
                            s += v;
                            s2 += v * v;
                        }
                    const std::size_t at = static_cast<std::size_t>(k) + static_cast<std::size_t>(nk) * j;
                    ASSERT_EQ(sb[at], s) << k << " " << j;
                    ASSERT_EQ(sbb[at], s2) << k << " " << j;
                }
            // A part read from inside.
            std::vector<int64_t> part(6), part2(6);
            sums.read(5, 7, 3, 2, part.data(), part2.data());
            // Entry 4 of a part 3 wide is k = 1, j = 1, so placement (6, 8); in the full table
            // that is 18 + 58 * 16 = 946.
            EXPECT_EQ(part[4], sb[static_cast<std::size_t>(5 + 1 - x0) +
                                  static_cast<std::size_t>(nk) * static_cast<std::size_t>(7 + 1 - y0)]);
            // A band of 9 rows: reads of 4 rows going down, then one going back up, give the same sums.
            window_sums band(img, c.w, c.h, x0, x1, y0, y1, c.clamp, 9);
            std::vector<int64_t> rows(static_cast<std::size_t>(nk) * 4), rows2(rows.size());
            // The first reads overlap, y0 + 20 skips rows, y1 - 3 ends on the last row, and y0 + 1
            // returns to the top.
            for (const int64_t y : {y0, y0 + 3, y0 + 5, y0 + 6, y0 + 20, y1 - 3, y0 + 1}) {
                band.read(x0, y, nk, 4, rows.data(), rows2.data());
                for (std::size_t i = 0; i < rows.size(); ++i) {
                    const std::size_t at = i + static_cast<std::size_t>(nk) * static_cast<std::size_t>(y - y0);
                    ASSERT_EQ(rows[i], sb[at]) << "band read from row " << y;
                    ASSERT_EQ(rows2[i], sbb[at]) << "band read from row " << y;
                }
            }
        }
    }
}

TEST(WindowSums, FitsOnlyBelowTwoTo32) {
    EXPECT_TRUE(window_sums::fits(31, 31, 255));
    EXPECT_TRUE(window_sums::fits(66051, 1, 255));   // 65025 * 66051 < 2^32
    EXPECT_FALSE(window_sums::fits(4, 16513, 255));  // 65025 * 66052 > 2^32
    EXPECT_FALSE(window_sums::fits(31, 31, 4095));
    // 65535^2 = 4294836225 is still below 2^32 = 4294967296; a second such pixel passes it.
    EXPECT_TRUE(window_sums::fits(1, 1, 65535));
    EXPECT_FALSE(window_sums::fits(2, 1, 65535));
    EXPECT_FALSE(window_sums::fits(0, 5, 255));
}
