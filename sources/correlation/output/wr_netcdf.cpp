#include "wr_netcdf.hpp"

#include <netcdf.h>

#include "cdf_error_handle.hpp"
#include "cdf_write.hpp"
#include "console.hpp"
#include "fixed_text.hpp"
#include "safe_replace.hpp"
#include "stop.hpp"
#include "target_lock.hpp"

namespace qel1 {

void wr_netcdf(qel1_state& s, const std::string& base) {
    const modnetcdf& c = s.cdf;
    console::line() << "wr_cdf_finale v0.1";

    fixed_text<256> name(base);
    if (!name.contains(".nc")) name = name.adjustl().trim() + ".nc";
    // The file name ends at the last '.', 'n' or 'c' of the name.
    const auto p = static_cast<int32_t>(name.scan_last(".nc"));
    const std::string file(name.sub(1, static_cast<std::size_t>(p)));
    console::line() << "Writing netcdf file " << p << "+**" << file << "**";
    console::line() << "nombre de vecteurs: " << c.nb_vectors;

    const std::string fault = cdf_record_fault(c);
    if (!fault.empty()) throw io_failure("write " + file + ": " + fault);

    // Written beside the old file and renamed over it only when the whole write succeeded.
    // The lock makes a rewriter of the same file (keldmark, ospen) finish before or start after this one.
    const target_lock lock = target_lock::acquired(file);
    safe_replace tmp(file, "qel1");
    handle_err(tmp.create());
    int id = -1;
    handle_err(nc_create(tmp.path().c_str(), NC_CLOBBER, &id));
    tmp.nc().adopt(id);
    console::line() << file << "CREATED";

    cdf_write_contents(id, c, cdf_write_profile{});
    handle_err(tmp.nc().close());
    handle_err(tmp.sync());
    tmp.commit();
    console::line() << "netcdf done";
}

}  // namespace qel1
