// Intensity-band correlation: the normalised cross-correlation over the interrogation-box pixels
// whose grey level lies in a band.
#pragma once

#include <cstdint>

namespace qel1 {

// Band plane of one node. a is the interrogation box, a(p, q) = a[(p-1) + ibx*(q-1)]; b the search
// region, b(p, q) = b[(p-1) + isx*(q-1)], grey levels 0..65535. The band mask is M(p, q) = 1 where
// level1 <= a(p, q) <= level2. For every placement (i, j), i = 1..isx-ibx+1, j = 1..isy-iby+1, of
// the box bs(p, q) = b(i + p - 1, j + q - 1), in single precision:
//   nb = number of band pixels, mA = float(sum of a over M) / nb,
//   sA = sqrtf(sum over M of (float(a) - mA)^2 / nb), the squares added in storage order,
//   mB, sB the same for bs, S = sum over M of a x bs (exact),
//   c(i, j) = (float(S) - mB (nb mA)) / (nb (sB sA)),
// stored at c[(i-1) + ldc*(j-1)]; 0 where nb, sA or sB is 0.
void xcorrmask(int32_t level1, int32_t level2, const int32_t* a, int32_t ibx, int32_t iby, const int32_t* b,
               int32_t isx, int32_t isy, float* c, int32_t ldc);

}  // namespace qel1
