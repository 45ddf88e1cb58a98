// The U and V thin-plate splines of one point set, with their derivatives, at one point.
#pragma once

#include <cstdint>

#include "table.hpp"

// xk, yk: the n spline points; wu, wv: their weights in the U and V splines (1-based tables);
// linu, linv: three values each, (ax, ay, a0), the layout of patch_linear.
// Points at distance exactly 0 are skipped; the sums are single precision, term by term.
void intsts(float x, float y, const table1<float>& xk, const table1<float>& yk, int32_t n,
            const table1<double>& wu, const table1<double>& wv, const double* linu, const double* linv, float& u,
            float& v, float& dudx, float& dudy, float& dvdx, float& dvdy);
