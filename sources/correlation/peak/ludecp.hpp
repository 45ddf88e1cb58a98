// Packed symmetric positive definite factorisation and solve of the peak fit.
#pragma once

#include <cstdint>

namespace qel1 {

// Packed storage of a symmetric n x n matrix: its lower triangle row by row, element (i, j), j <= i,
// 1-based, at position i(i-1)/2 + j (counted from 1); n(n+1)/2 values.

// Factorises a = L L^T into l (l may be a itself); the diagonal of l holds 1 / L(i,i).
// ier = 0, or 129 with the line "error in ludecp" when a is not positive definite (l is then
// incomplete and must not be used).
void ludecp(const double* a, double* l, int32_t n, int32_t& ier);

// Solves (L L^T) y = b with the factor from ludecp; y may be b itself.
void luelmp(const double* l, const double* b, int32_t n, double* y);

}  // namespace qel1
