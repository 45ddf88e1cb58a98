// The batched forms of the peak search's evaluation against the plain ones: spline_terms against
// the plain term on every float the search can give it, and sp2_points against sp2, bit for bit,
// under each vector form.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fit_layout.hpp"
#include "sfit1_imsl.hpp"
#include "simd_forms.hpp"

using namespace qel1;

namespace {

uint32_t bits(float x) { return std::bit_cast<uint32_t>(x); }

// The plain form of a term of sp2's sum.
float plain_term(float r2, double s) {
    if (r2 == 0.0f) return -0.0f;
    const double d = static_cast<double>(r2);
    return static_cast<float>((s * d) * std::log(d));
}

// Compares spline_terms with the plain form on (r2, s), under each of `forms` (the active form when
// none is given); returns the number of differences, reporting a few.
int compare_terms(const std::vector<float>& r2, const std::vector<double>& s, std::vector<simd_form> forms = {}) {
    if (forms.empty()) forms.push_back(simd_active());
    std::vector<float> want(r2.size()), got(r2.size());
    for (std::size_t i = 0; i < r2.size(); ++i) want[i] = plain_term(r2[i], s[i]);
    int bad = 0;
    for (const simd_form f : forms) {
        simd_override guard(f);
        spline_terms(r2.data(), s.data(), static_cast<int32_t>(r2.size()), got.data());
        for (std::size_t i = 0; i < r2.size(); ++i) {
            if (bits(got[i]) != bits(want[i]) && !(std::isnan(got[i]) && std::isnan(want[i])) && ++bad <= 5) {
                ADD_FAILURE() << std::hexfloat << simd_name(f) << ": term(" << r2[i] << ", " << s[i] << "): " << got[i]
                              << " instead of " << want[i];
            }
        }
    }
    return bad;
}

// A weight for r2 that puts (s d) log d within a few units of the middle between two floats,
// `offset` units of the weight's last place from there.
double near_middle(float r2, double target, int offset) {
    const float f = static_cast<float>(target);
    const double middle = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, 2.0f * f))) / 2.0;
    const double d = static_cast<double>(r2);
    const double s = middle / (d * std::log(d));
    return s + offset * std::ldexp(1.0, std::ilogb(s) - 52);
}

class TermBinade : public testing::TestWithParam<int> {};

class SplineTerms : public simd_forms_test {};
class Sp2Points : public simd_forms_test {};

}  // namespace

// Every float of [2^e, 2^(e+1)) (the search's r^2 lie in [2^-18, 64)), with weights of every size
// and sign, and weights that put the term next to the middle between two floats, on either side of
// the window within which std::log is taken; under each vector form.
TEST_P(TermBinade, EveryFloatAsStdLog) {
    const int e = GetParam();
    const std::vector<simd_form> forms = simd_test_forms();
    const uint32_t first = bits(std::ldexp(1.0f, e)), last = bits(std::ldexp(1.0f, e + 1));
    std::mt19937_64 gen(static_cast<uint64_t>(e + 100));
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<float> r2;
    std::vector<double> s;
    int bad = 0;
    constexpr uint32_t chunk = 1u << 16;
    for (uint32_t b = first; b < last; b += chunk) {
        r2.clear();
        s.clear();
        for (uint32_t i = b; i < last && i < b + chunk; ++i) {
            r2.push_back(std::bit_cast<float>(i));
            s.push_back(std::pow(10.0, static_cast<int>(gen() % 13) - 6) * unit(gen));
        }
        bad += compare_terms(r2, s, forms);
        // Next to the middle: every 64th float, from well inside the window to well outside it.
        r2.clear();
        s.clear();
        for (uint32_t i = b; i < last && i < b + chunk; i += 64) {
            const float v = std::bit_cast<float>(i);
            if (v == 1.0f) continue;
            const double target = std::pow(10.0, static_cast<int>(gen() % 9) - 4) * unit(gen);
            for (const int offset : {0, 1, -1, 5, -37, 4000, -9000, 30000, -40000, 70000}) {
                r2.push_back(v);
                s.push_back(near_middle(v, target, offset));
            }
        }
        bad += compare_terms(r2, s, forms);
    }
    EXPECT_EQ(bad, 0) << "of " << (last - first) << " floats";
}

INSTANTIATE_TEST_SUITE_P(SearchRange, TermBinade, testing::Range(-18, 6), [](const testing::TestParamInfo<int>& info) {
    return (info.param < 0 ? "exponent_m" : "exponent_") + std::to_string(info.param < 0 ? -info.param : info.param);
});

// Arguments outside that range, special values, weights of extreme sizes, signed zeros, and
// counts that are not multiples of eight.
TEST_P(SplineTerms, OtherArgumentsAsStdLog) {
    const float inf = std::numeric_limits<float>::infinity();
    const double dinf = std::numeric_limits<double>::infinity();
    const std::vector<float> special = {0.0f, -0.0f, 1.0f, -1.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN(),
                                        std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(),
                                        std::numeric_limits<float>::max(), std::ldexp(1.0f, -18),
                                        std::nextafter(std::ldexp(1.0f, -18), 0.0f), 64.0f, std::nextafter(64.0f, 0.0f),
                                        0.75f, 1.5f, std::nextafter(1.0f, 0.0f), std::nextafter(1.0f, 2.0f)};
    const std::vector<double> weights = {1.0, -1.0, 0.0, -0.0, 1e-300, -1e300, 1e-40, 1e40, 0x1p-60, 0x1p60,
                                         dinf, -dinf, std::numeric_limits<double>::quiet_NaN(),
                                         std::numeric_limits<double>::denorm_min(), 0.37, -2.5e-7};
    std::vector<float> r2;
    std::vector<double> s;
    for (const float v : special)
        for (const double w : weights) {
            r2.push_back(v);
            s.push_back(w);
        }
    std::mt19937 gen(5);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(weights.size()) - 1);
    for (int i = 0; i < 200000; ++i) {  // any bits
        r2.push_back(std::bit_cast<float>(static_cast<uint32_t>(gen())));
        const double any = std::bit_cast<double>((uint64_t{gen()} << 32) | gen());
        s.push_back(i % 2 ? weights[static_cast<std::size_t>(pick(gen))] : any);
    }
    EXPECT_EQ(compare_terms(r2, s), 0);
    for (std::size_t count = 0; count <= 17; ++count) {
        const std::vector<float> part(r2.begin() + 10, r2.begin() + 10 + static_cast<std::ptrdiff_t>(count));
        const std::vector<double> weight(s.begin() + 10, s.begin() + 10 + static_cast<std::ptrdiff_t>(count));
        EXPECT_EQ(compare_terms(part, weight), 0) << count << " values";
    }
}

// sp2_points gives sp2's value at every point: random weights of every size, points of the
// search's 1/512 grid, points on the fit points (r^2 = 0), arbitrary floats, zero weights
// (signed zero sums), and any number of points at once, of one row or of several.
TEST_P(Sp2Points, SameValuesAsSp2) {
    float xd[25], yd[25];
    fit_layout(xd, yd);
    std::mt19937_64 gen(9);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    int compared = 0, bad = 0;
    for (int rep = 0; rep < 3000; ++rep) {
        double s[25], t[3];
        const int weights = rep % 5;
        // Now and then weights beyond 2^60 or below 2^-60, whose terms are checked lane by lane.
        const int size = static_cast<int>(gen() % 11);
        const double scale = size == 9 ? 1e-25 : size == 10 ? 1e25 : std::pow(10.0, size - 4);
        for (double& w : s) w = weights == 0 ? 0.0 : weights == 1 ? -0.0 : scale * unit(gen);
        for (double& w : t) w = weights < 2 ? (weights == 0 ? 0.0 : -0.0) : scale * unit(gen);
        const int k = 1 + static_cast<int>(gen() % 13);
        const int grid = static_cast<int>(gen() % 5);
        std::vector<float> x(static_cast<std::size_t>(k)), y(x.size());
        auto on_grid = [&](double lo, double hi) {
            return static_cast<float>(std::round((lo + (hi - lo) * (0.5 + 0.5 * unit(gen))) * 512.0) / 512.0);
        };
        // One row of points, or points of as many rows.
        const bool row = rep % 3 != 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            float& xi = x[i];
            float& yi = y[i];
            if (grid == 0) {  // the search: y within a pixel of 3, x further
                yi = on_grid(2.0, 4.0);
                xi = on_grid(-2.0, 8.0);
            } else if (grid == 1) {  // on the fit points
                yi = static_cast<float>(1 + gen() % 5);
                xi = static_cast<float>(1 + gen() % 5);
            } else if (grid == 2) {  // anywhere
                yi = static_cast<float>(20.0 * unit(gen));
                xi = static_cast<float>(20.0 * unit(gen));
            } else if (grid == 3) {  // the coarse levels' 1/64 grid
                yi = static_cast<float>(std::round((3.0 + unit(gen)) * 64.0) / 64.0);
                xi = static_cast<float>(std::round((3.0 + 5.0 * unit(gen)) * 64.0) / 64.0);
            } else {  // very near the fit points
                yi = std::nextafter(3.0f, static_cast<float>(gen() % 2 ? 9 : -9));
                xi = std::nextafter(static_cast<float>(1 + gen() % 5), 0.0f);
            }
            if (row) yi = y[0];
        }
        std::vector<float> got(static_cast<std::size_t>(k));
        // The table of the coarse levels is only a shortcut: any point may be given with it.
        sp2_points(x.data(), y.data(), k, xd, yd, 25, s, t, got.data(), rep % 2 == 0);
        for (int i = 0; i < k; ++i) {
            const std::size_t p = static_cast<std::size_t>(i);
            const float want = sp2(x[p], y[p], xd, yd, 25, s, t);
            ++compared;
            if (bits(got[p]) != bits(want) && ++bad <= 5) {
                std::ostringstream o;
                o.precision(9);
                o << "sp2(" << x[p] << ", " << y[p] << ") = " << want << ", batch " << got[p];
                ADD_FAILURE() << o.str();
            }
        }
    }
    EXPECT_EQ(bad, 0) << "of " << compared << " values";
}

// Fewer fit points than the peak fit's 25 follow the same rule.
TEST_P(Sp2Points, OtherNumbersOfPoints) {
    std::mt19937_64 gen(3);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (const int n : {1, 4, 9, 24, 26, 40}) {
        std::vector<float> xd(static_cast<std::size_t>(n)), yd(static_cast<std::size_t>(n));
        std::vector<double> s(static_cast<std::size_t>(n));
        for (int m = 0; m < n; ++m) {
            xd[static_cast<std::size_t>(m)] = static_cast<float>(1 + m % 7);
            yd[static_cast<std::size_t>(m)] = static_cast<float>(1 + m / 7);
            s[static_cast<std::size_t>(m)] = unit(gen);
        }
        const double t[3] = {unit(gen), unit(gen), unit(gen)};
        const float x[6] = {1.0f, 2.5f, 3.125f, 7.0f, -0.5f, 4.001953125f};
        const float y[6] = {2.0f, 2.0f, 2.0f, 2.0f, 3.5f, -1.25f};
        float got[6];
        sp2_points(x, y, 6, xd.data(), yd.data(), n, s.data(), t, got);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(bits(got[i]), bits(sp2(x[i], y[i], xd.data(), yd.data(), n, s.data(), t)))
                << n << " points, x " << x[i];
    }
}

PIV_SIMD_FORMS(SplineTerms);
PIV_SIMD_FORMS(Sp2Points);
