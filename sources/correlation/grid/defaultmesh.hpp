// Candidate nodes of the correlation: the regular grid or the nodes of a user grid file.
#pragma once

#include "qel1_state.hpp"

namespace qel1 {

// Fills s.grid.grille (columns 1 and 2), mg and ng from the run parameters:
//   new_default = 1: regular grid, x from (isrx+1)/2 to nx-(isrx-1)/2 by dxshift, y likewise with
//                    isry and dyshift; rows of increasing y, increasing x within a row;
//   new_default = 0: the nodes of the grid file fgrille, in file order.
// A regular-grid spacing of 0 stops the run; a grid file that cannot be read is an io_failure, and so
// is a grid of more nodes than an int32_t counts. Each call replaces the node table of the previous one.
//
// The configuration readers call it before the images have fixed nx and ny (mesh_sizes::unconfirmed):
// that call prints its lines and reads a grid file through, but leaves the node table empty (mg = ng = 0,
// or the grid file's counts); the driver's call after the images builds the grid that is used.
enum class mesh_sizes { confirmed, unconfirmed };
void defaultmesh(qel1_state& s, mesh_sizes sizes = mesh_sizes::confirmed);

}  // namespace qel1
