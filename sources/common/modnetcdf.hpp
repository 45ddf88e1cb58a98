// In-memory record of one velocity-field file; one instance per program run.
#pragma once

#include <array>
#include <cstdint>

#include "fixed_text.hpp"
#include "table.hpp"

struct modnetcdf {
    // Vector tables, rows from 1: X, Y, U, V, C, F, rejection mark, Z, W.
    table2<float> v{"v"};
    table2<float> v2{"v2"};
    // Patch grids: 14 columns (X, Y, U, V, DUDX, DUDY, DVDX, DVDY, then the six interpolated columns).
    table2<float> vd{"vd"};
    table2<float> vd2{"vd2"};
    table1<int32_t> v_user1_1{"v_user1_1"};
    table1<int32_t> v_user1_2{"v_user1_2"};

    int32_t nb_vectors = 0, nb_vectors2 = 0, nb_vec_patch = 0, nb_vec2_patch = 0;
    int32_t patch_nx = 0, patch_ny = 0, patch2_nx = 0, patch2_ny = 0;
    int32_t nb_coord = 0, nb_dim = 0;
    int32_t qel1 = 0, qel2 = 0, fix = 0, fix2 = 0, patch = 0, patch2 = 0;
    int32_t user1_1 = 0, user1_2 = 0;
    int32_t constant_pixcm = 0, hart = 0;
    int32_t convect_flow = 1;
    float pixcmx = 0, pixcmy = 0;
    float pixcmx_out = 0, pixcmy_out = 0;
    float t0 = 0, t02 = 0, dt = 0, dt2 = 0;
    float kc = 0, kc2 = 0;
    double ro = 0, ro2 = 0;
    // 256 characters, initially NUL; stored as given.
    std::array<char, 256> title{};
    fixed_text<1> img1, img2, img3, img4;
    int32_t verbose = 0;
    int32_t nbMasked = 0, nbAvgLessThan = 0, nbAvgNull = 0, nbAvgLessThanANDMaxCorrLessThan = 0, nbInstable = 0,
            nbIsTooSmall = 0, nbInstableHart = 0, nbInstableHartBis = 0, nbHartPrefered = 0, nbHartCorrTooLow = 0;
};
