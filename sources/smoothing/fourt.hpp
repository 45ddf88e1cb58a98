// Multidimensional Fourier transform with the FOURT calling conventions, computed with FFTW (single precision).
#pragma once

#include <cstdint>

#include "table.hpp"

namespace ospen {

// Transforms data in place along the dimensions nn(1..ndim), the first index fastest, unnormalised:
//   X(k) = sum over x of data(x) * exp(isign * 2 pi i * sum_d k_d x_d / nn(d)), isign = +1 or -1.
// iform > 0: data holds prod nn(d) complex values as (real, imaginary) pairs.
// iform = 0: real input; each row of nn(1) reals is padded to 2 * (nn(1)/2 + 1) reals and the
//            half-complex spectrum, nn(1)/2 + 1 complex values per row, overwrites it.
// iform < 0: the reverse, half-complex spectrum to padded real rows (the padding is left undefined).
// Checks before transforming, each printing its lines and returning false:
//   iform <= 0 with an odd nn(1): the "ERROR IN FOURT" lines, data untouched;
//   a length that is not a power of two with nwork < 2 * length: "TOTO"; the dimensions transformed
//   before it stay transformed (order 1..ndim; for iform < 0 the half-complex rows go last: 2..ndim, 1).
// work is not used: FFTW needs no scratch from the caller; nwork only enters the check above.
// Returns true when every dimension was transformed.
bool fourt(table1<float>& data, const table1<int32_t>& nn, int32_t ndim, int32_t isign, int32_t iform,
           table1<float>& work, int32_t nwork);

// data holds the half spectrum, n complex values as (real, imaginary) pairs, of a real sequence of
// length 2n - 2; sets complex element n + k to the conjugate of element n - k, k = 1 .. n - 2.
void unpack_fft(table1<float>& data, int32_t n);

}  // namespace ospen
