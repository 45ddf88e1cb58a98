// Image statistics against the plain loops they replace, on random tables of every value class.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "image_stats.hpp"

using namespace qel1;

namespace {

// The maximum and the sum run over the whole table, border included, while the minimum sees only
// cells (1..nx, 1..ny) that the table holds. An unallocated table returns before d[0] is read.
image_stats plain_stats(const table2<int32_t>& t, int32_t nx, int32_t ny) {
    image_stats r;
    if (!t.allocated()) return r;
    const int32_t* d = t.data();
    const std::size_t n = static_cast<std::size_t>(t.n1()) * static_cast<std::size_t>(t.n2());
    // 64 bits are needed: the largest table here has 400 x 360 = 144000 cells, and the extreme
    // classes reach 2^31 in magnitude.
    int64_t sum = 0;
    int32_t mx = d[0];
    for (std::size_t k = 0; k < n; ++k) {
        sum += d[k];
        mx = std::max(mx, d[k]);
    }
    // Stays 0 when no image cell lies in the table, as with columns 30..40 and nx = 10.
    int32_t mn = 0;
    // Without this flag the starting 0 would win over a table of positive values.
    bool first = true;
    for (int32_t y = 1; y <= ny; ++y)
        for (int32_t x = 1; x <= nx; ++x)
            if (t.in(x, y) && (first || t(x, y) < mn)) {
                mn = t(x, y);
                first = false;
            }
    r.min = mn;
    r.max = mx;
    // Two divisions in this order, each rounded to float; one division by nx * ny could differ in
    // the last bit and fail the bitwise comparison.
    r.mean = static_cast<float>(sum) / static_cast<float>(nx) / static_cast<float>(ny);
    return r;
}

}  // namespace

TEST(image_stats, match_the_plain_loops_on_random_tables) {
    constexpr int32_t lowest = std::numeric_limits<int32_t>::min(), highest = std::numeric_limits<int32_t>::max();
    struct value_class {
        const char* name;
        int32_t lo, hi;
    };
    const value_class classes[] = {{"8-bit", 0, 255},
                                   {"16-bit", 0, 65535},
                                   {"12-bit", 0, 4095},
                                   {"signed", -70000, 70000},
                                   {"extreme", lowest, highest},
                                   {"all lowest", lowest, lowest},
                                   {"all highest", highest, highest},
                                   {"negative", lowest, -1}};
    // Table bounds and the image size asked for, the image inside or partly outside the table.
    struct shape {
        int lo1, hi1, lo2, hi2;
        int32_t nx, ny;
    };
    // For table 5..20 x 5..30 and image 10 x 12, the minimum covers columns 5..10 and rows 5..12.
    const shape shapes[] = {{-99, 101, -99, 102, 1, 2},     {-99, 300, -99, 260, 200, 160}, {1, 1, 1, 1, 1, 1},
                            {-2, 40000, 1, 3, 39990, 2},    {5, 20, 5, 30, 10, 12},         {1, 10, 1, 10, 20, 20},
                            {30, 40, 1, 5, 10, 5},          {-99, 70100, -99, -98, 70000, 1}};
    // One generator serves all cases in turn, so adding or reordering a class or shape changes the
    // tables drawn after it.
    std::mt19937 rng(2026);
    for (const value_class& c : classes)
        for (const shape& sh : shapes) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(sh.hi1) + "x" + std::to_string(sh.hi2));
            table2<int32_t> t(sh.lo1, sh.hi1, sh.lo2, sh.hi2);
            std::uniform_int_distribution<int32_t> v(c.lo, c.hi);
            for (int j = sh.lo2; j <= sh.hi2; ++j)
                for (int i = sh.lo1; i <= sh.hi1; ++i) t(i, j) = v(rng);
            const image_stats want = plain_stats(t, sh.nx, sh.ny), got = table_stats(t, sh.nx, sh.ny);
            EXPECT_EQ(got.min, want.min);
            EXPECT_EQ(got.max, want.max);
            // Comparing bits also tells -0 from +0, which float equality does not.
            EXPECT_EQ(std::bit_cast<uint32_t>(got.mean), std::bit_cast<uint32_t>(want.mean))
                << got.mean << " " << want.mean;
        }
    const table2<int32_t> empty;
    const image_stats none = table_stats(empty, 4, 4);
    EXPECT_EQ(none.min, 0);
    EXPECT_EQ(none.max, 0);
    EXPECT_EQ(none.mean, 0.0f);
}
