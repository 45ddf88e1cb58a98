// Mask and node selection: the final node table and the box sizes of every node.
#pragma once

#include "qel1_state.hpp"

namespace qel1 {

// Reads the mask (yorn "y"/"Y"), keeps the nodes whose mask level is >= 200, drops those in
// 20..199 and lists those below 20 in grilletmp2 (cpt2 of them). Leaves grille as the list of kept
// nodes (x, y, -1, xoffset, yoffset, 0, 0 [, 0, 0, 0 in the intensity-band mode]), mg = kept count,
// ng = 1, and ib/is = the box sizes of every node. A mask that cannot be used stops the run.
void rd_grille(qel1_state& s);

}  // namespace qel1
