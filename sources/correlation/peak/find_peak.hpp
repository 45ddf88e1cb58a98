// Peak search: each node's correlation plane to a sub-pixel displacement.
#pragma once

#include "qel1_state.hpp"

namespace qel1 {

// For every node whose status code is not 0, not in [3, 4) and not 4: fits the peak of its plane
// with sfit1_imsl and sets the status (1 valid, 3.3 fit unstable, -2 peak within 2 cells of the
// plane edge). The plane is the band plane corr_tab2 in the intensity-band mode, otherwise the
// FFT plane rearranged around zero shift (fft_rearranged_plane) for corrmod 1 and the direct plane
// for every other corrmod. Except for 3.3 nodes, columns 4 and 5 of grille receive minus the
// displacement of image B against image A (global shift included) and column 6 the peak value;
// in the band mode columns 8, 9, 10 receive the same three values. Fills s.res.
void find_peak(qel1_state& s);

// The same in steps, for planes handed on one at a time: begin_peaks sizes s.res for the nodes;
// fit_peak fits node n (if its status is to be fitted) from its plane in rows of ldw entries.
void begin_peaks(qel1_state& s);
void fit_peak(qel1_state& s, int32_t n, const float* plane, int ldw);

}  // namespace qel1
