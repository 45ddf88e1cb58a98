// Packed factorisation with pivoting and rank test, and its (minimal-length) solve.
#include "dmsub.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "simd_forms.hpp"
#include "stage_run.hpp"

namespace {

using dense = std::vector<std::vector<double>>;

// The upper triangle is stored column by column from index 1: (1,1) is 1, (1,2) is 2, (2,2) is 3,
// and (2,3) is 3 * 2 / 2 + 2 = 5. With i > j the result lands on another element, so callers keep
// i <= j.
int pos(int i, int j) { return j * (j - 1) / 2 + i; }  // packed (i, j), i <= j

// Reads only the upper triangle of a, so a matrix that is not symmetric loses its lower half
// without notice. Order 3 gives 3 * 4 / 2 = 6 values.
table1<double> pack(const dense& a) {
    const int n = static_cast<int>(a.size());
    table1<double> t(1, n * (n + 1) / 2);
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= j; ++i) t(pos(i, j)) = a[i - 1][j - 1];
    return t;
}

// With b of n rows and r columns the product is n by n and has rank at most r, which is how the
// tests get matrices of a known rank. b needs at least one row, since the column count is read
// from b[0].
dense product_bbt(const dense& b) {  // B B'
    const std::size_t n = b.size(), r = b[0].size();
    dense a(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t l = 0; l < r; ++l) a[i][j] += b[i][l] * b[j][l];
    return a;
}

std::vector<double> times(const dense& a, const std::vector<double>& x) {
    std::vector<double> y(a.size(), 0.0);
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < x.size(); ++j) y[i] += a[i][j] * x[j];
    return y;
}

// Solves the small dense system g z = h by Gaussian elimination.
std::vector<double> gauss(dense g, std::vector<double> h) {
    const std::size_t n = h.size();
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t p = c;
        // Partial pivoting takes the largest entry at or below the diagonal as divisor. A column
        // with only zeros there is not caught and ends in a division by zero, so g has to be
        // nonsingular.
        for (std::size_t r = c + 1; r < n; ++r)
            if (std::fabs(g[r][c]) > std::fabs(g[p][c])) p = r;
        std::swap(g[c], g[p]);
        std::swap(h[c], h[p]);
        for (std::size_t r = c + 1; r < n; ++r) {
            const double f = g[r][c] / g[c][c];
            for (std::size_t q = c; q < n; ++q) g[r][q] -= f * g[c][q];
            h[r] -= f * h[c];
        }
    }
    std::vector<double> z(n);
    // Back substitution runs from the last row up. The test c-- > 0 compares before it decrements,
    // so the unsigned index visits n - 1 down to 0 and stops without wrapping inside the body.
    for (std::size_t c = n; c-- > 0;) {
        double s = h[c];
        for (std::size_t q = c + 1; q < n; ++q) s -= g[c][q] * z[q];
        z[c] = s / g[c][c];
    }
    return z;
}

// Minimal-length solution of (B B') x = b for b in the range of B: x = B (B'B)^-1 B' b ... via B'B z = B' b.
std::vector<double> min_length_reference(const dense& b, const std::vector<double>& rhs) {
    const std::size_t n = b.size(), r = b[0].size();
    dense g(r, std::vector<double>(r, 0.0));
    std::vector<double> h(r, 0.0);
    for (std::size_t p = 0; p < r; ++p) {
        for (std::size_t q = 0; q < r; ++q)
            for (std::size_t i = 0; i < n; ++i) g[p][q] += b[i][p] * b[i][q];
        for (std::size_t i = 0; i < n; ++i) h[p] += b[i][p] * rhs[i];
    }
    // (B B') x = rhs with x = B c: B'B B'B c = B' rhs.
    const std::vector<double> t = gauss(g, h);
    // The product B'B occurs twice in the equation for c, so it is solved for twice in a row.
    // gauss works on its own copy of g, which leaves g intact for this second call.
    const std::vector<double> c = gauss(g, t);
    std::vector<double> x(n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t p = 0; p < r; ++p) x[i] += b[i][p] * c[p];
    return x;
}

// Entries lie between -1 and 1. The same seed repeats the same matrix within one standard library,
// but the distribution's output may differ between libraries, so the tests compare against
// computed references and not stored numbers.
dense random_factor(std::size_t n, std::size_t r, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    dense b(n, std::vector<double>(r));
    for (auto& row : b)
        for (auto& v : row) v = u(gen);
    return b;
}

// What one factorisation leaves behind: a goes in as the packed matrix and is overwritten by the
// factor, trac and irank are needed again by solve, and out holds the console text of the run.
struct factored {
    table1<double> a;
    table1<double> trac;
    int32_t irank = 0;
    std::string out;
};

factored factor(const dense& m) {
    factored f;
    const int n = static_cast<int>(m.size());
    f.a = pack(m);
    // At least one element is allocated even for order 0.
    f.trac.resize(1, std::max(n, 1));
    f.out = run([&] { dmfss(f.a, n, 1.0E-5f, f.irank, f.trac); }).out;
    return f;
}

// The factorisation is taken as const, so one factored value can serve several right-hand sides. b
// is a copy: dmlss overwrites rhs with the solution, which is then moved back to 0-based storage.
// The tests pass inc as 0 when b lies in the range of the matrix and as 1 when it need not.
std::vector<double> solve(const factored& f, int n, std::vector<double> b, int32_t inc, int32_t& ier) {
    table1<double> rhs(1, n);
    for (int i = 1; i <= n; ++i) rhs(i) = b[static_cast<std::size_t>(i - 1)];
    dmlss(f.a, n, f.irank, f.trac, inc, rhs, ier);
    for (int i = 1; i <= n; ++i) b[static_cast<std::size_t>(i - 1)] = rhs(i);
    return b;
}

// The factorisation under each vector form.
class Dmfss : public simd_forms_test {};

}  // namespace

TEST_P(Dmfss, PositiveDefiniteOrderThreeIsPivotedCholesky) {
    const dense m = {{4.0, 2.0, 0.6}, {2.0, 5.0, 1.0}, {0.6, 1.0, 3.0}};
    factored f = factor(m);
    ASSERT_EQ(f.irank, 3);
    // Largest diagonal first: 1 and 2 are interchanged at the first step.
    EXPECT_EQ(f.trac(1), 2.0);
    // T'T equals the matrix with the interchanges of trac applied in step order.
    std::vector<int> perm = {0, 1, 2};
    // trac stores 1-based positions as doubles. Each swap acts on the result of the earlier ones,
    // so the order of steps matters: trac(1) = 2 first turns {0, 1, 2} into {1, 0, 2}.
    for (int i = 1; i <= 3; ++i)
        std::swap(perm[static_cast<std::size_t>(i - 1)], perm[static_cast<std::size_t>(f.trac(i)) - 1]);
    for (int i = 1; i <= 3; ++i)
        for (int j = i; j <= 3; ++j) {
            double s = 0.0;
            // T is upper triangular, so column i has nothing below row i and, with i <= j, the sum
            // can stop at i.
            for (int l = 1; l <= i; ++l) s += f.a(pos(l, i)) * f.a(pos(l, j));
            EXPECT_NEAR(s,
                        m[static_cast<std::size_t>(perm[static_cast<std::size_t>(i - 1)])]
                         [static_cast<std::size_t>(perm[static_cast<std::size_t>(j - 1)])],
                        1e-14)
                << i << "," << j;
        }
    // One line of three numbers, the second 0.
    std::istringstream line(f.out);
    // z starts at 1 so that empty output, which leaves it untouched, fails the comparison with 0
    // below.
    double t = 0, z = 1, h = 0;
    line >> t >> z >> h;
    EXPECT_EQ(z, 0.0);
    EXPECT_GT(t, 0.0);
    EXPECT_EQ(std::count(f.out.begin(), f.out.end(), '\n'), 1);

    // The starting value 5 differs from the expected code, so a 0 can only have been set by the
    // solve.
    int32_t ier = 5;
    const std::vector<double> x = solve(f, 3, {1.0, -2.0, 0.5}, 0, ier);
    EXPECT_EQ(ier, 0);
    // Multiplying by the original m, without the interchanges, also checks that the solve returns
    // x in the original order of unknowns.
    const std::vector<double> back = times(m, x);
    EXPECT_NEAR(back[0], 1.0, 1e-14);
    EXPECT_NEAR(back[1], -2.0, 1e-14);
    EXPECT_NEAR(back[2], 0.5, 1e-14);
}

// After the first interchange the diagonal reads 4, 1, 2. The second pivot goes by the ratio to
// the original diagonal, 1 / 1 against 2 / 2, and not by size; by size the 2 would have come first
// and trac(2) would be 3.
TEST_P(Dmfss, DiagonalPivotOrder) {
    const dense m = {{1.0, 0.0, 0.0}, {0.0, 4.0, 0.0}, {0.0, 0.0, 2.0}};
    factored f = factor(m);
    EXPECT_EQ(f.irank, 3);
    EXPECT_EQ(f.trac(1), 2.0);
    EXPECT_EQ(f.a(pos(1, 1)), 2.0);  // sqrt(4)
    // Then the remaining-to-original diagonal ratios tie at 1: the first column stays.
    EXPECT_EQ(f.trac(2), 2.0);
    EXPECT_EQ(f.a(pos(2, 2)), 1.0);
    EXPECT_EQ(f.trac(3), 3.0);
    EXPECT_EQ(f.a(pos(3, 3)), std::sqrt(2.0));
    // The line: the last test value (2), 0, and the ratio formed for column 3 in step 2 (2 / 2).
    EXPECT_EQ(f.out, "  2 0 1\n");
}

TEST_P(Dmfss, OnesMatrixHasRankOneAndMinimalLengthSolution) {
    const dense m(3, std::vector<double>(3, 1.0));
    factored f = factor(m);
    EXPECT_EQ(f.irank, 1);
    EXPECT_EQ(f.out, "");  // a resolved deficiency prints nothing
    int32_t ier = 5;
    // Every x whose elements add up to 3 solves this system, for instance (3, 0, 0) with length 3.
    // The shortest is (1, 1, 1), with length sqrt(3).
    const std::vector<double> x = solve(f, 3, {3.0, 3.0, 3.0}, 0, ier);
    EXPECT_EQ(ier, 0);
    for (double v : x) EXPECT_NEAR(v, 1.0, 1e-15);
}

TEST_P(Dmfss, RankDeficientSystemsGiveTheMinimalLengthSolution) {
    struct { std::size_t n, r; unsigned seed; } cases[] = {{6, 3, 1}, {9, 6, 2}, {12, 9, 3}, {5, 1, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        const dense b = random_factor(c.n, c.r, c.seed);
        const dense m = product_bbt(b);
        factored f = factor(m);
        EXPECT_EQ(f.irank, static_cast<int32_t>(c.r));
        EXPECT_EQ(f.out, "");
        std::vector<double> y(c.n);
        for (std::size_t i = 0; i < c.n; ++i) y[i] = std::sin(1.0 + static_cast<double>(i));
        // A right-hand side made as m * y is compatible by construction. y itself is not the
        // expected answer, because it may hold a null space part that m removes; hence the
        // comparison with min_length_reference.
        const std::vector<double> rhs = times(m, y);
        int32_t ier = 5;
        const std::vector<double> x = solve(f, static_cast<int>(c.n), rhs, 0, ier);
        EXPECT_EQ(ier, 0);
        const std::vector<double> ref = min_length_reference(b, rhs);
        for (std::size_t i = 0; i < c.n; ++i) EXPECT_NEAR(x[i], ref[i], 1e-9) << i;
    }
}

TEST_P(Dmfss, LeastSquaresOfAnIncompatibleSystem) {
    const std::size_t n = 7, r = 4;
    const dense b = random_factor(n, r, 11);
    const dense m = product_bbt(b);
    factored f = factor(m);
    ASSERT_EQ(f.irank, 4);
    std::vector<double> rhs(n);
    // Seven cosines do not in general lie in the four-dimensional range of B, so no exact solution
    // is expected and the solve is called with inc = 1.
    for (std::size_t i = 0; i < n; ++i) rhs[i] = std::cos(2.0 * static_cast<double>(i));
    // Least squares: the rhs projected onto the range of B, then the minimal-length solution.
    const std::vector<double> x_ref = [&] {
        dense g(r, std::vector<double>(r, 0.0));
        std::vector<double> h(r, 0.0);
        for (std::size_t p = 0; p < r; ++p) {
            for (std::size_t q = 0; q < r; ++q)
                for (std::size_t i = 0; i < n; ++i) g[p][q] += b[i][p] * b[i][q];
            for (std::size_t i = 0; i < n; ++i) h[p] += b[i][p] * rhs[i];
        }
        // Here c = (B'B)^-1 B' rhs gives the projection B c, the nearest vector to rhs in the
        // range of B. One solve is enough for this step; the second pair follows inside
        // min_length_reference.
        const std::vector<double> c = gauss(g, h);
        std::vector<double> proj(n, 0.0);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t p = 0; p < r; ++p) proj[i] += b[i][p] * c[p];
        return min_length_reference(b, proj);
    }();
    int32_t ier = 5;
    const std::vector<double> x = solve(f, static_cast<int>(n), rhs, 1, ier);
    EXPECT_EQ(ier, 0);
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(x[i], x_ref[i], 1e-9) << i;
}

// The diagonal 0, -1, 0 offers no pivot, so the rank is 0 and the packed matrix must come back
// unchanged. The later blocks cover order 0 in both routines and a transposition entry out of
// range, which has its own code: 1, not -1.
TEST_P(Dmfss, NoPositiveDiagonalAndBadArguments) {
    const dense m = {{0.0, 1.0, 2.0}, {1.0, -1.0, 3.0}, {2.0, 3.0, 0.0}};
    factored f = factor(m);
    EXPECT_EQ(f.irank, 0);
    const table1<double> before = pack(m);
    for (int k = 1; k <= 6; ++k) EXPECT_EQ(f.a(k), before(k));
    int32_t ier = 0;
    solve(f, 3, {1.0, 1.0, 1.0}, 0, ier);
    EXPECT_EQ(ier, -1);

    table1<double> a(1, 1), trac(1, 1);
    int32_t irank = 7;
    dmfss(a, 0, 1.0E-5f, irank, trac);
    EXPECT_EQ(irank, -1);
    table1<double> rhs(1, 1, 1.0);
    dmlss(a, 0, 1, trac, 0, rhs, ier);
    EXPECT_EQ(ier, -1);

    trac(1) = 0.0;  // a transposition entry below 1
    a(1) = 2.0;
    dmlss(a, 1, 1, trac, 0, rhs, ier);
    EXPECT_EQ(ier, 1);
}

// With one column there is no second step to form a ratio in, so the third printed number is 0.
// The factor is sqrt(9) = 3, while the line shows the test value 9.
TEST_P(Dmfss, OrderOneLineEndsWithZero) {
    table1<double> a(1, 1, 9.0), trac(1, 1);
    int32_t irank = 0;
    const run_result r = run([&] { dmfss(a, 1, 1.0E-5f, irank, trac); });
    EXPECT_EQ(irank, 1);
    EXPECT_EQ(a(1), 3.0);
    EXPECT_EQ(r.out, "  9 0 0\n");
}

TEST_P(Dmfss, SecondFailedPivotStops) {
    // A tolerance of 2 fails every pivot: the rank found is 0, then the block of I + X'X fails too.
    table1<double> a(1, 3), trac(1, 2);
    a(1) = 1.0;
    a(2) = 0.0;
    a(3) = 1.0;
    int32_t irank = 0;
    const run_result r = run([&] { dmfss(a, 2, 2.0f, irank, trac); });
    EXPECT_EQ(irank, -2);
    EXPECT_EQ(r.out, "  1 0 0\n");
}

// Under each form the factorisation and the solve give the portable form's bits: full rank and
// deficient orders, rows longer than the 1024 values summed at a time, and the console lines.
TEST_P(Dmfss, SameBitsAsThePortableForm) {
    struct {
        std::size_t n, r;
        unsigned seed;
    } cases[] = {{5, 5, 21}, {37, 37, 22}, {64, 20, 23}, {300, 300, 24}, {1030, 12, 25}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        dense m = product_bbt(random_factor(c.n, c.r, c.seed));
        // Adding 0.5 to the diagonal keeps the full-rank matrices well away from singular. The
        // deficient ones are left alone, since any such shift would raise their rank to n.
        for (std::size_t i = 0; i < c.n; ++i) m[i][i] += c.r == c.n ? 0.5 : 0.0;
        std::vector<double> rhs(c.n);
        for (std::size_t i = 0; i < c.n; ++i) rhs[i] = std::sin(0.3 * static_cast<double>(i));
        auto run_form = [&](factored& f, std::vector<double>& x, int32_t& ier) {
            f = factor(m);
            x = solve(f, static_cast<int>(c.n), rhs, 1, ier);
        };
        factored want, got;
        std::vector<double> want_x, got_x;
        int32_t want_ier = -9, got_ier = -9;
        {
            // The override is confined to this block, so the run after it uses the form the test
            // was instantiated with.
            simd_override portable(simd_form::portable);
            run_form(want, want_x, want_ier);
        }
        run_form(got, got_x, got_ier);
        EXPECT_EQ(got.irank, want.irank);
        EXPECT_EQ(got.out, want.out);
        EXPECT_EQ(got_ier, want_ier);
        // Mismatches are counted and reported once: order 1030 alone has 530965 packed values.
        // Comparing bit patterns is stricter than ==, because it tells 0.0 from -0.0 and does not
        // reject equal NaNs.
        int bad = 0;
        for (int k = 1; k <= static_cast<int>(c.n * (c.n + 1) / 2); ++k)
            bad += std::bit_cast<uint64_t>(got.a(k)) != std::bit_cast<uint64_t>(want.a(k));
        for (int k = 1; k <= static_cast<int>(c.n); ++k)
            bad += std::bit_cast<uint64_t>(got.trac(k)) != std::bit_cast<uint64_t>(want.trac(k));
        for (std::size_t i = 0; i < c.n; ++i)
            bad += std::bit_cast<uint64_t>(got_x[i]) != std::bit_cast<uint64_t>(want_x[i]);
        EXPECT_EQ(bad, 0) << "values differ";
    }
}

// TEST_P cases run only when their suite is instantiated with parameters, so the tests above
// depend on this line.
PIV_SIMD_FORMS(Dmfss);
