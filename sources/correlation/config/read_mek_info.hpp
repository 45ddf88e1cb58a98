// Reader of the older, line-oriented configuration style and of its mask-list file.
#pragma once

#include "qel1_state.hpp"

namespace qel1 {

// Reads the file named by s.mek.configfilename into the run parameters (s.mek) and the acquisition
// values of s.cdf. The grid file named in the configuration is used when it exists; otherwise the
// regular grid is built at once with defaultmesh. Names are taken as they stand.
//
// A configuration file that cannot be opened stops the run after "Error while opening :"; an early end
// of the file, or a number record holding something else than numbers, is an io_failure naming the
// line. With the mask-list switch on, the mask name is looked up in the mask-list file by the first five
// characters of the first image name; a missing list or key is an io_failure, and nothing is created.
void read_mek_info(qel1_state& s);

}  // namespace qel1
