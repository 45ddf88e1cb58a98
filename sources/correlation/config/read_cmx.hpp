// Reader of the ".cmx" configuration file: 30 text lines in a fixed order.
#pragma once

#include "qel1_state.hpp"

namespace qel1 {

// Reads the file named by s.mek.configfilename into the run parameters (s.mek) and the acquisition
// values of s.cdf, and builds a first node grid with defaultmesh. Names without a "/" are taken in the
// directory of the configuration file. A file that cannot be opened stops the run after
// "Error while opening :"; a first line not beginning with "#" stops it silently; a file of fewer than
// 30 lines is an io_failure.
void read_cmx(qel1_state& s);

}  // namespace qel1
