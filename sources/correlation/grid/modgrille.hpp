// Node grid: the node table and the mask selection's results.
#pragma once

#include <cstdint>

#include "table.hpp"

namespace qel1 {

// Columns of the node table.
namespace grille_col {
constexpr int x = 1, y = 2, status = 3, dx = 4, dy = 5, corr = 6, spare = 7;
// Intensity-band mode: the band method's displacements and correlation.
constexpr int band_dx = 8, band_dy = 9, band_corr = 10;
constexpr int count = 7, count_band = 10;
}  // namespace grille_col

// Status codes of a node (column grille_col::status).
namespace node_status {
constexpr float masked = 0.0f;          // zero vector of a hard-masked node
constexpr float fresh = -1.0f;          // retained, not yet searched
constexpr float valid = 1.0f;
constexpr float hart_preferred = 2.0f;  // product peak kept
constexpr float mean_too_low = 3.0f;    // interrogation box mean not above the intensity minimum
constexpr float avg_null = 3.1f;
constexpr float avg_and_corr_low = 3.2f;
constexpr float unstable = 3.3f;        // peak fit unstable
constexpr float corr_too_low = 4.0f;
constexpr float hart_unstable = 9.0f;      // fit of the product plane unstable
constexpr float hart_bis_unstable = 9.1f;  // fit of the refinement window unstable
constexpr float box_too_small = -2.0f;     // peak at the plane's edge

// The peak searches skip these nodes.
inline bool skipped(float f) { return f == masked || (f >= 3.0f && f < 4.0f) || f == corr_too_low; }
}  // namespace node_status

struct modgrille {
    // One row per node: x, y, status F, x displacement, y displacement, correlation, spare
    // (+ three columns of the intensity-band mode).
    table2<float> grille{"grille"};
    int32_t mg = 0, ng = 0;
    int32_t cpt2 = 0;                        // number of hard-masked nodes
    table2<float> grilletmp2{"grilletmp2"};  // rows 1..cpt2: x, y of the hard-masked nodes
    table2<int32_t> ib{"ib"};                // (node, 2): interrogation box width, height
    table2<int32_t> is{"is"};                // (node, 2): search box width, height
    int32_t new_default = 0;                 // 1: regular grid; 0: user grid file fgrille
};

}  // namespace qel1
