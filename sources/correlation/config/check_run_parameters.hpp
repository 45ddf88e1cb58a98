// Checks made right after the configuration reader, so that a run bound to fail writes no file.
#pragma once

#include "qel1_state.hpp"

namespace qel1 {

// Stops with "read_input" after a message naming the offending values when dt, pixcmx or pixcmy is 0
// or not finite,
// or when the box sizes do not satisfy 1 <= ibsx <= isrx and 1 <= ibsy <= isry.
void check_run_parameters(const qel1_state& s);

}  // namespace qel1
