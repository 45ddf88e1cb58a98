// Record peakopt of the correlation program: the work record of the sub-pixel peak fit.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace qel1 {

// What a thin-plate smoothing spline through fixed points needs besides the values:
// the kernel matrix, the null space of the side conditions from the first three points and the
// factorised reduced matrix. It depends only on the points and the smoothing coefficient.
struct spline_system {
    int32_t n = 0;
    double ro = 0;
    std::vector<double> x, y;  // the points
    std::vector<double> e;     // strictly lower kernel triangle, (p, q), q < p, at (p-1)(p-2)/2 + q
    std::vector<double> lambda1, lambda2, lambda3;  // index k = 4..n (entries 1..3 unused)
    double o = 0;                                   // twice the signed area of the first three points
    std::vector<double> factor;  // packed factor of the reduced matrix, order n - 3
    int32_t ier = 0;             // ludecp's status: 0, or 129 when the matrix is not positive definite
};

struct peakopt {
    std::array<float, 25> xdata{};  // fit points, in the order exchg leaves them
    std::array<float, 25> ydata{};
    std::array<double, 25> s{};     // spline weights
    std::array<double, 3> t{};      // affine part: x coefficient, y coefficient, constant
    int32_t nxy = 0;

    // The 5 x 5 layout's system for the smoothing coefficient of the last call: kept between calls,
    // since it depends on nothing else.
    spline_system system;
    bool system_ready = false;
};

}  // namespace qel1
