// Peak search of the neighbour-product correction: the peak of each node's product plane, refined
// on the node's own plane around it.
#pragma once

#include "qel1_state.hpp"

namespace qel1 {

// For every node whose status code is not 0, not in [3, 4) and not 4 (those print "masked"):
//  - fits the peak (uh, vh) of its product plane s.hart.corr_tab_hart; fit unstable: status 9;
//  - peak within 3 cells of the plane edge: status -2 with the product peak's displacement and
//    value (counted in cpttoosmall);
//  - fits the 5 x 5 window of the node's own plane around (nint(uh), nint(vh)); unstable: status 9.1;
//  - when the refined and the product displacements agree to the nearest pixel in x and in y:
//    status 1 with the refined displacement and value; otherwise status 2 with the product
//    displacement and correlation -1 (counted in cpthart).
// Displacements go to columns 4 and 5 as minus the displacement of image B against image A, global
// shift included. Prints its progress and three summary lines; s.res holds nothing afterwards.
void find_peak_hart(qel1_state& s);

}  // namespace qel1
