// Node grid: the node table and the mask selection's results.
#pragma once

#include <cstdint>

#include "table.hpp"

struct modgrille {
    // One row per node: x, y, status F, x displacement, y displacement, correlation, spare
    // (+ three columns of the intensity-band mode).
    table2<float> grille;
    int32_t mg = 0, ng = 0;
    int32_t cpt2 = 0;            // number of hard-masked nodes
    table2<float> grilletmp2;    // rows 1..cpt2: x, y of the hard-masked nodes
    table2<int32_t> ib;          // (node, 2): interrogation box width, height
    table2<int32_t> is;          // (node, 2): search box width, height
    int32_t new_default = 0;     // 1: regular grid; 0: user grid file fgrille
};
