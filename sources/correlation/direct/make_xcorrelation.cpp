/*
 * Computes the correlation planes node by node, by direct sums, FFTs or both, as corrmod selects.
 * Placement counts come first, because they size the planes and boxes_of reads them; storage and
 * the two engines follow, then one pass over the nodes in order. Each direct plane goes into
 * corr_tab or, with a sink in a mode that permits it, through one reused buffer to the caller. The
 * shorter overloads pass an empty sink, so they keep the planes.
 */
#include "make_xcorrelation.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "console.hpp"
#include "direct_correlator.hpp"
#include "numeric.hpp"
#include "stop.hpp"
#include "table.hpp"
#include "xcorr_fft.hpp"
#include "xcorrmask.hpp"

namespace qel1 {

namespace {

// Position (i, j) of the first largest entry of a K x J plane, in storage order.
void largest(const float* plane, int nk, int nj, int32_t& bi, int32_t& bj) {
    // The strict comparison keeps the first of equal entries. With nk = 5, best = 7 gives bi = 3
    // and bj = 2, both counted from 1.
    std::size_t best = 0;
    const std::size_t size = static_cast<std::size_t>(nk) * static_cast<std::size_t>(nj);
    for (std::size_t i = 1; i < size; ++i)
        if (plane[i] > plane[best]) best = i;
    bi = static_cast<int32_t>(best % static_cast<std::size_t>(nk)) + 1;
    bj = static_cast<int32_t>(best / static_cast<std::size_t>(nk)) + 1;
}

}  // namespace

bool planes_handed_on(const qel1_state& s) { return s.corr.corrmod == 0 && s.mek.test_seuil == 0; }

void make_xcorrelation(qel1_state& s) { make_xcorrelation(s, xcorr_kernel::fastest); }

void make_xcorrelation(qel1_state& s, xcorr_kernel k) { make_xcorrelation(s, k, nullptr); }

bool make_xcorrelation(qel1_state& s, xcorr_kernel k, const plane_sink& each_plane) {
    modcorr& c = s.corr;
    modgrille& g = s.grid;
    const bool band = s.mek.test_seuil != 0;
    if (band && c.corrmod == 1) {  // the band plane comes with the direct correlation
        console::line() << "Intensity band needs corrMod 0 or 2";
        throw stop{"read_input"};
    }
    const bool direct = c.corrmod != 1, fft = c.corrmod != 0;

    const int32_t nodes = g.mg * g.ng;
    console::line() << "Begin XCORR" << nodes << " nodes";

    c.ncor.resize(1, nodes, 1, 2, 0);
    int32_t kmax = 0, jmax = 0;
    for (int32_t n = 1; n <= nodes; ++n) {
        // A search box of 32 with a box of 16 gives 17 placements; boxes_of leaves a node unused
        // when either count is below 1.
        c.ncor(n, 1) = g.is(n, 1) - g.ib(n, 1) + 1;
        c.ncor(n, 2) = g.is(n, 2) - g.ib(n, 2) + 1;
        kmax = std::max(kmax, c.ncor(n, 1));
        jmax = std::max(jmax, c.ncor(n, 2));
    }
    // Handed planes go through one node's plane; kept planes into corr_tab.
    const bool handed = each_plane && planes_handed_on(s);
    std::vector<float> node_plane;
    if (handed) {
        c.corr_tab = plane_table{"corr_tab"};
        table_detail::allocate(node_plane, "node_plane", {{1, kmax}, {1, jmax}}, 0.0f);
    } else {
        c.corr_tab.resize(nodes, kmax, jmax, 1.0f);
    }
    if (band) c.corr_tab2.resize(nodes, kmax, jmax, 0.0f);
    // Emptied so that allocated() is false at the start of each run; otherwise planes of an
    // earlier run would keep their old sizes.
    c.r = plane_table{"r"};
    // Every node has the first node's box sizes; the FFT arrays are sized from it.
    std::unique_ptr<fft_correlation> transforms;
    if (fft && nodes > 0)
        transforms = std::make_unique<fft_correlation>(g.is(1, 1), g.is(1, 2), g.ib(1, 1), g.ib(1, 2));
    console::line() << " All arrays allocated, using RMSmin = ";
    console::line() << "test seuil" << band;

    const std::unique_ptr<direct_correlator> engine = direct ? std::make_unique<direct_correlator>(s, k) : nullptr;
    // At least 1, so the remainder below never divides by zero; 12 nodes give a step of 2 and six
    // progress lines.
    const int32_t step = std::max(nodes / 5, 1);
    for (int32_t n = 1; n <= nodes; ++n) {
        if (n % step == 0) {
            const float percent = 100.0f * static_cast<float>(n) / static_cast<float>(nodes);
            console::line() << " correlation  completed at" << num::nint(percent) << "%";
        }
        // Stands before the masked test, so masked nodes are reported as done too.
        if (n > 1 && engine) engine->done(n - 1);
        if (handed) {
            // The buffer still holds the node before, which a masked node would otherwise hand on
            // as its own plane. Handing on implies corrmod 0, so engine is set here.
            std::fill(node_plane.begin(), node_plane.end(), 1.0f);
            if (g.grille(n, grille_col::status) != node_status::masked)
                engine->correlate(s, n, node_plane.data(), kmax);
            each_plane(n, node_plane.data(), kmax);
            continue;
        }
        if (g.grille(n, grille_col::status) == node_status::masked) continue;
        if (direct) {
            // A false return also skips the band plane, the FFT path and the comparison lines for
            // this node.
            if (!engine->correlate(s, n, c.corr_tab.plane(n), c.corr_tab.size_k())) continue;
            if (band) {
                xcorrmask(s.mek.level1, s.mek.level2, engine->box_a(), g.ib(n, 1), g.ib(n, 2), engine->box_b(),
                          g.is(n, 1), g.is(n, 2), c.corr_tab2.plane(n), c.corr_tab2.size_k());
            }
        }
        if (fft) {
            if (!c.r.allocated()) c.r.resize(nodes, g.is(1, 1) + 1, g.is(1, 2) + 1, 0.0f);
            transforms->correlate(s, n);
        }
        if (c.corrmod == 2) {
            int32_t i = 0, j = 0;
            largest(c.corr_tab.plane(n), c.corr_tab.size_k(), c.corr_tab.size_j(), i, j);
            console::line() << "Xcorr " << i << j;
            largest(c.r.plane(n), c.r.size_k(), c.r.size_j(), i, j);
            console::line() << "FFT " << i << j;
        }
    }
    console::line() << "END  XCORR";
    return handed;
}

}  // namespace qel1
