#include "ospen_wr_netcdf.hpp"

#include <netcdf.h>

#include <filesystem>

#include "cdf_error_handle.hpp"
#include "cdf_layout.hpp"
#include "cdf_write.hpp"
#include "console.hpp"
#include "ospen_rd_netcdf.hpp"
#include "stop.hpp"

namespace ospen {

namespace {

// The rewrite of the file read: what this writer does not define is carried over, but the patch grid
// that the run makes anew (the second field's when the file has one), with all that lies on its dimension.
cdf_write_profile rewrite_profile(const modnetcdf& c, const fixed_text<120>& name) {
    cdf_write_profile p;
    fixed_text<120> read = name;
    complete_name(read);
    std::error_code ec;
    if (std::filesystem::exists(read.trim(), ec)) p.carry_from = read.trim();
    const cdf_layout::field_names n(c.qel2 == 1 ? 2 : 1);
    p.not_carried = {n.patch_dim, n.patch, n.patch_nx, n.patch_ny, n.ro_patch, n.kc_patch};
    if (n.field == 1) p.not_carried.push_back("Patch");
    for (const char* item : cdf_layout::patch_items) p.not_carried.push_back(n.var(item));
    return p;
}

}  // namespace

void wr_netcdf(ospen_state& s, fixed_text<120>& name) {
    const cdf_write_profile profile = rewrite_profile(s.cdf, name);
    if (!name.contains(".nc")) name = name.adjustl().trim() + ".nc";
    const std::string file(name.adjustl().trim());
    console::line() << "Writing netcdf file " << file;
    console::line() << "nombre de vecteurs: " << s.cdf.nb_vectors;

    const std::string fault = cdf_record_fault(s.cdf);
    if (!fault.empty()) throw io_failure("write " + file + ": " + fault);

    safe_replace& out = output_file(s, file, false);
    int id = -1;
    handle_err(nc_create(out.path().c_str(), NC_CLOBBER, &id));
    out.nc().adopt(id);
    cdf_write_contents(id, s.cdf, profile);
    handle_err(out.nc().close());
    console::line() << "netcdf done";
}

}  // namespace ospen
