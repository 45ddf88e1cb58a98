// Reader of the velocity-field file, shared by the programs' readers; each program tells its
// differences (order of the shape attributes, carried run attributes, title, progress lines,
// status check) through a profile.
#pragma once

#include <cstddef>
#include <string>

#include "cdf_error_handle.hpp"
#include "modnetcdf.hpp"

struct cdf_read_profile {
    cdf_status_check check = handle_err;  // run after every required netCDF call
    bool coords_first = false;      // nb_coord, nb_dim read before everything else (otherwise after the step groups)
    bool run_attributes = false;    // probe qel1 (absent: 0) and convect_flow (absent: 1)
    std::size_t title_chars = 0;    // > 0: title required, at most this many characters kept; 0: not read
    bool flagging_lines = false;    // the flagging program's progress lines
    bool smoothing_lines = false;   // the smoothing program's progress lines (and, with the record's
                                    // verbose switch, its lines on the marks)
};

// Reads the file whole into c: both fields with their marks and user columns, both patch grids,
// the step flags, scales and times. Step flags absent from the file read 0, "Fix", "Patch" and
// "Absolut_time_T0" are accepted in second place. Every variable must lie on its group's dimension
// (checked before any data are read); nb_coord and nb_dim must be 2 or 3. v and v2 get 7 columns,
// 9 when the field has a Z or W, which are read into columns 8 and 9. The second patch grid is read
// whenever patch2 is 1. Any failure of a required step stops the run.
void cdf_read(const std::string& file, modnetcdf& c, const cdf_read_profile& p);
