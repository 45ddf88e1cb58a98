// Appending the gridded results of a pass to the run's new velocity-field file.
#pragma once

#include "fixed_text.hpp"
#include "ospen.hpp"

namespace ospen {

// Appends the smoothed grid, columns 1 to 8 of s.cdf.vd, with the step flag, the grid dimension and sizes,
// ro_patch and kc_patch; the second field's names when s.cdf.qel2 is 1. Sets the field's patch flag
// (and, for the second field, its grid sizes and coefficients). name: completed with ".nc" when it holds
// none. The file is the run's new file (see output_file). Every netCDF failure stops through handle_err.
void add_patch_results_cdf(ospen_state& s, fixed_text<120>& name);

// Appends the interpolated grid, columns 3 to 8 of s.cdf.vd, on the grid dimension made by
// add_patch_results_cdf ("nb_vec_patch not defined !" and a stop when the file has none).
void add_patch_results_cdf_0(ospen_state& s, fixed_text<120>& name);

namespace detail {
// Opens the run's new file for writing in define mode.
int open_for_append(ospen_state& s, const fixed_text<120>& name);
// Writes the given columns of vd as the named float variables, whole, through one work vector.
void put_columns(int ncid, const table2<float>& vd, int32_t rows, const int* vars, int first_column, int count);
}  // namespace detail

}  // namespace ospen
