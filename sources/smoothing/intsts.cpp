/*
 * Evaluates two splines that share the same points, u and v, together with their first derivatives
 * at one position. One loop computes each logarithm once for all six sums, and the linear parts
 * are added afterwards.
 */
#include "intsts.hpp"

#include <cmath>

void intsts(float x, float y, const table1<float>& xk, const table1<float>& yk, int32_t n,
            const table1<double>& wu, const table1<double>& wv, const double* linu, const double* linv, float& u,
            float& v, float& dudx, float& dudy, float& dvdx, float& dvdy) {
    u = v = dudx = dudy = dvdx = dvdy = 0.0f;
    for (int32_t k = 1; k <= n; ++k) {
        // Converted before subtracting, so the difference is not rounded to single precision.
        const double dx = static_cast<double>(x) - static_cast<double>(xk(k));
        const double dy = static_cast<double>(y) - static_cast<double>(yk(k));
        const double m = dx * dx + dy * dy;
        // log(0) would be minus infinity; a point at the position itself contributes nothing.
        if (m == 0.0) continue;
        const double lm = std::log(m);
        const double l1 = lm + 1.0;
        u += static_cast<float>(wu(k) * m * lm);
        v += static_cast<float>(wv(k) * m * lm);
        dudx += static_cast<float>(dx * l1 * wu(k));
        dudy += static_cast<float>(dy * l1 * wu(k));
        dvdx += static_cast<float>(dx * l1 * wv(k));
        dvdy += static_cast<float>(dy * l1 * wv(k));
    }
    const double xd = static_cast<double>(x);
    const double yd = static_cast<double>(y);
    u += static_cast<float>(linu[0] * xd + linu[1] * yd + linu[2]);
    v += static_cast<float>(linv[0] * xd + linv[1] * yd + linv[2]);
    // The doubling completes the derivative 2*dx*(log(m) + 1) and must come before the linear
    // coefficient is added, which is not doubled.
    dudx = 2.0f * dudx + static_cast<float>(linu[0]);
    dudy = 2.0f * dudy + static_cast<float>(linu[1]);
    dvdx = 2.0f * dvdx + static_cast<float>(linv[0]);
    dvdy = 2.0f * dvdy + static_cast<float>(linv[1]);
}
