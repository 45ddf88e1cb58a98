// Vector kernels of the direct correlation: the integer sums of products of a node's boxes and
// the finish of a row of plane entries, each in portable code and in SSE2, AVX2, AVX-512 and
// AVX-512 VNNI versions that give the same values.
#pragma once

#include <cstdint>

namespace qel1 {

// Kernel choice. All give the same planes; `fastest` is the form the SIMD layer takes
// (simd_active(): the widest this processor runs, AVX-512 VNNI, AVX-512, AVX2, SSE2 or portable
// code, unless a test forces one). Tests run each available one.
enum class xcorr_kernel { fastest, avx512_vnni, avx512, avx2, sse2, portable };
bool xcorr_kernel_available(xcorr_kernel k);

// Sums of products. For every placement k < nk, j < nj:
//   out[k + nk*j] += scale * sum over q < rows, i < wa of a[q*wa + i] * b[(j+q)*wb + k + i].
// wa is a multiple of 32, each row of b can be read up to index round_up(nk, 4) - 1 + wa, and the
// products of any `block` consecutive rows add up to at most 2^31 - 1 in magnitude.
using cross_kernel = void (*)(const int16_t* a, int wa, int rows, const int16_t* b, int wb, int nk, int nj,
                              int block, int64_t scale, int64_t* out);

// The same over the first `cols` values of each row of A only (a multiple of 16, at most wa): a
// band of columns of the interrogation box.
using part_kernel = void (*)(const int16_t* a, int wa, int cols, int rows, const int16_t* b, int wb, int nk, int nj,
                             int block, int64_t scale, int64_t* out);

// Sums of products of one column of A: for every placement k < nk, j < nj,
//   out[k + nk*j] += scale * sum over q < rows of a[q*wa] * b[(j+q)*wb + k],
// with the products of any `block` consecutive rows adding up to at most 2^31 - 1 in magnitude;
// each row of b can be read up to index round_up(nk, 4) - 1.
using column_kernel = void (*)(const int16_t* a, int wa, int rows, const int16_t* b, int wb, int nk, int nj,
                               int block, int64_t scale, int64_t* out);

// Sums of products of one row of A, `cols` values (each row's products adding up to at most
// 2^31 - 1 in magnitude): for every placement k < nk, j < nj,
//   out[k + nk*j] += scale * sum over i < cols of a[i] * b[j*wb + k + i],
// reading each row of b up to index nk + cols - 2.
using row_kernel = void (*)(const int16_t* a, int cols, const int16_t* b, int wb, int nk, int nj, int64_t scale,
                            int64_t* out);

// The finisher's doubles of one row from the exact sums of its placements: SB, npix SBB - SB^2 and
// npix SAB - SA SB, where every product is below 2^51 (npix^2 times the largest product is).
using row_preparer = void (*)(int nk, double dn, double sa, const int64_t* sb, const int64_t* sbb, const int64_t* sab,
                              double* row_sb, double* row_vb, double* row_cross);

// The preparer's npix SAB - SA SB alone, from sums SB of 32 bits (a window table's).
using cross_preparer = void (*)(int nk, double dn, double sa, const uint32_t* sb, const int64_t* sab,
                                double* row_cross);

// One row of plane entries from the exact sums of its placements, given as doubles: SB,
// npix SBB - SB^2 and npix SAB - SA SB. Returns how many placements have a spread near a float
// rounding boundary, and lists them (from 0) in redo: those are to be computed again in long double.
using row_finisher = int (*)(int nk, double dn, float sa_spread, double sa_error, const double* sb, const double* vb,
                             const double* cross, float* out, int* redo);

// The finisher in two parts, for rows of placements whose windows' spreads are kept: the part of
// each window alone (its mean's rounding error, its spread, and whether the spread lies near a
// float rounding boundary, near[k] = 1, to be computed again in long double), from SB and
// npix SBB - SB^2; then the plane entries from those and npix SAB - SA SB. The values are those of
// the row finisher.
using window_finisher = void (*)(int nk, double dn, const double* sb, const double* vb, double* error, float* spread,
                                 uint8_t* near);
using spread_finisher = void (*)(int nk, double dn, float sa_spread, double sa_error, const double* error,
                                 const float* spread, const double* cross, float* out);

// The integer kernels and the row finishers of a kernel choice.
struct plane_kernels {
    cross_kernel cross;
    part_kernel part;
    column_kernel column;
    row_kernel row;
    row_preparer prepare;
    row_finisher finish;
    window_finisher windows;
    spread_finisher spreads;
    cross_preparer crosses;
};

plane_kernels choose_kernels(xcorr_kernel k);

}  // namespace qel1
