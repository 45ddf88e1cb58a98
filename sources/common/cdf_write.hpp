// Layout-driven writer of the velocity-field file, shared by the programs' writers; each program
// names and creates the file itself and tells its few differences through a profile.
#pragma once

#include <string>

#include "cdf_error_handle.hpp"
#include "modnetcdf.hpp"

struct cdf_write_profile {
    cdf_status_check check = handle_err;  // run after every netCDF call
    bool run_attributes = true;           // write qel1 and convect_flow
    bool defining_attributes_line = true; // print "defining attributes" before the attributes
    const char* title = nullptr;          // when set, written as the title in place of the record's 256 characters
};

// Empty when the record holds every table the layout writes under its counts and flags
// (rows = count, enough columns); otherwise a short text naming what is missing.
std::string cdf_record_fault(const modnetcdf& c);

// On a file just created: defines every dimension, variable and global attribute that the record's
// flags call for, in the layout's order, ends define mode and writes every variable whole.
// The second field's patch grid is written whenever patch2 is 1. The caller closes the file.
void cdf_write_contents(int ncid, const modnetcdf& c, const cdf_write_profile& p);
