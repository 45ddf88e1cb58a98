// Velocity-field fixtures written straight through the netCDF C API, independent of the code under test.
#pragma once

#include <netcdf.h>

#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace cdf_fixture {

// Throws, naming what failed, when a library call does not succeed.
inline void check(int status, const std::string& what) {
    if (status != NC_NOERR) throw std::runtime_error(what + ": " + nc_strerror(status));
}

// Builds a classic file: dimensions, one-dimensional variables and global attributes are defined
// first, the variables' data is written on finish().
class builder {
public:
    explicit builder(const std::string& path) { check(nc_create(path.c_str(), NC_CLOBBER, &id_), "create " + path); }
    builder(const builder&) = delete;
    builder& operator=(const builder&) = delete;

    int dim(const std::string& name, std::size_t len) {
        int d = -1;
        check(nc_def_dim(id_, name.c_str(), len, &d), name);
        dims_[name] = d;
        return d;
    }
    void floats(const std::string& name, int dim, std::vector<float> values) {
        fdata_.emplace_back(var(name, NC_FLOAT, dim), std::move(values));
    }
    void floats(const std::string& name, const std::string& dim, std::vector<float> values) {
        floats(name, dims_.at(dim), std::move(values));
    }
    void ints(const std::string& name, int dim, std::vector<int> values) {
        idata_.emplace_back(var(name, NC_INT, dim), std::move(values));
    }
    void ints(const std::string& name, const std::string& dim, std::vector<int> values) {
        ints(name, dims_.at(dim), std::move(values));
    }
    void att(const std::string& name, int value) {
        check(nc_put_att_int(id_, NC_GLOBAL, name.c_str(), NC_INT, 1, &value), name);
    }
    void att(const std::string& name, float value) {
        check(nc_put_att_float(id_, NC_GLOBAL, name.c_str(), NC_FLOAT, 1, &value), name);
    }
    void att(const std::string& name, double value) {
        check(nc_put_att_double(id_, NC_GLOBAL, name.c_str(), NC_DOUBLE, 1, &value), name);
    }
    void att(const std::string& name, const std::string& text) {
        check(nc_put_att_text(id_, NC_GLOBAL, name.c_str(), text.size(), text.data()), name);
    }
    void finish() {
        check(nc_enddef(id_), "enddef");
        for (const auto& [v, d] : fdata_) check(nc_put_var_float(id_, v, d.data()), "put float data");
        for (const auto& [v, d] : idata_) check(nc_put_var_int(id_, v, d.data()), "put int data");
        check(nc_close(id_), "close");
    }

private:
    int var(const std::string& name, nc_type type, int dim) {
        int v = -1;
        check(nc_def_var(id_, name.c_str(), type, 1, &dim, &v), name);
        return v;
    }

    int id_ = -1;
    std::map<std::string, int> dims_;
    std::vector<std::pair<int, std::vector<float>>> fdata_;
    std::vector<std::pair<int, std::vector<int>>> idata_;
};

// Opens an existing file in define mode, lets change(ncid) alter it, and closes it.
template <class F>
void redefine(const std::string& path, F change) {
    int id = -1;
    check(nc_open(path.c_str(), NC_WRITE, &id), "open " + path);
    check(nc_redef(id), "redef " + path);
    change(id);
    check(nc_close(id), "close " + path);
}

}  // namespace cdf_fixture
