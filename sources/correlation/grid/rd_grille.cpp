#include "rd_grille.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "console.hpp"
#include "name_field.hpp"
#include "rd_i12.hpp"
#include "read_png.hpp"
#include "stop.hpp"
#include "table.hpp"
#include "user_grid.hpp"

namespace qel1 {

namespace {

bool file_exists(const std::string& name) {
    std::error_code ec;
    return !name.empty() && std::filesystem::exists(name, ec);
}

// Mask table: one level per pixel, entry k (from 0) holding sample k + 1 of the mask file.
// Entries start at 255, held only once a mask is read into them; an index outside the table reads 0.
class mask_table {
public:
    mask_table(int32_t nx, int32_t ny)
        : nx_(nx), ny_(ny), n_(nx > 0 && ny > 0 ? static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) : 0) {}
    std::vector<int32_t>& values() {
        if (v_.size() != n_) assign_named(v_, "mask", n_, int32_t{255});
        return v_;
    }
    // The table for a raw mask read to fill it whole.
    std::vector<int32_t>& raw() { return v_; }
    std::size_t size() const { return n_; }
    // Level under the node (x, y): entry int(x + (ny - y) * nx), counted from 1, formed in double.
    int32_t at(float x, float y) const {
        const double k = std::trunc(static_cast<double>(x) + (static_cast<double>(ny_) - static_cast<double>(y)) * nx_);
        if (!(k >= 1 && k <= static_cast<double>(n_))) return 0;
        return v_.empty() ? 255 : v_[static_cast<std::size_t>(k) - 1];
    }

private:
    int32_t nx_, ny_;
    std::size_t n_;
    std::vector<int32_t> v_;
};

void print_legend() {
    console::line() << "MASK DEFINITION : gray level > 200 no masked";
    console::line() << "\t" << "undefined velocity : level > 20  soft mask ";
    console::line() << "\t" << "nulle velocity     : level < 20  hard mask";
    console::line() << " USE 8 bits images only, no 16bits png please ";
    console::line();
}

void read_mask(qel1_state& s, mask_table& mask) {
    modmek& m = s.mek;
    const bool png_name = test_png(m.maskname) != 0;
    if (!png_name && file_exists(m.maskname.trim())) {
        if (rd_i12(m.maskname, mask.size(), mask.raw(), "mask") != 0) throw stop{};
    } else {
        if (!png_name) m.maskname = checked_name(m.maskname.trim() + ".png");
        const std::string name = m.maskname.trim();
        console::line() << "reading png mask " << name;
        const modexchg& ex = s.exchg;
        from_png(name, s.exchg);
        if (ex.nbpp < 0) throw stop{};
        if (ex.pngx != m.nx || ex.pngy != m.ny) {
            console::line() << "Error in mask image size";
            console::line() << ex.pngx << m.nx << ex.pngy << m.ny;
            throw stop{};
        }
        // Packed 1-, 2- and 4-bit rows hold no level per byte: refused like deeper masks.
        if (ex.nbpp != 8) {
            console::line() << "Mask MUST be code in 8 bits";
            console::line() << "QEL1 STOPPED";
            throw stop{};
        }
        std::vector<int32_t>& v = mask.values();
        for (std::size_t k = 0; k < v.size(); ++k) v[k] = ex.in[k];
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        console::line() << "minmax du mask" << (v.empty() ? 0 : *lo) << (v.empty() ? 0 : *hi);
    }
    print_legend();
}

// Appends the node (x, y) to a list of x, y pairs; a list that cannot grow fails as the table
// name(1:nodes, 1:2) of the nodes it was to hold.
void append_node(std::vector<float>& list, const char* name, float x, float y) {
    named_allocation(name, {{1, static_cast<int64_t>(list.size() / 2 + 1)}, {1, 2}}, sizeof(float), [&] {
        list.push_back(x);
        list.push_back(y);
    });
}

// Sorts the candidate nodes by the mask rule into the kept list and the hard-masked list.
struct node_sorter {
    const mask_table& mask;
    std::vector<float> kept;  // x, y pairs, in classification order
    std::vector<float> hard;  // x, y pairs of the hard-masked nodes
    int64_t candidates = 0;   // nodes read or listed
    int64_t below_200 = 0;

    void classify(float x, float y) {
        const int32_t level = mask.at(x, y);
        if (level >= 200) {
            append_node(kept, "kept_nodes", x, y);
            return;
        }
        ++below_200;
        if (level < 20) append_node(hard, "hard_nodes", x, y);
    }
    int32_t kept_count() const { return static_cast<int32_t>(kept.size() / 2); }
    int32_t hard_count() const { return static_cast<int32_t>(hard.size() / 2); }
};

void select_regular(qel1_state& s, node_sorter& sort) {
    modgrille& g = s.grid;
    console::line() << "GRID: new_default";
    sort.candidates = std::clamp<int64_t>(int64_t{g.mg} * g.ng, 0, g.grille.n1());
    for (int32_t k = 1; k <= sort.candidates; ++k) sort.classify(g.grille(k, 1), g.grille(k, 2));
    console::line() << "noeud in et out " << sort.below_200 << int64_t{sort.kept_count()} << int64_t{g.mg} * g.ng;
}

void select_user(qel1_state& s, node_sorter& sort) {
    const modmek& m = s.mek;
    modgrille& g = s.grid;
    console::line() << "GRID: NOT new_default";
    const std::string name = m.fgrille.adjustl().trim();
    user_grid_file f(name);
    console::line() << "Open file grid: " << name;
    f.read_counts(g.mg, g.ng);
    const int64_t count = int64_t{g.mg} * g.ng;
    console::line() << "Size is:" << g.mg << g.ng << count;
    // Border of the search box, compared in real arithmetic; the bounds themselves are inside.
    const int64_t d = m.power4_dist;
    const float xlo = static_cast<float>((int64_t{m.isrx} + 1) / 2 - d);
    const float ylo = static_cast<float>((int64_t{m.isry} + 1) / 2 - d);
    const float xhi = static_cast<float>(int64_t{m.nx} - (d + (int64_t{m.isrx} - 1) / 2));
    const float yhi = static_cast<float>(int64_t{m.ny} - (d + (int64_t{m.isry} - 1) / 2));
    for (int64_t k = 1; k <= count; ++k) {
        float x = 0, y = 0;
        f.read_node(x, y);
        ++sort.candidates;
        if (x < xlo || y < ylo || x > xhi || y > yhi) continue;
        sort.classify(x, y);
    }
}

}  // namespace

void rd_grille(qel1_state& s) {
    modmek& m = s.mek;
    modgrille& g = s.grid;
    mask_table mask(m.nx, m.ny);
    if (m.yorn == "y" || m.yorn == "Y") read_mask(s, mask);

    node_sorter sort{mask, {}, {}, 0, 0};
    if (g.new_default != 0)
        select_regular(s, sort);
    else
        select_user(s, sort);

    // Hard-masked nodes: rows 1..cpt2 of a table with one row per candidate node.
    g.cpt2 = sort.hard_count();
    g.grilletmp2.resize(1, static_cast<int32_t>(sort.candidates), 1, 2, 0.0f);
    for (int32_t k = 1; k <= g.cpt2; ++k) {
        g.grilletmp2(k, 1) = sort.hard[2 * static_cast<std::size_t>(k - 1)];
        g.grilletmp2(k, 2) = sort.hard[2 * static_cast<std::size_t>(k - 1) + 1];
    }

    const int32_t kept = sort.kept_count();
    const int32_t columns = m.test_seuil != 0 ? 10 : 7;
    g.grille.resize(1, kept, 1, columns, 0.0f);
    for (int32_t k = 1; k <= kept; ++k) {
        g.grille(k, grille_col::x) = sort.kept[2 * static_cast<std::size_t>(k - 1)];
        g.grille(k, grille_col::y) = sort.kept[2 * static_cast<std::size_t>(k - 1) + 1];
        g.grille(k, grille_col::status) = node_status::fresh;
        g.grille(k, grille_col::dx) = static_cast<float>(m.xoffset);
        g.grille(k, grille_col::dy) = static_cast<float>(m.yoffset);
    }
    g.mg = kept;
    g.ng = 1;

    g.ib.resize(1, g.mg, 1, 2, 0);
    g.is.resize(1, g.mg, 1, 2, 0);
    for (int32_t k = 1; k <= g.mg; ++k) {
        g.ib(k, 1) = m.ibsx;
        g.ib(k, 2) = m.ibsy;
        g.is(k, 1) = m.isrx;
        g.is(k, 2) = m.isry;
    }
    console::line() << "IB & IS allocated" << g.mg;
    console::line() << "***OFFSET***" << m.xoffset << m.yoffset;
}

}  // namespace qel1
