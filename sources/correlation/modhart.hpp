// Record modhart of the correlation program: the product planes of the neighbour-product correction.
#pragma once

#include <cstdint>

#include "modcorr.hpp"

struct modhart {
    // Product plane of every node, the shape of the planes it was formed from (n, k, j).
    plane_table corr_tab_hart;
};

// A node's plane as the correction reads it and fixes it: entry (k, j), k = 1..size_k along x,
// j = 1..size_j along y, at c[(k-1) + ld*(j-1)].
struct node_plane {
    float* c = nullptr;
    int32_t ld = 0;
    int32_t size_k = 0, size_j = 0;  // allocated size of the planes
};

// The planes the correction and its peak search work on: the direct planes.
inline node_plane hart_plane(modcorr& corr, int32_t n) {
    plane_table& t = corr.corr_tab;
    return {t.plane(n), t.size_k(), t.size_k(), t.size_j()};
}
