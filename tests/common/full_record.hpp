// Records for the velocity-field file layer's tests: tables of known values and every part of the layout.
#pragma once

#include "modnetcdf.hpp"

namespace cdf_records {

// rows x cols values from (1, 1): value of (i, j) = base + 100 j + i.
inline void fill(table2<float>& t, int rows, int cols, float base) {
    t.resize(1, rows, 1, cols);
    for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= cols; ++j) t(i, j) = base + static_cast<float>(100 * j + i);
}

// A plane field's coordinates and scales: constant pixel scales 2.5 and 3.5, start 0.125, step 0.25.
inline void set_plane_scales(modnetcdf& c) {
    c.nb_coord = c.nb_dim = 2;
    c.constant_pixcm = 1;
    c.pixcmx = 2.5f;
    c.pixcmy = 3.5f;
    c.t0 = 0.125f;
    c.dt = 0.25f;
}

// Adds to c, whose first field holds 3 vectors, the rest of the layout: marks, user columns, a second
// field of 2 vectors of the given number of columns, and both patch grids.
inline void add_every_part(modnetcdf& c, int columns) {
    c.convect_flow = 0;
    c.fix = c.fix2 = c.patch = c.patch2 = c.qel2 = 1;
    c.user1_1 = c.user1_2 = 1;
    c.v_user1_1.resize(1, 3);
    c.v_user1_1(1) = 5, c.v_user1_1(2) = -3, c.v_user1_1(3) = 0;
    c.nb_vectors2 = 2;
    fill(c.v2, 2, columns, 0.25f);
    c.v_user1_2.resize(1, 2);
    c.v_user1_2(1) = 7, c.v_user1_2(2) = -1;
    c.t02 = 1.5f;
    c.dt2 = 0.75f;
    c.patch_nx = 2, c.patch_ny = 2, c.nb_vec_patch = 4;
    fill(c.vd, 4, 14, 0.125f);
    c.ro = 0.1;
    c.kc = 3.0f;
    c.patch2_nx = 1, c.patch2_ny = 3, c.nb_vec2_patch = 3;
    fill(c.vd2, 3, 14, 0.375f);
    c.ro2 = 0.2;
}

}  // namespace cdf_records
