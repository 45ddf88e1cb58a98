// Correlation stage: the direct normalised cross-correlation plane of every node.
#pragma once

#include "qel1_state.hpp"
#include "xcorr_kernels.hpp"

// For every node of s.grid.grille: the mean test of the interrogation box (status 3 when its mean
// is not above intensity_min) and the plane corr_tab(n, k, j) of normalised cross-correlations of
// the interrogation box in image A with every placement (k, j) inside the search box in image B.
// Fills s.corr.ncor and s.corr.corr_tab (1.0 for nodes not correlated) and column 3 of grille.
// Pixels beyond the image tables read as 0; a box or placement of equal grey levels gives 0.
// Only the direct method (corrmod 0) is available: any other corrmod, and the intensity-band mode,
// stop the run with a message.
void make_xcorrelation(qel1_state& s);

// The same with a chosen kernel of the direct correlation (xcorr_kernels.hpp).
void make_xcorrelation(qel1_state& s, xcorr_kernel k);
