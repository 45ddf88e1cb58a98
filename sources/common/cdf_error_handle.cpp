#include "cdf_error_handle.hpp"

#include <netcdf.h>

#include "console.hpp"
#include "fixed_text.hpp"
#include "stop.hpp"

std::string cdf_error_text(int status) { return fixed_text<80>(nc_strerror(status)).str(); }

void handle_err(int status) {
    if (status == NC_NOERR) return;
    // The library's text in its 80-character field, trailing blanks included.
    console::line() << "netcdf_handle_error:" << cdf_error_text(status);
    throw stop{"Stopped"};
}
