/*
 * Adds the ro=0 grid to the output file as six more variables on the dimension that the
 * smoothed-grid append defined. It reopens the file in define mode, looks the dimension up,
 * defines the variables, and then writes columns 3 to 8 of vd.
 */
#include <netcdf.h>

#include <array>
#include <cstddef>

#include "add_patch_results.hpp"
#include "cdf_error_handle.hpp"
#include "cdf_layout.hpp"
#include "console.hpp"
#include "ospen_rd_netcdf.hpp"

namespace ospen {

void add_patch_results_cdf_0(ospen_state& s, fixed_text<120>& name) {
    modnetcdf& c = s.cdf;
    console::line() << "Adding patch results to netcdf file ro=0";
    complete_name(name);

    const int f = c.qel2 == 1 ? 2 : 1;
    const cdf_layout::field_names n(f);
    if (f == 2) c.nb_vec2_patch = c.nb_vec_patch;

    const int id = detail::open_for_append(s, name);
    if (f == 1) console::line() << int32_t{2};
    int dim = -1;
    // The status is held back so that the plain message can be printed before handle_err stops the
    // run.
    const int st = nc_inq_dimid(id, n.patch_dim.c_str(), &dim);
    if (st != NC_NOERR && f == 1) console::line() << "nb_vec_patch not defined !";
    handle_err(st);
    std::array<int, 6> vars{};
    // Items 8 to 13 follow the eight names used by the smoothed grid; vars[k] receives column k +
    // 3.
    for (std::size_t k = 0; k < vars.size(); ++k)
        handle_err(nc_def_var(id, n.var(cdf_layout::patch_items[k + 8]).c_str(), NC_FLOAT, 1, &dim, &vars[k]));
    handle_err(nc_enddef(id));
    detail::put_columns(id, c.vd, c.nb_vec_patch, vars.data(), 3, 6);
    if (f == 1) console::line() << int32_t{1};
    handle_err(s.out->nc().close());
    console::line() << "netcdf done";
}

}  // namespace ospen
