#include "defaultmesh.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "console.hpp"
#include "stop.hpp"
#include "table.hpp"
#include "user_grid.hpp"

namespace qel1 {

namespace {

// Number of values lo, lo + step, ... not beyond hi; none for a negative step or an empty range.
int64_t range_count(int64_t lo, int64_t hi, int64_t step) {
    if (step <= 0 || hi < lo) return 0;
    return (hi - lo) / step + 1;
}

// A count beyond an int32_t is a grid no table can hold.
int32_t checked_node_count(int64_t n, const char* what) {
    if (n > std::numeric_limits<int32_t>::max())
        throw io_failure(std::string("allocate the node table: too many ") + what + " (" + std::to_string(n) + ")");
    return static_cast<int32_t>(n);
}

// cx columns of cy nodes, counted without overflow (each count is below 2^33).
int32_t checked_node_count(int64_t cx, int64_t cy, const char* what) {
    int64_t n = 0;
    if (__builtin_mul_overflow(cx, cy, &n) || n > std::numeric_limits<int32_t>::max())
        throw io_failure(std::string("allocate the node table: too many ") + what + " (" + std::to_string(cx) +
                         " x " + std::to_string(cy) + ")");
    return static_cast<int32_t>(n);
}

void regular_grid(qel1_state& s, mesh_sizes sizes) {
    const modmek& m = s.mek;
    modgrille& g = s.grid;
    if (m.dxshift == 0 || m.dyshift == 0) {
        console::line() << "Grid spacing must not be 0";
        throw stop{};
    }
    if (sizes == mesh_sizes::confirmed) {
        const int64_t x0 = (int64_t{m.isrx} + 1) / 2, x1 = int64_t{m.nx} - (int64_t{m.isrx} - 1) / 2;
        const int64_t y0 = (int64_t{m.isry} + 1) / 2, y1 = int64_t{m.ny} - (int64_t{m.isry} - 1) / 2;
        const int64_t cx = range_count(x0, x1, m.dxshift);
        const int64_t cy = range_count(y0, y1, m.dyshift);
        const int32_t n = checked_node_count(cx, cy, "grid nodes");
        g.grille.resize(1, n, 1, 7, 0.0f);
        g.mg = n;
        g.ng = 1;
        int32_t k = 0;
        for (int64_t j = 0; j < cy; ++j) {
            const int64_t y = y0 + j * m.dyshift;
            for (int64_t i = 0; i < cx; ++i) {
                ++k;
                g.grille(k, 1) = static_cast<float>(x0 + i * m.dxshift);
                g.grille(k, 2) = static_cast<float>(y);
            }
        }
    }
    console::line() << "default grid generated ";
}

// The file is read whole either way; only a call with confirmed sizes keeps its nodes.
void user_grid(qel1_state& s, mesh_sizes sizes) {
    modgrille& g = s.grid;
    const std::string name = s.mek.fgrille.adjustl().trim();
    user_grid_file f(name);
    console::line() << "open user grid" << name;
    f.read_counts(g.mg, g.ng);
    const int64_t count = int64_t{g.mg} * int64_t{g.ng};
    const int32_t n = count > 0 ? checked_node_count(count, "grid file nodes") : 0;
    const bool keep = sizes == mesh_sizes::confirmed;
    // The nodes are read before the table is made, so that a wrong count ends at the file's end.
    std::vector<float> xy;
    // A list that cannot grow fails as the table of the nodes it was to hold.
    auto grow = [&](auto&& f) {
        named_allocation("grid_nodes", {{1, static_cast<int64_t>(xy.size() / 2 + 1)}, {1, 2}}, sizeof(float), f);
    };
    if (keep) xy.reserve(2 * static_cast<std::size_t>(std::min(n, int32_t{1} << 20)));
    for (int32_t k = 1; k <= n; ++k) {
        float x = 0, y = 0;
        f.read_node(x, y);
        if (keep) {
            grow([&] {
                xy.push_back(x);
                xy.push_back(y);
            });
        }
    }
    if (!keep) return;
    g.grille.resize(1, n, 1, 7, 0.0f);
    for (int32_t k = 1; k <= n; ++k) {
        g.grille(k, 1) = xy[2 * static_cast<std::size_t>(k - 1)];
        g.grille(k, 2) = xy[2 * static_cast<std::size_t>(k - 1) + 1];
    }
}

}  // namespace

void defaultmesh(qel1_state& s, mesh_sizes sizes) {
    const modmek& m = s.mek;
    console::line() << m.ibsx << m.ibsy << m.isrx << m.isry << (s.grid.new_default != 0) << m.dxshift << m.dyshift;
    if (sizes == mesh_sizes::unconfirmed) {
        s.grid.grille.clear();
        s.grid.mg = s.grid.ng = 0;
    }
    if (s.grid.new_default != 0)
        regular_grid(s, sizes);
    else
        user_grid(s, sizes);
}

}  // namespace qel1
