/*
 * Leaves the run state unchanged, so calling this stage has no effect.
 */
#include "rd_grille.hpp"

void rd_grille(qel1_state& s) { (void)s; }
