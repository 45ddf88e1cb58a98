/*
 * Turns each node's correlation plane into a displacement and a status code in the grid table.
 * find_peak sizes the results through begin_peaks, picks the plane for the current mode and hands
 * it to fit_peak, which can also be called directly with planes made elsewhere. begin_peaks must
 * run first, because fit_peak writes into s.res without sizing it.
 */
#include "find_peak.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "numeric.hpp"
#include "sfit1_imsl.hpp"
#include "xcorr_fft.hpp"

namespace qel1 {

void begin_peaks(qel1_state& s) {
    const int32_t nodes = s.grid.mg * s.grid.ng;
    s.res.ur.resize(1, nodes, 0.0f);
    s.res.vr.resize(1, nodes, 0.0f);
    s.res.corrval.resize(1, nodes, 0.0f);
}

void fit_peak(qel1_state& s, int32_t n, const float* plane, int ldw) {
    modgrille& g = s.grid;
    if (node_status::skipped(g.grille(n, grille_col::status))) return;
    const bool band = s.mek.test_seuil != 0;
    const int32_t nx = s.corr.ncor(n, 1), ny = s.corr.ncor(n, 2);
    float ur = 0.0f, vr = 0.0f, corrval = 0.0f;
    int32_t ierr = 0;
    sfit1_imsl(s.fit, nx, ny, plane, ldw, ur, vr, corrval, s.mek.roi, ierr);
    s.res.ur(n) = ur;
    s.res.vr(n) = vr;
    s.res.corrval(n) = corrval;
    // An unstable node keeps the displacement columns it came in with; only its s.res entries and
    // status change.
    if (ierr == 1) {
        g.grille(n, grille_col::status) = node_status::unstable;
        return;
    }

    // With nx = 32, ur must lie strictly between 2 and 30. A peak outside still gets its
    // displacement below, unlike an unstable one.
    if (ur > 2.0f && ur + 2.0f < static_cast<float>(nx) && vr > 2.0f && vr + 2.0f < static_cast<float>(ny)) {
        g.grille(n, grille_col::status) = node_status::valid;
    } else {
        g.grille(n, grille_col::status) = node_status::box_too_small;
        g.grille(n, grille_col::corr) = corrval;
    }

    // The dx and dy columns still hold the incoming shift, so they are read before being
    // overwritten, with opposite signs in x and y. For is - ib = 32, k0 is 17; ur = 14.5 and a
    // stored dx of 3.2 then give 2.5 - 3 = -0.5.
    const float k0 = static_cast<float>(g.is(n, 1) - g.ib(n, 1)) * 0.5f + 1.0f;
    const float j0 = static_cast<float>(g.is(n, 2) - g.ib(n, 2)) * 0.5f + 1.0f;
    const float dx = (k0 - ur) - static_cast<float>(num::nint(g.grille(n, grille_col::dx)));
    const float dy = (j0 - vr) + static_cast<float>(num::nint(g.grille(n, grille_col::dy)));
    g.grille(n, grille_col::dx) = dx;
    g.grille(n, grille_col::dy) = dy;
    g.grille(n, grille_col::corr) = corrval;
    if (band) {  // the band fit is also the node's vector
        g.grille(n, grille_col::band_dx) = dx;
        g.grille(n, grille_col::band_dy) = dy;
        g.grille(n, grille_col::band_corr) = corrval;
    }
}

void find_peak(qel1_state& s) {
    const modgrille& g = s.grid;
    const modcorr& c = s.corr;
    const bool band = s.mek.test_seuil != 0;

    const int32_t nodes = g.mg * g.ng;
    begin_peaks(s);
    // The row length of corr_tab also serves the corr_tab2 planes, so both tables must share it.
    const int32_t ldw = c.corr_tab.size_k();
    std::vector<float> rearranged;
    if (!band && c.corrmod == 1)
        rearranged.assign(static_cast<std::size_t>(ldw) * static_cast<std::size_t>(c.corr_tab.size_j()), 0.0f);

    for (int32_t n = 1; n <= nodes; ++n) {
        if (node_status::skipped(g.grille(n, grille_col::status))) continue;

        // The band plane in the band mode; otherwise the rearranged FFT plane for corrmod 1 and
        // the direct plane for every other corrmod.
        const float* plane = nullptr;
        if (band) {
            plane = c.corr_tab2.plane(n);
        } else if (c.corrmod == 1) {
            fft_rearranged_plane(c, n, rearranged.data(), ldw);
            plane = rearranged.data();
        } else {
            plane = c.corr_tab.plane(n);
        }
        // The rows of the next stored plane are fetched into the cache while this one is fitted.
        const plane_table& stored = band ? c.corr_tab2 : c.corr_tab;
        // The rearranged plane lives in one reused buffer, so that mode has no next plane to
        // fetch; the test on n keeps n + 1 inside the table.
        if ((band || c.corrmod != 1) && n < stored.nodes()) {
            const char* next = reinterpret_cast<const char*>(stored.plane(n + 1));
            const int32_t rows = std::clamp(c.ncor(n + 1, 2), 0, stored.size_j());
            const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(ldw) * static_cast<std::size_t>(rows);
            for (std::size_t b = 0; b < bytes; b += 64) __builtin_prefetch(next + b);
        }
        fit_peak(s, n, plane, ldw);
    }
}

}  // namespace qel1
