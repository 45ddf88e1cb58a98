// Small correlation states for the tests of the correlation stage: images with a zero margin and
// a node table with the given boxes.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "qel1_state.hpp"
#include "xcorr_kernels.hpp"

using namespace qel1;

namespace xcorr_fixture {

struct node_spec {
    float x, y;
    float shift_x = 0, shift_y = 0;  // columns 4 and 5
    float status = -1.0f;
};

inline std::unique_ptr<qel1_state> make_state(int nx, int ny) {
    auto s = std::make_unique<qel1_state>();
    s->mek.nx = nx;
    s->mek.ny = ny;
    s->img.imagea.resize(-99, nx + 100, -99, ny + 100, 0);
    s->img.imageb.resize(-99, nx + 100, -99, ny + 100, 0);
    return s;
}

// columns: 7, or 10 for the intensity-band mode.
inline void set_nodes(qel1_state& s, const std::vector<node_spec>& nodes, int ibx, int iby, int isx, int isy,
                      int columns = 7) {
    const int n = static_cast<int>(nodes.size());
    s.grid.grille.resize(1, n, 1, columns, 0.0f);
    s.grid.ib.resize(1, n, 1, 2, 0);
    s.grid.is.resize(1, n, 1, 2, 0);
    for (int i = 1; i <= n; ++i) {
        const node_spec& d = nodes[static_cast<std::size_t>(i - 1)];
        s.grid.grille(i, 1) = d.x;
        s.grid.grille(i, 2) = d.y;
        s.grid.grille(i, 3) = d.status;
        s.grid.grille(i, 4) = d.shift_x;
        s.grid.grille(i, 5) = d.shift_y;
        s.grid.ib(i, 1) = ibx;
        s.grid.ib(i, 2) = iby;
        s.grid.is(i, 1) = isx;
        s.grid.is(i, 2) = isy;
    }
    s.grid.mg = n;
    s.grid.ng = 1;
}

inline void fill_random(table2<int32_t>& t, int nx, int ny, int32_t top, uint32_t seed, int32_t bottom = 0) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int32_t> d(bottom, top);
    for (int y = 1; y <= ny; ++y)
        for (int x = 1; x <= nx; ++x) t(x, y) = d(gen);
}

// Every kernel choice this processor runs.
inline std::vector<xcorr_kernel> available_kernels() {
    std::vector<xcorr_kernel> kinds;
    for (xcorr_kernel k : {xcorr_kernel::fastest, xcorr_kernel::avx512_vnni, xcorr_kernel::avx512, xcorr_kernel::avx2,
                           xcorr_kernel::sse2, xcorr_kernel::portable})
        if (xcorr_kernel_available(k)) kinds.push_back(k);
    return kinds;
}

inline int32_t pixel(const table2<int32_t>& t, long x, long y) {
    if (x < t.lo1() || x > t.hi1() || y < t.lo2() || y > t.hi2()) return 0;
    return t(static_cast<int>(x), static_cast<int>(y));
}

// Image B = image A moved by (dx, dy): B(x, y) = A(x - dx, y - dy).
inline void move_into_b(qel1_state& s, int nx, int ny, int dx, int dy) {
    for (int y = 1; y <= ny; ++y)
        for (int x = 1; x <= nx; ++x) s.img.imageb(x, y) = pixel(s.img.imagea, x - dx, y - dy);
}

}  // namespace xcorr_fixture
