// Record modhart of the correlation program: the product planes of the neighbour-product correction.
#pragma once

#include "modcorr.hpp"

namespace qel1 {

struct modhart {
    // Product plane of every node, the shape of the planes it was formed from (n, k, j).
    plane_table corr_tab_hart{"corr_tab_hart"};
    // With corrmod 1: every node's FFT plane rearranged around zero shift, the planes the
    // correction works on in place of the direct planes.
    plane_table fft_planes{"fft_planes"};
};

}  // namespace qel1
