#include "prepare_netcdf.hpp"

namespace qel1 {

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

    c.v.resize(1, rows, 1, band ? 11 : 6, 0.0f);
    c.nb_vectors = rows;
    c.nb_coord = 2;
    c.nb_dim = 2;
    c.constant_pixcm = 1;

    const float px = c.pixcmx, py = c.pixcmy, dt = c.dt;
    const bool convect = c.convect_flow == 1;
    // Position (the displacement's middle in a convected flow) and velocity of the displacement
    // dx, dy found at node x, y, in columns col .. col + 3.
    const auto put_vector = [&](int k, int col, float x, float y, float dx, float dy) {
        c.v(k, col) = convect ? (x - 0.5f * dx) / px : x / px;
        c.v(k, col + 1) = convect ? (y - 0.5f * dy) / py : y / py;
        c.v(k, col + 2) = -(dx / px / dt);
        c.v(k, col + 3) = -(dy / py / dt);
    };
    for (int k = 1; k <= nodes; ++k) {
        const float x = cell(g.grille, k, grille_col::x), y = cell(g.grille, k, grille_col::y);
        put_vector(k, 1, x, y, cell(g.grille, k, grille_col::dx), cell(g.grille, k, grille_col::dy));
        c.v(k, 5) = cell(g.grille, k, grille_col::corr);
        c.v(k, 6) = cell(g.grille, k, grille_col::status);
        if (band) {
            put_vector(k, 7, x, y, cell(g.grille, k, grille_col::band_dx), cell(g.grille, k, grille_col::band_dy));
            c.v(k, 11) = cell(g.grille, k, grille_col::band_corr);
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

}  // namespace qel1
