// Correlation stage: the direct normalised cross-correlation plane of every node.
#pragma once

#include "qel1_state.hpp"

// For every node of s.grid.grille: the mean test of the interrogation box (status 3 when its mean
// is not above intensity_min) and the plane corr_tab(n, k, j) of normalised cross-correlations of
// the interrogation box in image A with every placement (k, j) inside the search box in image B.
// Fills s.corr.ncor and s.corr.corr_tab (1.0 for nodes not correlated) and column 3 of grille.
// Pixels beyond the image tables read as 0; a box or placement of equal grey levels gives 0.
// Only the direct method (corrmod 0) is available: any other corrmod, and the intensity-band mode,
// stop the run with a message.
void make_xcorrelation(qel1_state& s);

// Integer kernels of the sums of products (with the vector width of the plane entries that goes
// with them). All give the same planes; `fastest` is the widest this processor runs (AVX-512,
// AVX2, SSE2 or portable code). Tests run each available one.
enum class xcorr_kernel { fastest, avx2, sse2, portable };
bool xcorr_kernel_available(xcorr_kernel k);
void make_xcorrelation(qel1_state& s, xcorr_kernel k);
