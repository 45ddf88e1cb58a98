// Thin-plate smoothing spline of every patch: s = sum w_j phi(|p - p_j|^2) + ax x + ay y + a0,
// phi(m) = m ln m, weights orthogonal to the linear polynomials, f_j = s(p_j) + ro w_j.
#pragma once

#include <array>
#include <cstdint>

#include "table.hpp"

// Work storage of the fit, sized once for maxp points per patch and reused for every patch.
struct spline_work {
    explicit spline_work(int32_t maxp);
    int32_t maxp;
    table1<float> x, y, f;  // gathered points and values of one patch (maxp)
    table1<double> w;       // their weights (maxp)
    table1<double> kernel;  // K, packed strict upper triangle (maxp(maxp+1)/2)
    table1<double> system;  // M, packed upper triangle with diagonal (maxp(maxp+1)/2)
    table1<double> trac, a, b, c, one, d, e;  // work vectors (maxp)
};

// Fits every patch k = i + nx*(j-1) (j outer, i inner) to f (up or vp, np values): weights to
// patch_weights(patch_start(k)+c), (ax, ay, a0) to patch_linear(3k-2 .. 3k). ro: the pass's coefficient.
// Stops " ERROR --- Too many points ---" for a patch of more than maxp points. A degenerate patch
// (all points at one x, or collinear) gets weights 0 and lin = (0, 0, mean of f), with the line
// " degenerate patch" k.
void calsp(int32_t np, const table1<float>& xp, const table1<float>& yp, const table1<float>& f,
           table1<double>& patch_weights, table1<double>& patch_linear, const table1<int32_t>& patch_start,
           const table1<int32_t>& indx, int32_t nx, int32_t ny, double ro, spline_work& work, int32_t maxp);

// Fits one patch of n points x, y, f (1-based); w(1..n) the weights, lin = (ax, ay, a0).
// M (packed with diagonal), K (packed strict upper) and the work vectors hold at least n entries' worth.
// Returns false for a degenerate patch (u = 0 or w2 <= 1e-10 u): w = 0, lin = (0, 0, mean of f).
bool smetq(int32_t n, double ro, const table1<float>& x, const table1<float>& y, const table1<float>& f,
           table1<double>& w, std::array<double, 3>& lin, table1<double>& M, table1<double>& K, table1<double>& trac,
           table1<double>& a, table1<double>& b, table1<double>& c, table1<double>& one, table1<double>& d,
           table1<double>& e);

// r = (K + ro I) v, K packed as its strict upper triangle.
void promat(int32_t n, double ro, const table1<double>& K, const table1<double>& v, table1<double>& r);

// v = v - (one.v)/n - (d.v) d - (e.v) e.
void projec(int32_t n, const table1<double>& one, const table1<double>& d, const table1<double>& e,
            table1<double>& v);

// Sum of a(i) b(i), i = 1..n (0 for n <= 0); dprovec with a single precision.
double provec(int32_t n, const table1<double>& a, const table1<double>& b);
double dprovec(int32_t n, const table1<float>& a, const table1<double>& b);
