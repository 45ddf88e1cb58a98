#include "subhart.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "console.hpp"
#include "stop.hpp"

namespace {

// Number of values lo, lo + step, ... not beyond hi, as the regular grid counts them.
int64_t range_count(int64_t lo, int64_t hi, int64_t step) {
    if (step <= 0 || hi < lo) return 0;
    return (hi - lo) / step + 1;
}

// h = root(product of the factor planes), entry by entry over the kk x jj plane: each product formed
// in long double, factor by factor in the given order, and rounded once to float.
void product_plane(float* h, const std::vector<node_plane>& factors, int32_t kk, int32_t jj, float e) {
    for (int32_t j = 0; j < jj; ++j) {
        for (int32_t k = 0; k < kk; ++k) {
            long double p = factors[0].c[k + static_cast<std::ptrdiff_t>(factors[0].ld) * j];
            for (std::size_t f = 1; f < factors.size(); ++f)
                p *= factors[f].c[k + static_cast<std::ptrdiff_t>(factors[f].ld) * j];
            h[k + static_cast<std::ptrdiff_t>(kk) * j] = hart_root(static_cast<float>(p), e);
        }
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

void subhart(qel1_state& s, const grid_shape& shape) {
    modcorr& corr = s.corr;
    if (corr.corrmod == 1) {
        console::line() << "The neighbour-product correction on FFT planes (corrmod 1) is not available yet";
        throw stop{"subhart"};
    }
    s.mek.cptnul = 0;
    const int32_t nodes = corr.corr_tab.nodes();
    plane_table& h = s.hart.corr_tab_hart;
    if (nodes <= 0) {
        h.resize(0, 0, 0, 0.0f);
        return;
    }
    const node_plane first = hart_plane(corr, 1);
    const int32_t kk = first.size_k, jj = first.size_j;
    h.resize(nodes, kk, jj, 0.0f);

    // 1. The copy; 2. null planes to 1.0 (the copy keeps them).
    for (int32_t n = 1; n <= nodes; ++n) {
        const node_plane c = hart_plane(corr, n);
        float* hn = h.plane(n);
        float sum = 0.0f;
        for (int32_t j = 0; j < jj; ++j) {
            const float* col = c.c + static_cast<std::ptrdiff_t>(c.ld) * j;
            std::copy(col, col + kk, hn + static_cast<std::ptrdiff_t>(kk) * j);
            for (int32_t k = 0; k < kk; ++k) sum += std::fabs(col[k]);
        }
        if (sum <= 0.01f) {
            console::line() << " CORR NULLE in HART routine, set it to 1" << n;
            for (int32_t j = 0; j < jj; ++j) std::fill_n(c.c + static_cast<std::ptrdiff_t>(c.ld) * j, kk, 1.0f);
        }
    }

    // 3. A list, or a grid without neighbours on both sides: nothing more.
    const int32_t mg = shape.mg, ng = shape.ng;
    if (int64_t{mg} * ng != nodes || ng <= 1 || mg <= 1) return;

    // 4. Products of the planes as step 2 left them.
    std::vector<node_plane> factors;
    auto form = [&](int32_t n, std::initializer_list<int32_t> others) {
        factors.assign(1, hart_plane(corr, n));
        for (const int32_t o : others) factors.push_back(hart_plane(corr, o));
        product_plane(h.plane(n), factors, kk, jj, others.size() == 4 ? 0.2f : 0.25f);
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
