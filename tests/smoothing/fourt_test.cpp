/*
 * Checks fourt against a direct DFT computed in double precision, and unpack_fft against the
 * complex transform of the same real numbers. The tests fill a 1-based table of single-precision
 * reals and, as fourt overwrites its input, build the expected values from a copy or from the same
 * samples. complex_of turns the table into 0-based complex values, dft or dft_along transforms the
 * copy, and max_error reduces the comparison to one number. Lengths are given first-fastest, and
 * dims turns them into the table that fourt takes.
 */
#include "fourt.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <string>
#include <vector>

#include "console.hpp"

using namespace ospen;

namespace {

using cd = std::complex<double>;
const double two_pi = 6.283185307179586;

// Plain DFT of the complex array x (dimensions width, first fastest) along dimension d (0-based).
std::vector<cd> dft_along(const std::vector<cd>& x, const std::vector<int>& width, std::size_t d, int isign) {
    // stride is the distance between neighbours along d, and upper counts the blocks above it. For
    // widths {3, 4, 5} and d = 1, stride is 3 and upper is 5, so t = 2, s = 1, u = 1 reads x[1 + 3
    // * (2 + 4)] = x[19].
    std::size_t stride = 1, upper = 1;
    for (std::size_t l = 0; l < d; ++l) stride *= width[l];
    for (std::size_t l = d + 1; l < width.size(); ++l) upper *= width[l];
    const std::size_t n = width[d];
    std::vector<cd> y(x.size());
    for (std::size_t u = 0; u < upper; ++u)
        for (std::size_t s = 0; s < stride; ++s)
            for (std::size_t k = 0; k < n; ++k) {
                cd sum = 0;
                // Taking k * t modulo n drops whole turns only and keeps the angle small: with n =
                // 15 and k = t = 14, 196 becomes 1.
                for (std::size_t t = 0; t < n; ++t)
                    sum += x[s + stride * (t + n * u)] *
                           std::polar(1.0, isign * two_pi * static_cast<double>((k * t) % n) / static_cast<double>(n));
                y[s + stride * (k + n * u)] = sum;
            }
    return y;
}

std::vector<cd> dft(std::vector<cd> x, const std::vector<int>& nn, int isign) {
    for (std::size_t d = 0; d < nn.size(); ++d) x = dft_along(x, nn, d, isign);
    return x;
}

table1<int32_t> dims(const std::vector<int>& nn) {
    table1<int32_t> t(1, static_cast<int>(nn.size()));
    for (std::size_t d = 0; d < nn.size(); ++d) t(static_cast<int>(d) + 1) = nn[d];
    return t;
}

int count(const std::vector<int>& nn) {
    int c = 1;
    for (const int n : nn) c *= n;
    return c;
}

// A fixed, irregular test value.
float sample(int q) { return static_cast<float>(std::sin(1.7 * q + 0.3) + 0.5 * std::cos(0.9 * q * q)); }

// Complex values of data: (real, imaginary) pairs from index 1.
std::vector<cd> complex_of(const table1<float>& data, int n) {
    std::vector<cd> c(static_cast<std::size_t>(n));
    for (int q = 0; q < n; ++q) c[q] = cd(data(2 * q + 1), data(2 * q + 2));
    return c;
}

double max_error(const std::vector<cd>& a, const std::vector<cd>& b) {
    double e = 0;
    for (std::size_t q = 0; q < a.size(); ++q) e = std::max(e, std::abs(a[q] - b[q]));
    return e;
}

constexpr double tolerance = 1e-4;

}  // namespace

TEST(Fourt, ComplexFormMatchesPlainDftBothWays) {
    const struct {
        std::vector<int> nn;
        int isign;
    } cases[] = {{{15}, 1}, {{6, 5}, -1}, {{6, 5}, 1}, {{3, 4, 5}, -1}, {{1, 7}, 1}, {{8, 4}, -1}};
    for (const auto& c : cases) {
        const int n = count(c.nn);
        table1<float> data(1, 2 * n), work(1, 1);
        for (int q = 1; q <= 2 * n; ++q) data(q) = sample(q);
        const std::vector<cd> x = complex_of(data, n);
        // The capture lives only inside this lambda, so its text is taken before the comparisons.
        // The lambda returns a string, which rules out ASSERT_TRUE here, since a failing ASSERT
        // returns without a value.
        const std::string out = [&] {
            console::capture cap;
            EXPECT_TRUE(fourt(data, dims(c.nn), static_cast<int>(c.nn.size()), c.isign, 1, work, 100));
            return cap.text();
        }();
        EXPECT_EQ(out, "");
        EXPECT_LT(max_error(complex_of(data, n), dft(x, c.nn, c.isign)), tolerance) << c.nn.size() << "d " << c.isign;

        // Unnormalised: the opposite sign brings back n times the data.
        fourt(data, dims(c.nn), static_cast<int>(c.nn.size()), -c.isign, 1, work, 100);
        std::vector<cd> nx = x;
        for (auto& v : nx) v *= n;
        // The values are n times larger here, and the bound grows with them: 6e-3 for the 60
        // points of 3 x 4 x 5.
        EXPECT_LT(max_error(complex_of(data, n), nx), tolerance * n);
    }
}

TEST(Fourt, RealAndHalfComplexFormsMatchPlainDft) {
    // Padded real rows of 2 * (mx/2 + 1) reals; the half-complex spectrum overwrites them.
    for (const std::vector<int>& nn : {std::vector<int>{6, 5}, std::vector<int>{10, 3}, std::vector<int>{12}}) {
        for (const int forward : {1, -1}) {
            // Equal signs do not undo each other: they give count(nn) times the field with every
            // index negated modulo its length. Comparing with the dft of the spectrum rather than
            // with x covers all four sign pairs.
            for (const int backward : {1, -1}) {
                // For {6, 5}, nh is 4 and rows is 5, so a row takes 8 reals, of which 6 hold data,
                // and row 1 starts at data(9) but at x[6].
                const int mx = nn[0], nh = mx / 2 + 1, rows = count(nn) / mx;
                const int ndim = static_cast<int>(nn.size());
                table1<float> data(1, 2 * nh * rows), work(1, 2 * 12);
                std::vector<cd> x(static_cast<std::size_t>(count(nn)));
                for (int i = 0; i < rows; ++i)
                    for (int j = 0; j < mx; ++j) {
                        data(j + 1 + 2 * nh * i) = sample(j + mx * i);
                        x[j + mx * i] = sample(j + mx * i);
                    }
                ASSERT_TRUE(fourt(data, dims(nn), ndim, forward, 0, work, 24));
                const std::vector<cd> full = dft(x, nn, forward);
                std::vector<cd> half;
                for (int i = 0; i < rows; ++i)
                    for (int j = 0; j < nh; ++j) half.push_back(full[j + mx * i]);
                EXPECT_LT(max_error(complex_of(data, nh * rows), half), tolerance) << mx << " " << forward;

                // Back to real rows: the plain DFT of the whole spectrum with the backward sign (with
                // the opposite sign, count(nn) times the field).
                ASSERT_TRUE(fourt(data, dims(nn), ndim, backward, -1, work, 24));
                const std::vector<cd> back = dft(full, nn, backward);
                double e = 0;
                // cd(data) has a zero imaginary part, so the difference also shows that the plain
                // DFT comes back real.
                for (int i = 0; i < rows; ++i)
                    for (int j = 0; j < mx; ++j)
                        e = std::max(e, std::abs(cd(data(j + 1 + 2 * nh * i)) - back[j + mx * i]));
                EXPECT_LT(e, tolerance * count(nn)) << mx << " " << forward << " " << backward;
            }
        }
    }
}

TEST(Fourt, OddFirstLengthOfRealFormsIsRefused) {
    for (const int iform : {0, -1}) {
        table1<float> data(1, 40), work(1, 100);
        for (int q = 1; q <= 40; ++q) data(q) = sample(q);
        const table1<float> before = data;
        console::capture cap;
        EXPECT_FALSE(fourt(data, dims({5, 4}), 2, 1, iform, work, 100));
        EXPECT_EQ(cap.text(), "  ERROR IN FOURT.  IFORM = " + std::string(iform == 0 ? " 0" : "-1") +
                                  " (REAL OR HALF-COMPLEX) BUT N(1) IS NOT EVEN.\n DIMENSIONS =     5    4\n");
        for (int q = 1; q <= 40; ++q) EXPECT_EQ(data(q), before(q));
    }
    // The complex form takes odd lengths.
    table1<float> data(1, 40), work(1, 10);
    console::capture cap;
    // Ten reals are just enough: length 5 needs 2 x 5, and length 4 is a power of two and needs
    // none.
    EXPECT_TRUE(fourt(data, dims({5, 4}), 2, 1, 1, work, 10));
    EXPECT_EQ(cap.text(), "");
}

// {6, 5} with 11 is one short of the 12 reals for length 6 and stops before any transform, while
// {4, 6} with 11 finishes length 4, which needs none, and stops at length 6.
TEST(Fourt, TooLittleWorkSpaceStopsAtThatDimension) {
    // A length that is not a power of two needs 2 x length reals of work.
    const struct {
        std::vector<int> nn;
        int iform, nwork;
        int transformed;  // dimensions done before the refusal (-1: all, no refusal)
    } cases[] = {
        {{6, 5}, 1, 11, 0},  {{6, 5}, 1, 12, -1}, {{4, 6}, 1, 11, 1}, {{8, 4}, 1, 0, -1},
        {{3, 4}, 1, 6, -1},  {{1, 1}, 1, 0, -1},
    };
    for (const auto& c : cases) {
        const int n = count(c.nn);
        table1<float> data(1, 2 * n), work(1, 1);
        for (int q = 1; q <= 2 * n; ++q) data(q) = sample(q);
        const std::vector<cd> x = complex_of(data, n);
        console::capture cap;
        const bool done = fourt(data, dims(c.nn), 2, -1, c.iform, work, c.nwork);
        EXPECT_EQ(done, c.transformed < 0);
        EXPECT_EQ(cap.text(), done ? "" : " TOTO\n");
        std::vector<cd> expected = x;
        // A refusal leaves the dimensions already done in the data, so the expected values stop at
        // the same dimension.
        const std::size_t upto = c.transformed < 0 ? c.nn.size() : static_cast<std::size_t>(c.transformed);
        for (std::size_t d = 0; d < upto; ++d) expected = dft_along(expected, c.nn, d, -1);
        EXPECT_LT(max_error(complex_of(data, n), expected), tolerance) << c.nn[0] << "x" << c.nn[1] << " " << c.nwork;
    }
}

TEST(Fourt, HalfComplexFormTransformsItsRowsLast) {
    // Half-complex 6 x 4: the 4 rows (a power of two) go first, then the refusal on the 6-long rows.
    const int nh = 4, rows = 4;
    table1<float> data(1, 2 * nh * rows), work(1, 1);
    for (int q = 1; q <= 2 * nh * rows; ++q) data(q) = sample(q);
    const std::vector<cd> x = complex_of(data, nh * rows);
    console::capture cap;
    EXPECT_FALSE(fourt(data, dims({6, 4}), 2, 1, -1, work, 11));
    EXPECT_EQ(cap.text(), " TOTO\n");
    // The stored rows have nh = 4 complex values, not 6, so the transform along the second
    // dimension steps over 4 elements. It must be the only one applied.
    EXPECT_LT(max_error(complex_of(data, nh * rows), dft_along(x, {nh, rows}, 1, 1)), tolerance);
}

TEST(UnpackFft, FillsTheConjugateHalf) {
    // A real sequence of length 4: its half spectrum has 3 values; element 4 is the conjugate of element 2.
    table1<float> data(1, 8), full(1, 8), work(1, 1);
    const float x[4] = {1.5f, -2.0f, 0.25f, 3.0f};
    for (int q = 0; q < 4; ++q) {
        data(q + 1) = x[q];
        full(2 * q + 1) = x[q];
    }
    ASSERT_TRUE(fourt(data, dims({4}), 1, -1, 0, work, 0));
    // The marker value makes sure that the fourth element comes from unpack_fft and not from what
    // the transform left there.
    data(7) = data(8) = 99.0f;
    const table1<float> half = data;
    // The argument 3 is 4 / 2 + 1, the number of complex values held in data(1) to data(6).
    unpack_fft(data, 3);
    EXPECT_EQ(data(7), half(3));
    EXPECT_EQ(data(8), -half(4));
    for (int q = 1; q <= 6; ++q) EXPECT_EQ(data(q), half(q));

    ASSERT_TRUE(fourt(full, dims({4}), 1, -1, 1, work, 0));
    for (int q = 1; q <= 8; ++q) EXPECT_NEAR(data(q), full(q), 1e-6) << q;

    // Too short to have a conjugate half: nothing changes.
    table1<float> two(1, 4, 7.0f);
    unpack_fft(two, 2);
    for (int q = 1; q <= 4; ++q) EXPECT_EQ(two(q), 7.0f);
}
