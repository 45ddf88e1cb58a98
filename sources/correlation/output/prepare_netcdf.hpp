// Conversion of the node table to the vector table of the velocity-field record, in physical units.
#pragma once

#include "qel1_state.hpp"

namespace qel1 {

// Fills s.cdf.v (one row per node of the node table, then one zero vector per hard-masked node),
// nb_vectors, nb_coord = nb_dim = 2 and constant_pixcm = 1 from s.grid, s.mek.test_seuil and the
// scales, time step and convect_flow held in s.cdf.
void prepare_netcdf(qel1_state& s);

}  // namespace qel1
