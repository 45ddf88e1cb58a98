// The flagging program's reader and writer of the velocity-field file, and its netCDF status check.
#pragma once

#include <string>

#include "modnetcdf.hpp"
#include "target_lock.hpp"

namespace keldmark {

// Status check after a required netCDF call: 0 returns; any other status prints the library's
// error text alone on one line and stops with "Stopped".
void handle_err(int status);

// The lock on "<base>.nc", held from the read to the rewrite; waits while another program holds it.
target_lock lock_target(const std::string& base);

// Reads "<base>.nc" whole into cdf (base: the name without extension; trailing blanks ignored).
// Returns only when every required item was found; any failure stops through handle_err.
void rd_netcdf(modnetcdf& cdf, const std::string& base);

// Re-creates "<base>.nc" from cdf. The new file is written under a temporary name in the same
// directory and renamed over the old one only when every netCDF call succeeded; on a failure the
// old file is left as it was and the temporary file is removed. What the old file holds beyond what
// this writer defines is carried over (see cdf_write_contents), but its qel1 attribute.
void wr_netcdf(const modnetcdf& cdf, const std::string& base);

}  // namespace keldmark
