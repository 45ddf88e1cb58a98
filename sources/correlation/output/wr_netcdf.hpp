// The correlation program's writer of the velocity-field file.
#pragma once

#include <string>

#include "qel1_state.hpp"

namespace qel1 {

// Writes s.cdf to a new velocity-field file (an existing file of that name is replaced).
// base: the output name, up to 256 characters; ".nc" is appended when it holds no ".nc".
// Every netCDF failure stops through handle_err ("netcdf_handle_error:" ..., "Stopped").
void wr_netcdf(qel1_state& s, const std::string& base);

}  // namespace qel1
