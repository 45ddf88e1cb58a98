/*
 * Turns the grid results into the table `c.v`, one row per vector: first the rows of the mg x ng
 * nodes, scaled from pixels by pixcmx, pixcmy and dt, then the cpt2 rows of the masked nodes. It
 * reads only the run state, so the stages that fill the grid tables must have run before.
 */
#include "prepare_netcdf.hpp"

namespace {

// Element of the node table, 0 outside it.
float cell(const table2<float>& t, int i, int j) { return t.in(i, j) ? t(i, j) : 0.0f; }

}  // namespace

void prepare_netcdf(qel1_state& s) {
    modnetcdf& c = s.cdf;
    const modgrille& g = s.grid;
    const bool band = s.mek.test_seuil != 0;
    const int32_t nodes = g.mg * g.ng;
    const int32_t rows = nodes + g.cpt2;

    // The zero fill matters: the masked rows set only columns 1, 2 and 5, and the rest must read
    // as 0.
    c.v.resize(1, rows, 1, band ? 11 : 6, 0.0f);
    c.nb_vectors = rows;
    c.nb_coord = 2;
    c.nb_dim = 2;
    c.constant_pixcm = 1;

    const float px = c.pixcmx, py = c.pixcmy, dt = c.dt;
    const bool convect = c.convect_flow == 1;
    for (int k = 1; k <= nodes; ++k) {
        const float x = cell(g.grille, k, 1), y = cell(g.grille, k, 2);
        const float dx = cell(g.grille, k, 4), dy = cell(g.grille, k, 5);
        // With convect the position moves back by half the displacement: x = 100, dx = 8, px = 2
        // gives (100 - 4) / 2 = 48, otherwise 50.
        c.v(k, 1) = convect ? (x - 0.5f * dx) / px : x / px;
        c.v(k, 2) = convect ? (y - 0.5f * dy) / py : y / py;
        c.v(k, 3) = -(dx / px / dt);
        c.v(k, 4) = -(dy / py / dt);
        c.v(k, 5) = cell(g.grille, k, 6);
        c.v(k, 6) = cell(g.grille, k, 3);
        if (band) {
            const float bx = cell(g.grille, k, 8), by = cell(g.grille, k, 9);
            c.v(k, 7) = convect ? (x - 0.5f * bx) / px : x / px;
            c.v(k, 8) = convect ? (y - 0.5f * by) / py : y / py;
            c.v(k, 9) = -(bx / px / dt);
            c.v(k, 10) = -(by / py / dt);
            c.v(k, 11) = cell(g.grille, k, 10);
        }
    }
    // Zero vectors of the hard-masked nodes, at their node.
    for (int i = 1; i <= g.cpt2; ++i) {
        const int k = nodes + i;
        c.v(k, 1) = cell(g.grilletmp2, i, 1) / px;
        c.v(k, 2) = cell(g.grilletmp2, i, 2) / py;
        c.v(k, 5) = 1.0f;
    }
}
