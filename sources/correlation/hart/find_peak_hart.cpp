/*
 * Turns the product planes into one displacement and status per node. A node that is not skipped
 * goes through a peak fit on its product plane, then one on a small window of its own plane, and
 * may leave the loop after either. subhart must have run beforehand, as it fills the product
 * planes. The displacement columns hold the global shift on entry and the result afterwards, so a
 * second run would take results as shift.
 */
#include "find_peak_hart.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "console.hpp"
#include "numeric.hpp"
#include "sfit1_imsl.hpp"
#include "subhart.hpp"

namespace qel1 {

void find_peak_hart(qel1_state& s) {
    modgrille& g = s.grid;
    const modcorr& corr = s.corr;
    const plane_table& c = hart_planes(s);
    modmek& m = s.mek;
    const plane_table& h = s.hart.corr_tab_hart;
    console::line() << "BEGIN PEAK hart";

    const int32_t nodes = g.mg * g.ng;
    s.res.ur.resize(1, nodes, 0.0f);
    s.res.vr.resize(1, nodes, 0.0f);
    s.res.corrval.resize(1, nodes, 0.0f);
    m.cpthart = 0;
    m.cpttoosmall = 0;
    std::array<float, 25> window{};

    // With fewer than 5 nodes the division gives 0, and n % 0 is undefined, hence the floor of 1.
    const int32_t step = std::max(nodes / 5, 1);
    for (int32_t n = 1; n <= nodes; ++n) {
        if (n % step == 0) {
            const float percent = 100.0f * static_cast<float>(n) / static_cast<float>(nodes);
            console::line() << " peak completed at" << num::nint(percent) << "%";
        }
        float& status = g.grille(n, grille_col::status);
        if (node_status::skipped(status)) {
            console::line() << n << "masked";
            continue;
        }
        const float x = g.grille(n, grille_col::x), y = g.grille(n, grille_col::y);
        const int32_t nx = corr.ncor(n, 1), ny = corr.ncor(n, 2);
        // Plane coordinate of zero displacement before the shift: a search box of 64 and an
        // interrogation box of 32 give 17.
        const float k0 = static_cast<float>(g.is(n, 1) - g.ib(n, 1)) * 0.5f + 1.0f;
        const float j0 = static_cast<float>(g.is(n, 2) - g.ib(n, 2)) * 0.5f + 1.0f;
        const float shift_x = static_cast<float>(num::nint(g.grille(n, grille_col::dx)));
        const float shift_y = static_cast<float>(num::nint(g.grille(n, grille_col::dy)));

        // The product plane's peak.
        float uh = 0.0f, vh = 0.0f;
        int32_t ierr = 0;
        sfit1_imsl(s.fit, nx, ny, h.plane(n), h.size_k(), uh, vh, s.res.corrval(n), m.roi, ierr);
        // An unstable fit leaves the incoming shift in the displacement columns.
        if (ierr == 1) {
            status = node_status::hart_unstable;
            console::line() << "Instable hart" << x << y;
            continue;
        }
        const float dxh = (k0 - uh) - shift_x;
        const float dyh = (j0 - vh) + shift_y;
        if (uh <= 3.0f || uh + 3.0f >= static_cast<float>(nx) || vh <= 3.0f || vh + 3.0f >= static_cast<float>(ny)) {
            ++m.cpttoosmall;
            g.grille(n, grille_col::dx) = dxh;
            g.grille(n, grille_col::dy) = dyh;
            g.grille(n, grille_col::corr) = s.res.corrval(n);
            status = node_status::box_too_small;
            continue;
        }

        // Refinement on the node's own plane, in the 5 x 5 window around the product peak (inside
        // the plane by the edge test).
        const int32_t ih = num::nint(uh), jh = num::nint(vh);
        // Window cell (3, 3) holds plane cell (ih, jh). With uh = 3.2, ih is 3 and the columns
        // read are 1 to 5.
        for (int32_t q = 1; q <= 5; ++q)
            for (int32_t p = 1; p <= 5; ++p)
                window[static_cast<std::size_t>((p - 1) + 5 * (q - 1))] =
                    c(n, ih - 3 + p, jh - 3 + q);
        // Overwrites corrval(n), so the product peak's value is gone from here on.
        sfit1_imsl(s.fit, 5, 5, window.data(), 5, s.res.ur(n), s.res.vr(n), s.res.corrval(n), m.roi, ierr);
        if (ierr == 1) {
            status = node_status::hart_bis_unstable;
            console::line() << "Instable 2" << x << y;
            continue;
        }
        // The window's centre 3 stands for ih: k0 = 17, ih = 20, a fitted 3.4 and no shift give
        // -3.4.
        const float dxr = ((3.0f - s.res.ur(n)) + k0) - static_cast<float>(ih) - shift_x;
        const float dyr = ((3.0f - s.res.vr(n)) + j0) - static_cast<float>(jh) + shift_y;

        // -3.4 and -3.1 both round to -3 and agree; -3.4 and -3.6 do not, though only 0.2 apart.
        if (num::nint(dxr) == num::nint(dxh) && num::nint(dyr) == num::nint(dyh)) {
            status = node_status::valid;
            g.grille(n, grille_col::dx) = dxr;
            g.grille(n, grille_col::dy) = dyr;
            g.grille(n, grille_col::corr) = s.res.corrval(n);
        } else {
            status = node_status::hart_preferred;
            g.grille(n, grille_col::dx) = dxh;
            g.grille(n, grille_col::dy) = dyh;
            g.grille(n, grille_col::corr) = -1.0f;
            ++m.cpthart;
        }
    }

    s.res.ur.clear();
    s.res.vr.clear();
    s.res.corrval.clear();
    console::line() << "END  PEAK";
    // Masked and unstable nodes are in neither counter but are part of the total.
    console::line() << "HART USED FOR :" << m.cpthart << " VECTORS";
    console::line() << "IS TOO SMALL FOR :" << m.cpttoosmall << " VECTORS";
    console::line() << " OVER :" << nodes << " VECTORS";
}

}  // namespace qel1
