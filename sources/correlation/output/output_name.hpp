// The output base name of a correlation run, from the configuration style and its names.
#pragma once

#include <string>

#include "qel1_state.hpp"

namespace qel1 {

// Forms the 256-character base name by the rule of the configuration style; sets mek.indx.
// The older and ".cmx" styles cut their name at its last "." or "_" within its last path
// component, and keep the whole name when that component holds none.
// Returns the name without trailing blanks.
std::string output_base_name(qel1_state& s);

}  // namespace qel1
