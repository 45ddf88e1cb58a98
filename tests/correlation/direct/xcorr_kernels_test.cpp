#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "xcorr_fixture.hpp"
#include "simd.hpp"
#include "xcorr_kernels.hpp"

using namespace qel1;

namespace {

// int16 values whose last one ends a readable page, the next page unreadable: a read past the
// end faults.
class guarded {
public:
    explicit guarded(std::size_t n) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        bytes_ = (n * sizeof(int16_t) + page - 1) / page * page + page;
        void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        base_ = static_cast<char*>(p);
        mprotect(base_ + bytes_ - page, page, PROT_NONE);
        data_ = reinterpret_cast<int16_t*>(base_ + bytes_ - page) - n;
    }
    guarded(const guarded&) = delete;
    guarded& operator=(const guarded&) = delete;
    ~guarded() { munmap(base_, bytes_); }
    int16_t* data() { return data_; }

private:
    char* base_;
    std::size_t bytes_;
    int16_t* data_;
};

const char* name(xcorr_kernel k) {
    switch (k) {
        case xcorr_kernel::fastest: return "fastest";
        case xcorr_kernel::avx512_vnni: return "avx512_vnni";
        case xcorr_kernel::avx512: return "avx512";
        case xcorr_kernel::avx2: return "avx2";
        case xcorr_kernel::sse2: return "sse2";
        case xcorr_kernel::portable: return "portable";
    }
    return "?";
}

// Grey levels as the correlation hands them to the kernel.
enum class levels {
    random,  // uniform in 0 .. top
    top,     // all equal to top: every block sums to its limit
    high,    // top - 7 .. top
};

struct shape {
    int ibx, rows, nk, nj;
    int top;
    levels kind;
    int block;  // 0: the most rows whose products stay below 2^31, as the correlation takes
};

struct boxes {
    int wa, wb, block;
    std::vector<int16_t> a, b;
};

// A: rows of wa values, the first ibx set, the rest 0; B: rows of wb values, every one set (the
// values past a placement's reach must not count).
boxes make_boxes(const shape& c, std::mt19937& gen) {
    boxes x;
    x.wa = (c.ibx + 31) / 32 * 32;
    x.wb = (c.nk + 3) / 4 * 4 + x.wa;
    const int64_t per_row = static_cast<int64_t>(x.wa) * c.top * c.top;
    x.block = c.block > 0 ? c.block : static_cast<int>(std::min<int64_t>(2147483647 / per_row, 2147483647));
    std::uniform_int_distribution<int> grey(c.kind == levels::high ? std::max(0, c.top - 7) : 0, c.top);
    auto level = [&] { return static_cast<int16_t>(c.kind == levels::top ? c.top : grey(gen)); };
    x.a.assign(static_cast<std::size_t>(x.wa) * c.rows, 0);
    for (int q = 0; q < c.rows; ++q)
        for (int i = 0; i < c.ibx; ++i) x.a[static_cast<std::size_t>(q) * x.wa + i] = level();
    x.b.resize(static_cast<std::size_t>(x.wb) * (c.nj + c.rows - 1));
    for (int16_t& v : x.b) v = level();
    return x;
}

// out[k + nk j] + scale * the sum, in 64 bits.
std::vector<int64_t> plain_sums(const shape& c, const boxes& x, int64_t scale, const std::vector<int64_t>& start) {
    std::vector<int64_t> out = start;
    for (int j = 0; j < c.nj; ++j)
        for (int k = 0; k < c.nk; ++k) {
            int64_t sum = 0;
            for (int q = 0; q < c.rows; ++q)
                for (int i = 0; i < c.ibx; ++i)
                    sum += int64_t{x.a[static_cast<std::size_t>(q) * x.wa + i]} *
                           x.b[static_cast<std::size_t>(j + q) * x.wb + k + i];
            out[static_cast<std::size_t>(k) + static_cast<std::size_t>(c.nk) * j] += scale * sum;
        }
    return out;
}

}  // namespace

// Every kernel this processor runs gives the exact sums of products, value for value: box widths
// on and off the vector widths (1, 2, 4 and more vectors per row), 1-row and 1-column placement
// tables and every remainder of the tiles, 8-bit levels, levels up to 8191 (the largest the
// kernel takes unsplit) in blocks that reach the 32-bit limit, bytes of 16-bit levels, shorter
// blocks. The boxes end at unreadable pages, so a read past them faults.
TEST(XcorrKernels, EveryKernelGivesTheExactSums) {
    std::vector<shape> cases = {
        {31, 31, 33, 33, 255, levels::random, 0},    {1, 1, 1, 1, 255, levels::random, 0},
        {1, 5, 9, 1, 255, levels::random, 0},        {7, 1, 1, 11, 255, levels::random, 0},
        {33, 3, 1, 1, 255, levels::random, 0},       {32, 4, 5, 7, 255, levels::random, 0},
        {64, 6, 7, 2, 255, levels::random, 0},       {65, 5, 13, 4, 255, levels::random, 0},
        {100, 3, 6, 5, 255, levels::random, 0},      {130, 4, 19, 3, 255, levels::random, 0},
        {17, 9, 12, 10, 255, levels::random, 1},     {31, 31, 8, 8, 255, levels::random, 2},
        {31, 20, 7, 7, 255, levels::random, 7},      {31, 31, 33, 33, 255, levels::top, 0},
        {31, 6, 9, 8, 8191, levels::random, 0},      {32, 7, 10, 7, 8191, levels::top, 0},
        {25, 8, 5, 6, 8191, levels::high, 0},        {32, 5, 13, 5, 4096, levels::top, 0},
        {63, 31, 33, 33, 255, levels::high, 0},      {129, 9, 4, 9, 255, levels::top, 0},
        {63, 12, 17, 11, 255, levels::high, 5},      {250, 3, 3, 3, 255, levels::top, 0},
    };
    // Random shapes besides.
    std::mt19937 pick(11);
    for (int n = 0; n < 60; ++n) {
        const int tops[] = {255, 4095, 8191}, widest[] = {140, 128, 32};  // widest box taken unsplit
        const unsigned t = pick() % 3;
        cases.push_back({1 + static_cast<int>(pick() % widest[t]), 1 + static_cast<int>(pick() % 12),
                         1 + static_cast<int>(pick() % 40), 1 + static_cast<int>(pick() % 15), tops[t],
                         static_cast<levels>(pick() % 3), 0});
    }
    const std::vector<xcorr_kernel> kinds = xcorr_fixture::available_kernels();
    ASSERT_TRUE(xcorr_kernel_available(xcorr_kernel::portable));

    std::mt19937 gen(5);
    for (const shape& c : cases) {
        SCOPED_TRACE(testing::Message() << "box " << c.ibx << " x " << c.rows << ", placements " << c.nk << " x "
                                        << c.nj << ", top " << c.top << ", block " << c.block);
        const boxes x = make_boxes(c, gen);
        ASSERT_GE(x.block, 1);
        std::vector<int64_t> start(static_cast<std::size_t>(c.nk) * c.nj);
        for (int64_t& v : start) v = static_cast<int64_t>(gen() % 1000) - 500;
        for (int64_t scale : {int64_t{1}, int64_t{256}, int64_t{65536}}) {
            const std::vector<int64_t> want = plain_sums(c, x, scale, start);
            for (xcorr_kernel k : kinds) {
                SCOPED_TRACE(name(k));
                guarded a(x.a.size()), b(x.b.size());
                std::copy(x.a.begin(), x.a.end(), a.data());
                std::copy(x.b.begin(), x.b.end(), b.data());
                std::vector<int64_t> out = start;
                choose_kernels(k).cross(a.data(), x.wa, c.rows, b.data(), x.wb, c.nk, c.nj, x.block, scale, out.data());
                for (std::size_t i = 0; i < out.size(); ++i)
                    ASSERT_EQ(out[i], want[i])
                        << "scale " << scale << ", placement (" << i % c.nk << ", " << i / c.nk << ")";
            }
        }
    }
}

// The kernel over a band of 16 columns, the kernel of one column and the kernel of one row give
// the exact sums too: the bands at both halves of 32-wide rows, columns of 1, 2 and many rows, odd
// row counts, blocks of one and two rows (the column kernel takes pairs of rows), rows of 16 and
// 32 values, 8-bit, 12-bit and 13-bit levels. The rows of B end at an unreadable page where the
// kernel's reads must stop.
TEST(XcorrKernels, BandsAndColumnsGiveTheExactSums) {
    struct case_t {
        int rows, nk, nj, top, block;
    };
    const std::vector<case_t> cases = {
        {31, 33, 33, 255, 0}, {15, 33, 33, 255, 0}, {1, 33, 33, 255, 0},  {2, 5, 3, 255, 0},
        {16, 1, 1, 255, 0},   {7, 17, 4, 4095, 0},  {9, 64, 2, 8191, 0},  {5, 31, 6, 255, 1},
        {6, 12, 9, 255, 2},   {3, 40, 5, 4095, 3},  {31, 97, 3, 255, 0},  {4, 300, 2, 255, 0},
    };
    const std::vector<xcorr_kernel> kinds = xcorr_fixture::available_kernels();
    std::mt19937 gen(17);
    for (const case_t& c : cases) {
        SCOPED_TRACE(testing::Message() << "rows " << c.rows << ", placements " << c.nk << " x " << c.nj << ", top "
                                        << c.top << ", block " << c.block);
        const int wa = 32, wb = (c.nk + 3) / 4 * 4 + wa, brows = c.nj + c.rows - 1;
        const int block = c.block > 0 ? c.block : static_cast<int>(2147483647 / (int64_t{wa} * c.top * c.top));
        std::uniform_int_distribution<int> grey(0, c.top);
        std::vector<int16_t> a(static_cast<std::size_t>(wa) * c.rows), b(static_cast<std::size_t>(wb) * brows);
        for (int16_t& v : a) v = static_cast<int16_t>(grey(gen));
        for (int16_t& v : b) v = static_cast<int16_t>(grey(gen));
        const std::size_t size = static_cast<std::size_t>(c.nk) * c.nj;
        auto plain = [&](int c0, int cols, int64_t scale) {
            std::vector<int64_t> out(size, 7);
            for (int j = 0; j < c.nj; ++j)
                for (int k = 0; k < c.nk; ++k) {
                    int64_t sum = 0;
                    for (int q = 0; q < c.rows; ++q)
                        for (int i = c0; i < c0 + cols; ++i)
                            sum += int64_t{a[static_cast<std::size_t>(q) * wa + i]} *
                                   b[static_cast<std::size_t>(j + q) * wb + k + i];
                    out[static_cast<std::size_t>(k) + static_cast<std::size_t>(c.nk) * j] += scale * sum;
                }
            return out;
        };
        for (xcorr_kernel kind : kinds) {
            SCOPED_TRACE(name(kind));
            const plane_kernels kernels = choose_kernels(kind);
            for (const int c0 : {0, 16}) {
                std::vector<int64_t> out(size, 7);
                kernels.part(a.data() + c0, wa, 16, c.rows, b.data() + c0, wb, c.nk, c.nj, block, 1, out.data());
                EXPECT_EQ(out, plain(c0, 16, 1)) << "band from column " << c0;
            }
            // Column 31 with its rows of B cut after round_up(nk, 4) values at an unreadable page.
            const int readable = (c.nk + 3) / 4 * 4;
            guarded g(static_cast<std::size_t>(brows - 1) * wb + readable);
            for (int r = 0; r < brows; ++r)
                for (int k = 0; k < (r + 1 < brows ? wb : readable); ++k)
                    g.data()[static_cast<std::size_t>(r) * wb + k] =
                        b[static_cast<std::size_t>(r) * wb + 31 + k < b.size()
                              ? static_cast<std::size_t>(r) * wb + 31 + k
                              : 0];
            for (const int64_t scale : {int64_t{1}, int64_t{-256}}) {
                std::vector<int64_t> out(size, 7);
                kernels.column(a.data() + 31, wa, c.rows, g.data(), wb, c.nk, c.nj, block, scale, out.data());
                EXPECT_EQ(out, plain(31, 1, scale)) << "column, scale " << scale;
            }
            // The first row of A alone, 16 and 32 values, with the rows of B cut after nk + cols - 1 values.
            for (const int cols : {16, 32}) {
                const int row_end = c.nk + cols - 1;
                guarded rb(static_cast<std::size_t>(c.nj - 1) * wb + row_end);
                for (int j = 0; j < c.nj; ++j)
                    for (int k = 0; k < (j + 1 < c.nj ? wb : row_end); ++k)
                        rb.data()[static_cast<std::size_t>(j) * wb + k] = b[static_cast<std::size_t>(j) * wb + k];
                std::vector<int64_t> out(size, 7), want(size, 7);
                kernels.row(a.data(), cols, rb.data(), wb, c.nk, c.nj, 65536, out.data());
                for (int j = 0; j < c.nj; ++j)
                    for (int k = 0; k < c.nk; ++k) {
                        int64_t sum = 0;
                        for (int i = 0; i < cols; ++i)
                            sum += int64_t{a[static_cast<std::size_t>(i)]} *
                                   b[static_cast<std::size_t>(j) * wb + k + i];
                        want[static_cast<std::size_t>(k) + static_cast<std::size_t>(c.nk) * j] += 65536 * sum;
                    }
                EXPECT_EQ(out, want) << "row of " << cols;
            }
        }
    }
}

// The finisher's doubles of a row equal the 64-bit integer formula rounded once, wherever npix^2
// times the largest product stays below 2^50: 8-bit boxes up to 4096 pixels and 12-bit boxes up
// to 250 pixels, with the largest sums, crosses of both signs and every row length.
TEST(XcorrKernels, PreparedRowsEqualTheIntegerFormula) {
    const std::vector<xcorr_kernel> kinds = xcorr_fixture::available_kernels();
    std::mt19937_64 gen(23);
    for (const auto& [npix, top] : {std::pair<int64_t, int64_t>{961, 255}, {4096, 255}, {250, 4095}, {1, 255}}) {
        for (int nk = 1; nk <= 37; nk += 3) {
            std::vector<int64_t> sb(static_cast<std::size_t>(nk)), sbb(sb.size()), sab(sb.size());
            for (int k = 0; k < nk; ++k) {
                const bool extreme = gen() % 4 == 0;
                sb[static_cast<std::size_t>(k)] =
                    extreme ? npix * top : static_cast<int64_t>(gen() % static_cast<uint64_t>(npix * top + 1));
                sbb[static_cast<std::size_t>(k)] =
                    extreme ? npix * top * top
                            : static_cast<int64_t>(gen() % static_cast<uint64_t>(npix * top * top + 1));
                sab[static_cast<std::size_t>(k)] =
                    static_cast<int64_t>(gen() % static_cast<uint64_t>(npix * top * top + 1));
            }
            const int64_t sa = static_cast<int64_t>(gen() % static_cast<uint64_t>(npix * top + 1));
            for (xcorr_kernel kind : kinds) {
                std::vector<double> rb(sb.size()), rv(sb.size()), rc(sb.size());
                choose_kernels(kind).prepare(nk, static_cast<double>(npix), static_cast<double>(sa), sb.data(),
                                             sbb.data(), sab.data(), rb.data(), rv.data(), rc.data());
                for (std::size_t k = 0; k < sb.size(); ++k) {
                    ASSERT_EQ(rb[k], static_cast<double>(sb[k])) << name(kind);
                    ASSERT_EQ(rv[k], static_cast<double>(npix * sbb[k] - sb[k] * sb[k]))
                        << name(kind) << " npix " << npix;
                    ASSERT_EQ(rc[k], static_cast<double>(npix * sab[k] - sa * sb[k])) << name(kind) << " npix " << npix;
                }
                // The crosses alone from 32-bit sums of B are the preparer's.
                const std::vector<uint32_t> sb32(sb.begin(), sb.end());
                std::vector<double> crosses(sb.size());
                choose_kernels(kind).crosses(nk, static_cast<double>(npix), static_cast<double>(sa), sb32.data(),
                                             sab.data(), crosses.data());
                EXPECT_EQ(crosses, rc) << name(kind);
            }
        }
    }
}

// The crosses from 32-bit sums of B equal the preparer's for sums of B up to 2^32 - 1 as well.
TEST(XcorrKernels, CrossesOfLargeWindowSums) {
    std::mt19937_64 gen(29);
    for (int nk = 1; nk <= 13; ++nk) {
        std::vector<int64_t> sb(static_cast<std::size_t>(nk)), sbb(sb.size()), sab(sb.size());
        std::vector<uint32_t> sb32(sb.size());
        for (std::size_t k = 0; k < sb.size(); ++k) {
            sb32[k] = k % 3 == 0 ? 0xFFFFFFFFu - static_cast<uint32_t>(k) : static_cast<uint32_t>(gen());
            sb[k] = sb32[k];
            sab[k] = static_cast<int64_t>(gen() >> 20);
        }
        for (xcorr_kernel kind : xcorr_fixture::available_kernels()) {
            std::vector<double> rb(sb.size()), rv(sb.size()), rc(sb.size()), crosses(sb.size());
            choose_kernels(kind).prepare(nk, 65536.0, 1e6, sb.data(), sbb.data(), sab.data(), rb.data(), rv.data(),
                                         rc.data());
            choose_kernels(kind).crosses(nk, 65536.0, 1e6, sb32.data(), sab.data(), crosses.data());
            EXPECT_EQ(crosses, rc) << name(kind) << " " << nk;
        }
    }
}

// The finish in two parts (each window's part, then the entries) gives the row finisher's entries
// and flags the placements it lists for the long-double path, for every kernel: random rows of
// 8-bit boxes of 961 pixels with uniform windows (spread 0) and crosses of both signs.
TEST(XcorrKernels, FinishInTwoPartsEqualsTheRowFinisher) {
    const std::vector<xcorr_kernel> kinds = xcorr_fixture::available_kernels();
    std::mt19937_64 gen(29);
    const int64_t npix = 961;
    const double dn = static_cast<double>(npix);
    int listed = 0;
    for (int rep = 0; rep < 400; ++rep) {
        const int nk = 1 + static_cast<int>(gen() % 40);
        std::vector<double> sb(static_cast<std::size_t>(nk)), vb(sb.size()), cross(sb.size());
        for (int k = 0; k < nk; ++k) {
            const std::size_t p = static_cast<std::size_t>(k);
            if (gen() % 8 == 0) {  // equal grey levels
                const int64_t v = static_cast<int64_t>(gen() % 256);
                sb[p] = static_cast<double>(npix * v);
                vb[p] = 0.0;
            } else {
                const int64_t s = static_cast<int64_t>(gen() % static_cast<uint64_t>(npix * 255));
                const int64_t most = s * 255 - s * s / npix;  // room for npix SBB - SB^2 >= 0
                sb[p] = static_cast<double>(s);
                const int64_t v = most > 0 ? static_cast<int64_t>(gen() % static_cast<uint64_t>(most)) : 0;
                vb[p] = static_cast<double>(v * npix / 255);
            }
            cross[p] = static_cast<double>(static_cast<int64_t>(gen() % 2000000001) - 1000000000);
        }
        const float sa_spread = static_cast<float>(1 + gen() % 100) / 3.0f;
        const double sa_error = static_cast<double>(static_cast<int64_t>(gen() % 1000) - 500) / 1024.0;
        for (xcorr_kernel kind : kinds) {
            const plane_kernels kernels = choose_kernels(kind);
            std::vector<float> want(sb.size()), got(sb.size()), spread(sb.size());
            std::vector<int> redo(sb.size());
            std::vector<double> error(sb.size());
            std::vector<uint8_t> near(sb.size());
            const int count = kernels.finish(nk, dn, sa_spread, sa_error, sb.data(), vb.data(), cross.data(),
                                             want.data(), redo.data());
            kernels.windows(nk, dn, sb.data(), vb.data(), error.data(), spread.data(), near.data());
            kernels.spreads(nk, dn, sa_spread, sa_error, error.data(), spread.data(), cross.data(), got.data());
            std::vector<int> flagged;
            for (int k = 0; k < nk; ++k)
                if (near[static_cast<std::size_t>(k)] != 0) flagged.push_back(k);
            redo.resize(static_cast<std::size_t>(count));
            listed += count;
            ASSERT_EQ(flagged, redo) << name(kind);
            for (std::size_t k = 0; k < sb.size(); ++k)
                ASSERT_EQ(std::memcmp(&got[k], &want[k], sizeof(float)), 0) << name(kind) << " placement " << k;
        }
    }
    RecordProperty("listed", listed);
}

// The kernel choices are the forms of the SIMD layer: each is available where its form runs, and
// `fastest` takes the active form, the widest unless a test forces another.
TEST(XcorrKernels, FastestFollowsTheActiveForm) {
    const std::pair<xcorr_kernel, simd_form> pairs[] = {
        {xcorr_kernel::portable, simd_form::portable}, {xcorr_kernel::sse2, simd_form::sse2},
        {xcorr_kernel::avx2, simd_form::avx2},         {xcorr_kernel::avx512, simd_form::avx512},
        {xcorr_kernel::avx512_vnni, simd_form::avx512_vnni}};
    auto same = [](const plane_kernels& a, const plane_kernels& b) {
        return a.cross == b.cross && a.part == b.part && a.column == b.column && a.row == b.row &&
               a.prepare == b.prepare && a.finish == b.finish && a.windows == b.windows && a.spreads == b.spreads &&
               a.crosses == b.crosses;
    };
    EXPECT_TRUE(xcorr_kernel_available(xcorr_kernel::fastest));
    for (const auto& [kernel, form] : pairs) {
        SCOPED_TRACE(name(kernel));
        EXPECT_EQ(xcorr_kernel_available(kernel), simd_runs(form));
        if (!simd_runs(form)) continue;
        if (form == simd_widest()) {
            EXPECT_TRUE(same(choose_kernels(xcorr_kernel::fastest), choose_kernels(kernel)));
        }
        simd_override guard(form);
        EXPECT_TRUE(same(choose_kernels(xcorr_kernel::fastest), choose_kernels(kernel)));
    }
    simd_override guard(simd_form::portable);
    EXPECT_TRUE(same(choose_kernels(xcorr_kernel::fastest), choose_kernels(xcorr_kernel::portable)));
    EXPECT_FALSE(same(choose_kernels(xcorr_kernel::portable), choose_kernels(xcorr_kernel::sse2)));
}
