#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "xcorr_kernels.hpp"
#include "xcorr_sums_fft.hpp"

using namespace qel1;

namespace {

struct shape {
    int ibx, iby, isx, isy;
};

// Grey-level classes of the boxes.
enum class greys { random8, random12, extremes8, extremes12, constant, constant_a, zero };

struct boxes {
    std::vector<int32_t> a, b;
};

boxes make_boxes(const shape& s, greys kind, uint32_t seed) {
    std::mt19937 gen(seed);
    auto draw = [&](int32_t top) { return std::uniform_int_distribution<int32_t>(0, top)(gen); };
    auto level = [&](bool in_a) -> int32_t {
        switch (kind) {
            case greys::random8: return draw(255);
            case greys::random12: return draw(4095);
            case greys::extremes8: return draw(1) * 255;
            case greys::extremes12: return draw(1) * 4095;
            case greys::constant: return 200;
            case greys::constant_a: return in_a ? 4095 : draw(4095);
            case greys::zero: return 0;
        }
        return 0;
    };
    boxes r;
    r.a.resize(static_cast<std::size_t>(s.ibx) * s.iby);
    r.b.resize(static_cast<std::size_t>(s.isx) * s.isy);
    for (auto& v : r.a) v = level(true);
    for (auto& v : r.b) v = level(false);
    return r;
}

// Sums over every placement (k, j) of weight(q, i) times b, the plain way.
template <class Weight>
std::vector<int64_t> plain_sums(const shape& s, const std::vector<int32_t>& b, Weight weight) {
    const int nk = s.isx - s.ibx + 1, nj = s.isy - s.iby + 1;
    std::vector<int64_t> out(static_cast<std::size_t>(nk) * nj);
    for (int j = 0; j < nj; ++j)
        for (int k = 0; k < nk; ++k) {
            int64_t sum = 0;
            for (int q = 0; q < s.iby; ++q)
                for (int i = 0; i < s.ibx; ++i)
                    sum += weight(q, i) * b[static_cast<std::size_t>(j + q) * s.isx + k + i];
            out[static_cast<std::size_t>(k) + static_cast<std::size_t>(nk) * j] = sum;
        }
    return out;
}

// Sums of B over every placement, and the sums of products.
std::vector<int64_t> plain_box_sums(const shape& s, const std::vector<int32_t>& b) {
    return plain_sums(s, b, [](int, int) { return int64_t{1}; });
}

std::vector<int64_t> plain_cross_sums(const shape& s, const boxes& x) {
    return plain_sums(s, x.b, [&](int q, int i) { return int64_t{x.a[static_cast<std::size_t>(q) * s.ibx + i]}; });
}

// The same sums from an integer kernel, boxes padded as it needs; grey levels up to 4095.
std::vector<int64_t> kernel_cross_sums(xcorr_kernel kernel, const shape& s, const boxes& x) {
    const int nk = s.isx - s.ibx + 1, nj = s.isy - s.iby + 1;
    const int wa = (s.ibx + 31) / 32 * 32, wb = (nk + 3) / 4 * 4 + wa;
    std::vector<int16_t> a16(static_cast<std::size_t>(wa) * s.iby, 0), b16(static_cast<std::size_t>(wb) * s.isy, 0);
    for (int q = 0; q < s.iby; ++q)
        for (int i = 0; i < s.ibx; ++i)
            a16[static_cast<std::size_t>(q) * wa + i] =
                static_cast<int16_t>(x.a[static_cast<std::size_t>(q) * s.ibx + i]);
    for (int q = 0; q < s.isy; ++q)
        for (int i = 0; i < s.isx; ++i)
            b16[static_cast<std::size_t>(q) * wb + i] =
                static_cast<int16_t>(x.b[static_cast<std::size_t>(q) * s.isx + i]);
    const int block = static_cast<int>(2147483647 / (static_cast<int64_t>(wa) * 4095 * 4095));
    std::vector<int64_t> out(static_cast<std::size_t>(nk) * nj, 0);
    choose_kernels(kernel).cross(a16.data(), wa, s.iby, b16.data(), wb, nk, nj, block, 1, out.data());
    return out;
}

std::vector<xcorr_kernel> kernels() {
    std::vector<xcorr_kernel> all;
    for (xcorr_kernel k : {xcorr_kernel::fastest, xcorr_kernel::avx2, xcorr_kernel::sse2, xcorr_kernel::portable})
        if (xcorr_kernel_available(k)) all.push_back(k);
    return all;
}

bool eight_bit(greys kind) { return kind != greys::random12 && kind != greys::extremes12 && kind != greys::constant_a; }

// Every shape with every grey-level class, value for value against the plain sums and each integer
// kernel. 8-bit boxes go through an object for levels up to 255 (the bound from the range) and one
// for levels up to 4095 (the bound from the data); each object serves many boxes, so its padding
// must stay zero. The FFT route must be taken for 8-bit and 12-bit boxes up to 63 / 127.
TEST(FftCrossSums, MatchTheIntegerSums) {
    const shape shapes[] = {{63, 63, 127, 127}, {31, 31, 63, 63}, {17, 9, 40, 23}, {1, 1, 1, 1},
                            {5, 7, 5, 7},       {33, 20, 64, 64}, {40, 40, 65, 90}, {64, 64, 64, 64}};
    const greys classes[] = {greys::random8,    greys::random12, greys::extremes8, greys::extremes12,
                             greys::constant,   greys::constant_a, greys::zero};
    uint32_t seed = 1;
    for (const shape& s : shapes) {
        fft_cross_sums fft8(s.ibx, s.iby, s.isx, s.isy, 255), fft12(s.ibx, s.iby, s.isx, s.isy, 4095);
        ASSERT_TRUE(fft8.fits(s.ibx, s.iby, s.isx, s.isy));
        EXPECT_FALSE(fft8.fits(s.ibx, s.iby, s.isx + 1, s.isy));
        for (const greys kind : classes) {
            for (int round = 0; round < 2; ++round) {
                const std::string where = "shape " + std::to_string(s.ibx) + "x" + std::to_string(s.iby) + " in " +
                                          std::to_string(s.isx) + "x" + std::to_string(s.isy) + ", class " +
                                          std::to_string(static_cast<int>(kind)) + ", seed " + std::to_string(seed);
                const boxes x = make_boxes(s, kind, seed++);
                const std::vector<int64_t> sb = plain_box_sums(s, x.b);
                const std::vector<int64_t> expected = plain_cross_sums(s, x);
                for (fft_cross_sums* fft : {&fft8, &fft12}) {
                    if (fft == &fft8 && !eight_bit(kind)) continue;
                    std::vector<int64_t> got(expected.size(), -1);
                    ASSERT_TRUE(fft->sums(x.a.data(), x.b.data(), sb.data(), got.data()))
                        << where << ", bound " << fft->bound();
                    EXPECT_LE(fft->bound(), 0.25) << where;
                    ASSERT_EQ(got, expected) << where;
                }
                for (xcorr_kernel k : kernels()) ASSERT_EQ(kernel_cross_sums(k, s, x), expected) << where;
            }
        }
    }
}

// 16-bit extremes in big boxes: the bound refuses, and the object still serves 8-bit boxes after.
TEST(FftCrossSums, BoundRefusesSixteenBitExtremes) {
    const shape s{63, 63, 127, 127};
    fft_cross_sums fft(s.ibx, s.iby, s.isx, s.isy, 65535);
    boxes x = make_boxes(s, greys::extremes8, 7);
    for (auto* v : {&x.a, &x.b})
        for (auto& g : *v) g = g ? 65535 : 0;
    const std::vector<int64_t> sb = plain_box_sums(s, x.b);
    std::vector<int64_t> got(sb.size());
    EXPECT_FALSE(fft.sums(x.a.data(), x.b.data(), sb.data(), got.data()));
    EXPECT_GT(fft.bound(), 0.25);

    const boxes y = make_boxes(s, greys::random8, 8);
    const std::vector<int64_t> sby = plain_box_sums(s, y.b);
    ASSERT_TRUE(fft.sums(y.a.data(), y.b.data(), sby.data(), got.data()));
    EXPECT_EQ(got, plain_cross_sums(s, y));
}

}  // namespace
