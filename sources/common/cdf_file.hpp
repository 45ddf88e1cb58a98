// An open netCDF file id that is closed when it goes out of scope (after a stop half-way, say).
#pragma once

#include <netcdf.h>

class cdf_file {
public:
    cdf_file() = default;
    cdf_file(const cdf_file&) = delete;
    cdf_file& operator=(const cdf_file&) = delete;
    ~cdf_file() {
        if (open_) nc_close(id_);
    }

    // Takes over an id that nc_open or nc_create has just set.
    void adopt(int id) {
        id_ = id;
        open_ = true;
    }
    int id() const { return id_; }
    bool is_open() const { return open_; }

    // Closes the file and returns the library's status.
    int close() {
        open_ = false;
        return nc_close(id_);
    }
    // Gives the file up without keeping its changes (a file still in its first define mode is deleted).
    void abort() {
        if (open_) nc_abort(id_);
        open_ = false;
    }

private:
    int id_ = -1;
    bool open_ = false;
};
