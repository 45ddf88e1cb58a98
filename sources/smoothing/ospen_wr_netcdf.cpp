#include "ospen_wr_netcdf.hpp"

#include <netcdf.h>

#include "cdf_error_handle.hpp"
#include "cdf_write.hpp"
#include "console.hpp"
#include "stop.hpp"

namespace ospen {

void wr_netcdf(ospen_state& s, fixed_text<120>& name) {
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
    cdf_write_contents(id, s.cdf, cdf_write_profile{});
    handle_err(out.nc().close());
    console::line() << "netcdf done";
}

}  // namespace ospen
