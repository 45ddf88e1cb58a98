// Sub-pixel peak fit: a thin-plate smoothing spline through the 5 x 5 plane values around the
// integer maximum, and the search of its maximum on grids refined down to 1/512.
#pragma once

#include <cstdint>

#include "peakopt.hpp"
#include "spline_terms.hpp"  // sp2, its batched forms

namespace qel1 {

// Locates the peak of the plane c(i, j), i = 1..nx along x, j = 1..ny along y, stored at
// c[(i-1) + (j-1)*ldc]. Returns ur, vr in plane index units and corrval, the spline's value there;
// ierr = 0 when 1 <= ur <= nx and 1 <= vr <= ny, otherwise 1 (with the line "instable found at" ur vr).
// A plane without an element >= 0 also gives ierr = 1, with ur = vr = corrval = 0; so does a
// smoothing coefficient for which the fit's system cannot be factorised ("error in ludecp").
// fit holds the last fit; its factorised system is kept for the next call with the same roi.
void sfit1_imsl(peakopt& fit, int32_t nx, int32_t ny, const float* c, int32_t ldc, float& ur, float& vr,
                float& corrval, float roi, int32_t& ierr);

// System of the spline through the n >= 4 points (x, y), smoothing coefficient ro; the first three
// points must not lie on one line. sys.ier is ludecp's status.
void sp1_system(const float* x, const float* y, int32_t n, double ro, spline_system& sys);

// Weights s(1..n) and affine part t(1..3) of the spline through the values z (sys.ier must be 0).
void sp1_weights(const spline_system& sys, const float* z, double* s, double* t);

// The spline through the values z at the points (x, y): both steps above; ier is ludecp's status
// (s and t are left unset when it is not 0).
void sp1(const float* z, const float* x, const float* y, int32_t n, double ro, double* s, double* t, int32_t& ier);

// For i = 1..k in order, swaps a(loc1(i)) with a(loc2(i)), then the same in b and in c (1-based).
void exchg(float* a, float* b, float* c, const int32_t* loc1, const int32_t* loc2, int32_t k);

}  // namespace qel1
