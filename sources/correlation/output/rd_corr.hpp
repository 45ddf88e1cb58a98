// Statistics of the status codes after the peak search.
#pragma once

#include "qel1_state.hpp"

namespace qel1 {

// Counts the nodes of s.grid.grille by status code (column 3) into the ten counters of s.cdf, prints
// the counts that are not 0 and, when some peaks lay at the edge of their plane (-2), a warning box.
void rd_corr(qel1_state& s);

}  // namespace qel1
