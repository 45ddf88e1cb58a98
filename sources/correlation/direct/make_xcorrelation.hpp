// Correlation stage: the correlation planes of every node, direct, through FFTs or both.
#pragma once

#include <cstdint>
#include <functional>

#include "qel1_state.hpp"
#include "xcorr_kernels.hpp"

namespace qel1 {

// For every node of s.grid.grille whose status is not 0, by s.corr.corrmod:
// - direct method (corrmod not 1): the mean test of the interrogation box (status 3 and a line
//   when its mean is not above intensity_min; such a node gets no other plane) and the plane
//   corr_tab(n, k, j) of normalised cross-correlations of the interrogation box in image A with
//   every placement (k, j) inside the search box in image B; in the intensity-band mode also the
//   band plane corr_tab2(n, :, :) (xcorrmask.hpp);
// - FFT path (corrmod not 0): the plane r(n, :, :) (xcorr_fft.hpp), r allocated at the first node
//   that takes it;
// - corrmod 2: the lines "Xcorr " and "FFT " with the position of each plane's largest entry.
// Fills s.corr.ncor and s.corr.corr_tab (1.0 for nodes not correlated directly) and column 3 of
// grille. Pixels beyond the image tables read as 0; a box or placement of equal grey levels gives
// 0. The intensity-band mode with corrmod 1 stops before any work ("read_input").
void make_xcorrelation(qel1_state& s);

// The same with a chosen kernel of the direct correlation (xcorr_kernels.hpp).
void make_xcorrelation(qel1_state& s, xcorr_kernel k);

// Whether the stage hands each node's plane on as it is computed, given a plane_sink: for the
// direct method alone (corrmod 0) without the intensity band.
bool planes_handed_on(const qel1_state& s);

// The same, with each node's plane handed on as soon as it is computed where planes_handed_on(s):
// each_plane(n, plane, ld) is called for every node in order, with its plane in rows of ld entries
// (1.0 where not correlated), valid during the call, and corr_tab is left empty. Other methods, or
// an empty each_plane, keep the planes. Returns whether the planes were handed on.
using plane_sink = std::function<void(int32_t n, const float* plane, int ld)>;
bool make_xcorrelation(qel1_state& s, xcorr_kernel k, const plane_sink& each_plane);

}  // namespace qel1
