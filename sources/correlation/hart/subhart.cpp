#include "subhart.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "console.hpp"
#include "xcorr_fft.hpp"

namespace qel1 {

namespace {

// Number of values lo, lo + step, ... not beyond hi, as the regular grid counts them.
int64_t range_count(int64_t lo, int64_t hi, int64_t step) {
    if (step <= 0 || hi < lo) return 0;
    return (hi - lo) / step + 1;
}

// h = root(product of the factor planes), entry by entry: each product formed in long double,
// factor by factor in the given order, and rounded once to float.
void product_plane(float* h, const std::vector<const float*>& factors, std::size_t size, float e) {
    for (std::size_t i = 0; i < size; ++i) {
        long double p = factors[0][i];
        for (std::size_t f = 1; f < factors.size(); ++f) p *= factors[f][i];
        h[i] = hart_root(static_cast<float>(p), e);
    }
}

}  // namespace

float hart_root(float p, float e) {
    if (p == 0.0f) return 0.0f;
    return std::copysign(::powf(std::fabs(p), e), p);
}

grid_shape hart_grid_shape(const qel1_state& s) {
    const modmek& m = s.mek;
    const modgrille& g = s.grid;
    const grid_shape list{g.mg, g.ng};
    if (g.new_default != 1 || g.cpt2 != 0) return list;
    const int64_t x0 = (int64_t{m.isrx} + 1) / 2, x1 = int64_t{m.nx} - (int64_t{m.isrx} - 1) / 2;
    const int64_t y0 = (int64_t{m.isry} + 1) / 2, y1 = int64_t{m.ny} - (int64_t{m.isry} - 1) / 2;
    const int64_t columns = range_count(x0, x1, m.dxshift);
    const int64_t rows = range_count(y0, y1, m.dyshift);
    if (columns * rows != int64_t{g.mg} * g.ng || columns * rows > g.grille.n1()) return list;
    // Every node where the grid puts it, so that the neighbour rule holds.
    for (int64_t j = 0; j < rows; ++j) {
        for (int64_t i = 0; i < columns; ++i) {
            const int32_t n = static_cast<int32_t>(1 + i + j * columns);
            if (g.grille(n, grille_col::x) != static_cast<float>(x0 + i * m.dxshift) ||
                g.grille(n, grille_col::y) != static_cast<float>(y0 + j * m.dyshift))
                return list;
        }
    }
    return {static_cast<int32_t>(columns), static_cast<int32_t>(rows)};
}

plane_table& hart_planes(qel1_state& s) { return s.corr.corrmod == 1 ? s.hart.fft_planes : s.corr.corr_tab; }

void subhart(qel1_state& s, const grid_shape& shape) {
    modcorr& corr = s.corr;
    s.mek.cptnul = 0;
    const int32_t nodes = corr.corr_tab.nodes();
    if (corr.corrmod == 1) {
        plane_table& f = s.hart.fft_planes;
        f.resize(nodes, corr.corr_tab.size_k(), corr.corr_tab.size_j(), 1.0f);
        if (corr.r.allocated())
            for (int32_t n = 1; n <= nodes; ++n) fft_rearranged_plane(corr, n, f.plane(n), f.size_k());
    }
    plane_table& c = hart_planes(s);
    plane_table& h = s.hart.corr_tab_hart;
    const int32_t kk = c.size_k(), jj = c.size_j();
    const std::size_t size = static_cast<std::size_t>(kk) * static_cast<std::size_t>(jj);
    h.resize(nodes, kk, jj, 0.0f);

    // 1. The copy; 2. null planes to 1.0 (the copy keeps them).
    for (int32_t n = 1; n <= nodes; ++n) {
        float* cn = c.plane(n);
        std::copy(cn, cn + size, h.plane(n));
        float sum = 0.0f;
        for (std::size_t i = 0; i < size; ++i) sum += std::fabs(cn[i]);
        if (sum <= 0.01f) {
            console::line() << " CORR NULLE in HART routine, set it to 1" << n;
            std::fill_n(cn, size, 1.0f);
        }
    }

    // 3. A list, or a grid without neighbours on both sides: nothing more.
    const int32_t mg = shape.mg, ng = shape.ng;
    if (int64_t{mg} * ng != nodes || ng <= 1 || mg <= 1) return;

    // 4. Products of the planes as step 2 left them.
    std::vector<const float*> factors;
    auto form = [&](int32_t n, std::initializer_list<int32_t> others) {
        factors.assign(1, c.plane(n));
        for (const int32_t o : others) factors.push_back(c.plane(o));
        product_plane(h.plane(n), factors, size, others.size() == 4 ? 0.2f : 0.25f);
    };
    for (int32_t row = 1; row <= ng; ++row) {
        for (int32_t col = 1; col <= mg; ++col) {
            const int32_t n = col + (row - 1) * mg;
            const bool inner_row = row > 1 && row < ng, inner_col = col > 1 && col < mg;
            if (inner_row && inner_col) {
                form(n, {n - 1, n + 1, n - mg, n + mg});
            } else if (inner_row && col == 1) {
                form(n, {n + mg, n - mg, n + 1});
            } else if (inner_row && col == mg) {
                form(n, {n + mg, n - mg, n - 1});
            } else if (inner_col && row == 1) {
                form(n, {n - 1, n + 1, n + mg});
            } else if (inner_col && row == ng) {
                form(n, {n - 1, n + 1, n - mg});
            }
            // Corners keep the copy.
        }
    }
}

}  // namespace qel1
