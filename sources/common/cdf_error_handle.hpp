// netCDF status checks.
#pragma once

#include <string>

// The status check a program runs after every required netCDF call: returns on 0, never returns otherwise.
using cdf_status_check = void (*)(int status);

// The library's error text of a status, taken into an 80-character field (blank-filled).
std::string cdf_error_text(int status);

// Status check of the correlation and smoothing programs: a non-zero status prints
// "netcdf_handle_error:" directly followed by the library's text blank-filled to 80 characters, and stops
// with "Stopped".
void handle_err(int status);
