#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "direct_plan.hpp"
#include "xcorr_fixture.hpp"

using namespace qel1;

namespace {

using xcorr_fixture::fill_random;
using xcorr_fixture::make_state;
using xcorr_fixture::node_spec;
using xcorr_fixture::set_nodes;

const char* name_of(product_sums s) {
    return s == product_sums::words ? "words" : s == product_sums::bytes ? "bytes" : "plain";
}

const char* name_of(finish_form f) {
    return f == finish_form::exact_double    ? "exact double"
           : f == finish_form::rounded_steps ? "rounded steps"
                                             : "long double";
}

// Nodes on a grid `step` apart from (x0, y0), in rows going down.
std::vector<node_spec> grid(int x0, int y0, int columns, int rows, int step) {
    std::vector<node_spec> nodes;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            nodes.push_back({static_cast<float>(x0 + c * step), static_cast<float>(y0 + r * step)});
    return nodes;
}

// The grid of 8 x 8 nodes 16 apart with its 21st node's search box one row higher, that node masked
// or not.
std::vector<node_spec> one_higher(bool masked) {
    std::vector<node_spec> nodes = grid(40, 40, 8, 8, 16);
    nodes[20].shift_y = 1;
    if (masked) nodes[20].status = 0.0f;
    return nodes;
}

}  // namespace

// The choices that follow from the box sizes and the grey-level range, at both sides of every
// bound: 16-bit words up to 8191 over 32 columns (fewer for wider rows), bytes, plain 64-bit sums
// where not one row of bytes fits in 32 bits; halves for boxes 32 k - 1 wide but never with plain
// sums; the double finish exact below 2^50, the integer steps in __int128 from 2^62, long double
// from 2^26 pixels; box sums in 32 bits while every sum of B^2 stays below 2^32.
TEST(DirectPlan, BoxFormAtEachBound) {
    struct {
        const char* name;
        int ibx, iby;
        int32_t top;
        product_sums sums;
        int wa, block;
        bool halves;
        finish_form finish;
        bool wide, box_sums_32;
    } cases[] = {
        {"8-bit 31 x 31", 31, 31, 255, product_sums::words, 32, 1032, true, finish_form::exact_double, false, true},
        {"13-bit 31 x 31, the largest words", 31, 31, 8191, product_sums::words, 32, 1, true, finish_form::exact_double,
         false, false},
        {"8192, bytes", 31, 31, 8192, product_sums::bytes, 32, 1032, true, finish_form::exact_double, false, false},
        {"12-bit 63 x 63, rows of 64", 63, 63, 4095, product_sums::words, 64, 2, true, finish_form::exact_double, false,
         false},
        {"12-bit 129 wide, bytes", 129, 5, 4095, product_sums::bytes, 160, 206, false, finish_form::exact_double, false,
         false},
        {"16-bit 15 x 17", 15, 17, 65535, product_sums::bytes, 32, 1032, false, finish_form::exact_double, false,
         false},
        {"8-bit 361 x 363, exact below 2^50", 361, 363, 255, product_sums::words, 384, 86, false,
         finish_form::exact_double, false, false},
        {"8-bit 363 x 363, rounded from 2^50", 363, 363, 255, product_sums::words, 384, 86, false,
         finish_form::rounded_steps, false, false},
        {"16-bit 181 x 181, int64 below 2^62", 181, 181, 65535, product_sums::bytes, 192, 172, false,
         finish_form::rounded_steps, false, false},
        {"16-bit 185 x 185, __int128", 185, 185, 65535, product_sums::bytes, 192, 172, false,
         finish_form::rounded_steps, true, false},
        {"16-bit 33055 x 1, plain: no halves", 33055, 1, 65535, product_sums::plain, 33056, 0, false,
         finish_form::rounded_steps, true, false},
        {"8191 x 8193, below 2^26 pixels", 8191, 8193, 1, product_sums::words, 8192, 262143, true,
         finish_form::rounded_steps, false, true},
        {"8192 x 8192, 2^26 pixels", 8192, 8192, 1, product_sums::words, 8192, 262143, false, finish_form::long_double,
         false, true},
        {"black 31 x 31", 31, 31, 0, product_sums::words, 32, 2147483647, true, finish_form::exact_double, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const box_form f = form_of(c.ibx, c.iby, c.ibx + 6, c.iby + 4, {c.top, false});
        EXPECT_EQ(f.nk, 7);
        EXPECT_EQ(f.nj, 5);
        EXPECT_EQ(f.npix, int64_t{c.ibx} * c.iby);
        EXPECT_STREQ(name_of(f.sums), name_of(c.sums));
        EXPECT_EQ(f.wa, c.wa);
        EXPECT_EQ(f.wb, c.wa + 8);
        if (c.sums != product_sums::plain) {
            EXPECT_EQ(f.block, c.block);
        }
        EXPECT_EQ(f.halves, c.halves);
        EXPECT_STREQ(name_of(f.finish), name_of(c.finish));
        EXPECT_EQ(f.wide, c.wide);
        EXPECT_EQ(f.box_sums_32, c.box_sums_32);
    }
}

// The run-wide choices from the images and the node layout: the FFT sums for big 8- and 12-bit
// boxes (then no shared rows and no packed image), the window table where the search boxes cover
// the image twice over (a band of rows keeping the windows' finish where the nodes go downwards),
// the packed image of B where the boxes take 16-bit words and no values are held.
TEST(DirectPlan, RunChoicesFollowTheImagesAndTheNodes) {
    struct {
        const char* name;
        int32_t top, bottom;
        int ib, is;
        std::vector<node_spec> nodes;
        bool fft, windows;
        int window_band;
        bool keep_finish, packed;
        int packed_band;
    } cases[] = {
        {"8-bit 31/63, in rows going down", 255, 0, 31, 63, grid(40, 40, 8, 8, 16), false, true, 4 * 33, true, true,
         4 * 63},
        {"one node higher than the one before", 255, 0, 31, 63, one_higher(false), false, true, 0, false, true, 0},
        {"a masked node higher up does not count", 255, 0, 31, 63, one_higher(true), false, true, 4 * 33, true, true,
         4 * 63},
        {"nodes too sparse for a window table", 255, 0, 31, 63, grid(40, 40, 4, 4, 64), false, false, 0, false, true,
         4 * 63},
        {"8-bit 63/127: FFT sums", 255, 0, 63, 127, grid(70, 70, 4, 4, 32), true, true, 4 * 65, true, false, 0},
        {"12-bit 63/127: FFT sums, no 32-bit windows", 4095, 0, 63, 127, grid(70, 70, 4, 4, 32), true, false, 0, false,
         false, 0},
        {"13-bit 63/127: no FFT sums", 4096, 0, 63, 127, grid(70, 70, 4, 4, 32), false, false, 0, false, true, 4 * 127},
        {"13-bit 15/31: packed", 8191, 0, 15, 31, grid(30, 30, 6, 6, 8), false, false, 0, false, true, 4 * 31},
        {"14-bit 15/31: bytes, not packed", 8192, 0, 15, 31, grid(30, 30, 6, 6, 8), false, false, 0, false, false, 0},
        {"values held to 0..65535: not packed", 255, -1, 15, 31, grid(30, 30, 6, 6, 8), false, true, 4 * 17, true,
         false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = make_state(300, 300);
        fill_random(s->img.imagea, 300, 300, c.top, 1, c.bottom);
        fill_random(s->img.imageb, 300, 300, c.top, 2);
        s->img.imageb(1, 1) = c.top;
        set_nodes(*s, c.nodes, c.ib, c.ib, c.is, c.is);
        s->corr.ncor.resize(1, s->grid.mg, 1, 2, c.is - c.ib + 1);
        const direct_plan p = plan_direct(*s, direct_boxes(*s));
        EXPECT_TRUE(p.sized);
        EXPECT_EQ(p.range.top, c.top);
        EXPECT_EQ(p.range.clamp, c.bottom < 0);
        EXPECT_EQ(p.fft_sums, c.fft);
        EXPECT_EQ(p.shared_rows, !c.fft);
        EXPECT_EQ(p.windows.use, c.windows);
        if (c.windows) {
            EXPECT_EQ(p.windows.band, c.window_band);
            EXPECT_EQ(p.windows.keep_finish, c.keep_finish);
        }
        EXPECT_EQ(p.packed.use, c.packed);
        if (c.packed) {
            EXPECT_EQ(p.packed.band, c.packed_band);
            EXPECT_EQ(p.packed.margin_y, c.is);
            EXPECT_EQ(p.packed.margin_x, c.is + p.form.wb);
        }
    }
}

// A node's route: the sums of B held in the window table only where the finish reads the windows'
// part in place and no FFT sums need them as an argument; the search box copied wherever something
// reads it (box sums, FFT sums, the band plane, plain sums).
TEST(DirectPlan, NodeRouteReadsWhatItNeeds) {
    direct_plan p;
    p.range = {255, false};
    p.sized = true;
    p.form = form_of(31, 31, 63, 63, p.range);
    p.windows.use = true;
    p.windows.keep_finish = true;
    const box_form exact = p.form, plain = form_of(33055, 1, 33061, 5, {65535, false});
    const box_form rounded = form_of(363, 363, 369, 367, p.range);
    struct {
        const char* name;
        const box_form* form;
        bool covered, fft, band;
        b_sums sums;
        bool finish_from_windows, copy_b, try_fft;
    } cases[] = {
        {"covered", &exact, true, false, false, b_sums::held, true, false, false},
        {"not covered", &exact, false, false, false, b_sums::summed, false, true, false},
        {"covered, FFT sums", &exact, true, true, false, b_sums::copied, true, true, true},
        {"covered, band plane", &exact, true, false, true, b_sums::held, true, true, false},
        {"covered, rounded finish", &rounded, true, false, false, b_sums::copied, false, false, false},
        {"covered, plain sums", &plain, true, false, false, b_sums::copied, false, true, false},
        {"FFT sums, other sizes", &rounded, false, true, false, b_sums::summed, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        p.fft_sums = c.fft;
        p.band_plane = c.band;
        const node_route r = p.route(*c.form, c.covered);
        EXPECT_EQ(static_cast<int>(r.sums), static_cast<int>(c.sums));
        EXPECT_EQ(r.finish_from_windows, c.finish_from_windows);
        EXPECT_EQ(r.copy_b, c.copy_b);
        EXPECT_EQ(r.fft, c.try_fft);
    }
}
