#include "keldmark_io.hpp"

#include <netcdf.h>

#include <filesystem>

#include "cdf_error_handle.hpp"
#include "cdf_read.hpp"
#include "cdf_write.hpp"
#include "console.hpp"
#include "fixed_text.hpp"
#include "safe_replace.hpp"
#include "stop.hpp"
#include "target_lock.hpp"

namespace keldmark {

namespace {

// "<base>.nc", base without its trailing blanks.
std::string file_name(const std::string& base) { return fixed_text<120>(base).trim() + ".nc"; }

}  // namespace

void handle_err(int status) {
    if (status == NC_NOERR) return;
    console::line() << cdf_error_text(status);
    throw stop{"Stopped"};
}

target_lock lock_target(const std::string& base) { return target_lock::acquired(file_name(base)); }

void rd_netcdf(modnetcdf& cdf, const std::string& base) {
    cdf_read_profile p;
    p.check = handle_err;
    p.coords_first = false;
    p.run_attributes = false;
    p.title_chars = 120;
    p.flagging_lines = true;
    cdf_read(file_name(base), cdf, p);
}

void wr_netcdf(const modnetcdf& cdf, const std::string& base) {
    console::line() << "Writing netcdf file ";
    console::line() << "nombre de vecteurs: " << cdf.nb_vectors;

    safe_replace tmp(file_name(base), "keldmark");
    const std::string fault = cdf_record_fault(cdf);
    if (!fault.empty()) throw io_failure("write " + tmp.target() + ": " + fault);

    // An existing file that may not be written stays as it is, as a clobbering create would leave it.
    handle_err(tmp.create());
    int id = -1;
    handle_err(nc_create(tmp.path().c_str(), NC_CLOBBER, &id));
    tmp.nc().adopt(id);

    cdf_write_profile p;
    p.check = handle_err;
    p.run_attributes = false;
    p.defining_attributes_line = false;
    p.title = "new dataset";
    // The file read keeps what this writer does not define; qel1 is not carried.
    std::error_code ec;
    if (std::filesystem::exists(file_name(base), ec)) p.carry_from = file_name(base);
    p.not_carried = {"qel1"};
    cdf_write_contents(id, cdf, p);
    handle_err(tmp.nc().close());
    // The new file is on the disk, with the old one's owner and permissions, before it takes its place.
    handle_err(tmp.sync());
    tmp.commit();
    console::line() << "netcdf done";
}

}  // namespace keldmark
