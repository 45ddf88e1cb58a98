// Neighbour-product correction: each node's correlation plane multiplied by those of its grid
// neighbours, brought back to the scale of one plane by the matching root.
#pragma once

#include <cstdint>

#include "qel1_state.hpp"

namespace qel1 {

// The node list read as a grid of mg columns (along x) and ng rows (along y), node
// n = column + (row - 1) * mg.
struct grid_shape {
    int32_t mg = 0, ng = 0;
};

// The shape to hand the correction: the regular grid's columns and rows when the node list is that
// whole grid (new_default = 1, no node dropped or hard-masked, nodes in grid order); otherwise the
// list as it is (mg x ng of s.grid, one row after the node selection).
grid_shape hart_grid_shape(const qel1_state& s);

// The planes the correction and its peak search work on: the direct planes corr_tab, or with
// corrmod 1 the rearranged FFT planes s.hart.fft_planes (filled by subhart).
plane_table& hart_planes(qel1_state& s);

// With corrmod 1, first fills s.hart.fft_planes with the rearranged FFT planes. Then fills
// s.hart.corr_tab_hart with a copy of every node's plane (of hart_planes) and:
//  - a plane whose absolute values add up to 0.01 or less is set to 1.0 (line "CORR NULLE ...");
//    its product plane keeps the copy;
//  - on a grid of at least 2 x 2 nodes, the product plane of an interior node is the fifth root of
//    the product of its plane with those of its four neighbours, that of an edge node the fourth
//    root with its three neighbours (sign kept); the corners keep the copy.
// A shape whose node count is not that of the planes is taken as a list. Resets s.mek.cptnul.
void subhart(qel1_state& s, const grid_shape& shape);

// Root of one product, sign(p) * |p|^e in single precision; a zero product gives +0.
float hart_root(float p, float e);

}  // namespace qel1
