/*
 * Fits the correlation peak of each node that is not skipped and turns its plane position into a
 * displacement. The correlation planes must already be filled, and the grid's dx and dy columns
 * must still hold the integer shifts, because the results overwrite them.
 */
#include "find_peak.hpp"

#include "console.hpp"
#include "numeric.hpp"
#include "sfit1_imsl.hpp"
#include "stop.hpp"

void find_peak(qel1_state& s) {
    modgrille& g = s.grid;
    const modcorr& c = s.corr;
    if (s.mek.test_seuil != 0) {
        console::line() << "The intensity-band peak search is not available yet";
        throw stop{"find_peak"};
    }
    if (c.corrmod == 1) {
        console::line() << "The FFT peak search (corrmod 1) is not available yet";
        throw stop{"find_peak"};
    }

    const int32_t nodes = g.mg * g.ng;
    s.res.ur.resize(1, nodes, 0.0f);
    s.res.vr.resize(1, nodes, 0.0f);
    s.res.corrval.resize(1, nodes, 0.0f);

    for (int32_t n = 1; n <= nodes; ++n) {
        if (node_status::skipped(g.grille(n, grille_col::status))) continue;

        // corrmod 0, 2 and any other value: the direct plane.
        const int32_t nx = c.ncor(n, 1), ny = c.ncor(n, 2);
        float ur = 0.0f, vr = 0.0f, corrval = 0.0f;
        int32_t ierr = 0;
        sfit1_imsl(s.fit, nx, ny, c.corr_tab.plane(n), c.corr_tab.size_k(), ur, vr, corrval, s.mek.roi, ierr);
        s.res.ur(n) = ur;
        s.res.vr(n) = vr;
        s.res.corrval(n) = corrval;
        // A failed fit leaves the node's dx, dy and corr columns as they were.
        if (ierr == 1) {
            g.grille(n, grille_col::status) = node_status::unstable;
            continue;
        }

        // The peak must lie more than 2 cells inside the plane: with nx = 33, 2 < ur < 31.
        if (ur > 2.0f && ur + 2.0f < static_cast<float>(nx) && vr > 2.0f && vr + 2.0f < static_cast<float>(ny)) {
            g.grille(n, grille_col::status) = node_status::valid;
        } else {
            g.grille(n, grille_col::status) = node_status::box_too_small;
            g.grille(n, grille_col::corr) = corrval;
        }

        // Plane index of zero shift, counted from 1: sizes 64 and 32 give 17.
        const float k0 = static_cast<float>(g.is(n, 1) - g.ib(n, 1)) * 0.5f + 1.0f;
        const float j0 = static_cast<float>(g.is(n, 2) - g.ib(n, 2)) * 0.5f + 1.0f;
        const float dx = k0 - ur;
        const float dy = j0 - vr;
        // The old column value is read before being replaced: k0 = 17, ur = 15.5 and a shift of 3
        // store 1.5 - 3 = -1.5.
        g.grille(n, grille_col::dx) = dx - static_cast<float>(num::nint(g.grille(n, grille_col::dx)));
        g.grille(n, grille_col::dy) = dy + static_cast<float>(num::nint(g.grille(n, grille_col::dy)));
        g.grille(n, grille_col::corr) = corrval;
    }
}
