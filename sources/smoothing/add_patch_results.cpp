/*
 * Appends the smoothed grid of one pass to the run's output file, and supplies the open and
 * column-writing helpers shared with the ro=0 append. The target field follows from qel2; for the
 * second field the grid values held under the first field's names are copied to the second's
 * before they are written. Dimension, attributes and variables are defined first, then define mode
 * ends and the columns of vd are written. This append has to come before the ro=0 one, which looks
 * up the dimension created here.
 */
#include "add_patch_results.hpp"

#include <netcdf.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "cdf_error_handle.hpp"
#include "cdf_layout.hpp"
#include "console.hpp"
#include "ospen_rd_netcdf.hpp"
#include "stop.hpp"

namespace ospen {

namespace detail {

// The id is adopted before the next call that can fail, so it already has an owner if nc_redef
// stops the run. Callers use the returned id but close through the output object, not with
// nc_close.
int open_for_append(ospen_state& s, const fixed_text<120>& name) {
    safe_replace& out = output_file(s, name.trim(), true);
    int id = -1;
    handle_err(nc_open(out.path().c_str(), NC_WRITE, &id));
    out.nc().adopt(id);
    handle_err(nc_redef(id));
    return id;
}

// nc_put_var_float writes a whole variable, so rows must equal the length of its dimension. The
// range check comes before any write: first column 3 with count 6 needs columns 3 to 8.
void put_columns(int ncid, const table2<float>& vd, int32_t rows, const int* vars, int first_column, int count) {
    if (rows < 1 || vd.lo1() != 1 || vd.hi1() < rows || vd.lo2() > first_column ||
        vd.hi2() < first_column + count - 1)
        throw io_failure("grid table does not hold " + std::to_string(rows) + " rows of columns " +
                         std::to_string(first_column) + " to " + std::to_string(first_column + count - 1));
    std::vector<float> work(static_cast<std::size_t>(rows));
    for (int k = 0; k < count; ++k) {
        for (int32_t i = 1; i <= rows; ++i) work[static_cast<std::size_t>(i - 1)] = vd(i, first_column + k);
        handle_err(nc_put_var_float(ncid, vars[k], work.data()));
    }
}

}  // namespace detail

void add_patch_results_cdf(ospen_state& s, fixed_text<120>& name) {
    modnetcdf& c = s.cdf;
    console::line() << "Adding patch results to netcdf file ";
    complete_name(name);
    console::line() << "*************************" << name.trimmed() << "*";

    const int f = c.qel2 == 1 ? 2 : 1;
    const cdf_layout::field_names n(f);
    const auto fl = cdf_layout::field(c, f);
    if (f == 2) c.nb_vec2_patch = c.nb_vec_patch;
    const int32_t rows = c.nb_vec_patch;

    const int id = detail::open_for_append(s, name);
    fl.patch = 1;
    const int one = 1;
    handle_err(nc_put_att_int(id, NC_GLOBAL, n.patch.c_str(), NC_INT, 1, &one));
    int dim = -1;
    handle_err(nc_def_dim(id, n.patch_dim.c_str(), static_cast<std::size_t>(rows), &dim));
    // These copies must precede the reads through fl just below, which for field 2 look at the
    // second field's members.
    if (f == 2) {
        c.patch2_nx = c.patch_nx;
        c.patch2_ny = c.patch_ny;
    }
    const int nx = fl.patch_nx, ny = fl.patch_ny;
    handle_err(nc_put_att_int(id, NC_GLOBAL, n.patch_nx.c_str(), NC_INT, 1, &nx));
    handle_err(nc_put_att_int(id, NC_GLOBAL, n.patch_ny.c_str(), NC_INT, 1, &ny));
    // Ids are kept in column order: vars[k] receives column k + 1 of vd.
    std::array<int, 8> vars{};
    for (std::size_t k = 0; k < vars.size(); ++k)
        handle_err(nc_def_var(id, n.var(cdf_layout::patch_items[k]).c_str(), NC_FLOAT, 1, &dim, &vars[k]));
    if (f == 2) {
        c.ro2 = c.ro;
        c.kc2 = c.kc;
    }
    const double ro = fl.ro;
    const float kc = fl.kc;
    handle_err(nc_put_att_double(id, NC_GLOBAL, n.ro_patch.c_str(), NC_DOUBLE, 1, &ro));
    handle_err(nc_put_att_float(id, NC_GLOBAL, n.kc_patch.c_str(), NC_FLOAT, 1, &kc));
    // Data can be written only after define mode ends, so each definition and attribute stands
    // above this call.
    handle_err(nc_enddef(id));
    detail::put_columns(id, c.vd, rows, vars.data(), 1, 8);
    handle_err(s.out->nc().close());
    console::line() << "netcdf done";
}

}  // namespace ospen
