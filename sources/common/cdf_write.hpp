// Layout-driven writer of the velocity-field file, shared by the programs' writers; each program
// names and creates the file itself and tells its few differences through a profile.
#pragma once

#include <string>
#include <vector>

#include "cdf_error_handle.hpp"
#include "modnetcdf.hpp"

struct cdf_write_profile {
    cdf_status_check check = handle_err;  // run after every netCDF call
    bool run_attributes = true;           // write qel1 and convect_flow
    bool defining_attributes_line = true; // print "defining attributes" before the attributes
    const char* title = nullptr;          // when set, written as the title in place of the record's 256 characters
    // A rewrite: the file whose items the writer does not define itself are carried into the new one.
    std::string carry_from;
    std::vector<std::string> not_carried;  // names of dimensions, variables and global attributes left behind
};

// Empty when the record holds every table the layout writes under its counts and flags
// (rows = count, enough columns); otherwise a short text naming what is missing.
std::string cdf_record_fault(const modnetcdf& c);

// On a file just created: defines every dimension, variable and global attribute that the record's
// flags call for, in the layout's order, ends define mode and writes every variable whole.
// The second field's patch grid is written whenever patch2 is 1. The caller closes the file.
//
// With carry_from, every item of that file that the writer does not define is then carried over
// unchanged, after the writer's own (so that those keep their order and ids): global attributes,
// variables with their attributes and data, and the dimensions they need, of the same lengths (the
// unlimited one stays unlimited); the attributes of the writer's own variables too. Not carried: the
// not_carried names, a variable on a not_carried dimension (a line names it), "Fix", "Patch" and
// "Absolut_time_T0" where the writer defines "fix", "patch" and "absolut_time_T0" (readers take those
// first), items of a type or in a group that a classic file cannot hold (a line names each). A
// variable whose dimension the writer defines with another length stops the run.
void cdf_write_contents(int ncid, const modnetcdf& c, const cdf_write_profile& p);
