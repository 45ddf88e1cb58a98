// The smoothing program's rewrite of the velocity-field file.
#pragma once

#include "fixed_text.hpp"
#include "ospen.hpp"

namespace ospen {

// Writes s.cdf whole, less the patch grid whose flag is clear, into the run's new file (see
// output_file): the user's file is replaced only when the whole run has succeeded. name: completed in
// place with ".nc" (leading blanks removed) when it holds none. Every netCDF failure stops through
// handle_err. What the file read holds beyond what the writer defines is carried over (see
// cdf_write_contents), but the patch grid that the run makes anew and whatever lies on its dimension.
void wr_netcdf(ospen_state& s, fixed_text<120>& name);

}  // namespace ospen
