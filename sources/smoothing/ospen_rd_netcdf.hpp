// The smoothing program's reader of the velocity-field file and its summary of the record.
#pragma once

#include "fixed_text.hpp"
#include "modnetcdf.hpp"
#include "target_lock.hpp"

namespace ospen {

// Reads the file whole into cdf. name: the "-f" value; when it holds no ".nc" it is completed in place
// with ".nc" (cut to 120 characters). The file's "ro_patch" replaces cdf.ro when the first field has a
// grid. Any missing required item or failing read stops through handle_err.
void rd_netcdf(modnetcdf& cdf, fixed_text<120>& name);

// Prints the step flags, counts, scales and times, grid sizes, coefficients and the tables held.
void showmodnetcdf(const modnetcdf& cdf);

// The lock on the file that the run rewrites and extends (name: the "-f" value), held from the read to
// the last rename; waits while another program holds it.
target_lock lock_target(const fixed_text<120>& name);

// name completed with ".nc" when it holds none (the reader's and the appenders' rule).
void complete_name(fixed_text<120>& name);

}  // namespace ospen
