// Test kit: velocity-field fixtures written and read straight through the netCDF C API, independent of
// the code under test.
#pragma once

#include <netcdf.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace cdf_fixture {

// Throws, naming what failed, when a library call does not succeed.
inline void check(int status, const std::string& what) {
    // The exception ends the running test with a message that starts with the given name, so a
    // broken fixture isn't mistaken for a wrong result of the program.
    if (status != NC_NOERR) throw std::runtime_error(what + ": " + nc_strerror(status));
}

// Builds a classic file: dimensions, one-dimensional variables and global attributes are defined
// first, the variables' data is written on finish().
class builder {
public:
    // An existing file of that name is overwritten. The new file starts in define mode, which the
    // definitions below rely on until finish() ends it.
    explicit builder(const std::string& path) { check(nc_create(path.c_str(), NC_CLOBBER, &id_), "create " + path); }
    // A copy would share the same open file id, and both objects could then write and close it.
    builder(const builder&) = delete;
    builder& operator=(const builder&) = delete;

    // Has to run before a variable names the dimension. A length of 0 is the library's
    // NC_UNLIMITED, so it makes a record dimension without records, and a classic file can have
    // only one of those.
    int dim(const std::string& name, std::size_t len) {
        int d = -1;
        check(nc_def_dim(id_, name.c_str(), len, &d), name);
        dims_[name] = d;
        return d;
    }
    // Defines the variable at once but keeps the values back, because a classic file takes no data
    // in define mode. There must be as many values as the dimension is long: finish() hands the
    // library a bare pointer, and the library reads the full length from it.
    void floats(const std::string& name, int dim, std::vector<float> values) {
        fdata_.emplace_back(var(name, NC_FLOAT, dim), std::move(values));
    }
    // Finds the dimension by name; at() throws std::out_of_range when dim() has not defined it in
    // this builder.
    void floats(const std::string& name, const std::string& dim, std::vector<float> values) {
        floats(name, dims_.at(dim), std::move(values));
    }
    void ints(const std::string& name, int dim, std::vector<int> values) {
        idata_.emplace_back(var(name, NC_INT, dim), std::move(values));
    }
    void ints(const std::string& name, const std::string& dim, std::vector<int> values) {
        ints(name, dims_.at(dim), std::move(values));
    }
    // The C++ type of the argument picks the stored type: 9 becomes an int attribute, 9.0f a float
    // and 9.0 a double. Changing a literal in a fixture therefore changes the file's layout, not
    // just a value.
    void att(const std::string& name, int value) {
        check(nc_put_att_int(id_, NC_GLOBAL, name.c_str(), NC_INT, 1, &value), name);
    }
    void att(const std::string& name, float value) {
        check(nc_put_att_float(id_, NC_GLOBAL, name.c_str(), NC_FLOAT, 1, &value), name);
    }
    void att(const std::string& name, double value) {
        check(nc_put_att_double(id_, NC_GLOBAL, name.c_str(), NC_DOUBLE, 1, &value), name);
    }
    // The length comes from size(), so no terminator is added and NUL characters inside the text
    // are stored. A title of 256 NULs really takes 256 characters.
    void att(const std::string& name, const std::string& text) {
        check(nc_put_att_text(id_, NC_GLOBAL, name.c_str(), text.size(), text.data()), name);
    }
    // Must be the last call, and made once: nc_enddef closes the definitions, the stored values
    // can be written only after it, and nc_close completes the file. Reading the file back makes
    // sense only afterwards.
    void finish() {
        check(nc_enddef(id_), "enddef");
        for (const auto& [v, d] : fdata_) check(nc_put_var_float(id_, v, d.data()), "put float data");
        for (const auto& [v, d] : idata_) check(nc_put_var_int(id_, v, d.data()), "put int data");
        check(nc_close(id_), "close");
    }

private:
    // Defines a variable over a single dimension and returns its id, which is the key that later
    // joins the stored values to it.
    int var(const std::string& name, nc_type type, int dim) {
        int v = -1;
        check(nc_def_var(id_, name.c_str(), type, 1, &dim, &v), name);
        return v;
    }

    int id_ = -1;
    std::map<std::string, int> dims_;
    // Variable ids with their values, waiting for finish().
    std::vector<std::pair<int, std::vector<float>>> fdata_;
    std::vector<std::pair<int, std::vector<int>>> idata_;
};

// Opens an existing file in define mode, lets change(ncid) alter it, and closes it.
template <class F>
void redefine(const std::string& path, F change) {
    int id = -1;
    check(nc_open(path.c_str(), NC_WRITE, &id), "open " + path);
    check(nc_redef(id), "redef " + path);
    // The callback gets the raw file id in define mode and may add, rename or delete. It may also
    // end define mode itself to write data; if it doesn't, nc_close does so.
    change(id);
    check(nc_close(id), "close " + path);
}

// ---- velocity-field files ----------------------------------------------------------------------------

// base + 1, ..., base + n.
inline std::vector<float> seq(int n, float base) {
    // For example seq(3, 10) gives 11, 12, 13, and n = 0 gives an empty vector.
    std::vector<float> r;
    for (int i = 1; i <= n; ++i) r.push_back(base + static_cast<float>(i));
    return r;
}

// Name suffixes of a field's vectors and of its patch grid's columns, in the order of definition.
inline constexpr const char* vector_suffixes[] = {"X", "Y", "U", "V", "C", "F"};
// The position in this list sets the values patch_grid writes: patch_X is column 1 and starts at
// base + 101, patch0_DVDY is column 14 and starts at base + 1401. Reordering the names changes the
// data as well as the order of the variables.
inline constexpr const char* grid_suffixes[] = {"patch_X",     "patch_Y",     "patch_U",     "patch_V",
                                                "patch_DUDX",  "patch_DUDY",  "patch_DVDX",  "patch_DVDY",
                                                "patch0_U",    "patch0_V",    "patch0_DUDX", "patch0_DUDY",
                                                "patch0_DVDX", "patch0_DVDY"};

// One field's vectors: value i of suffix k is base + 10 k + i.
inline void field_vars(builder& b, const std::string& prefix, const std::string& dim, int n, float base) {
    // k is raised before use, so X is series 1. With base 0 and n = 2, U is series 3 and holds 31
    // and 32. Values are unique across the columns up to n = 10; at n = 11 the last U value, 41,
    // equals the first V value.
    int k = 0;
    for (const char* s : vector_suffixes) b.floats(prefix + s, dim, seq(n, base + 10.0f * static_cast<float>(++k)));
}

// A patch grid of n points of the first (p empty) or second (p "2") field: value i of column k is
// base + 100 k + i.
inline void patch_grid(builder& b, const std::string& prefix, const std::string& p, int n, float base, double ro) {
    // The function defines the grid's dimension itself, so it can run once per field in a builder.
    // The grid is written as a single row, nx = n and ny = 1, which keeps nx * ny equal to the
    // number of points. With base 0, patch_DUDX is column 5 and its second value is 502. ro is
    // stored as a double and kc as a float.
    const std::string dim = p.empty() ? "nb_vec_patch" : "nb_vec2_patch";
    b.dim(dim, static_cast<std::size_t>(n));
    int k = 0;
    for (const char* s : grid_suffixes) b.floats(prefix + s, dim, seq(n, base + 100.0f * static_cast<float>(++k)));
    b.att("patch" + p + "_nx", n);
    b.att("patch" + p + "_ny", 1);
    b.att("ro" + p + "_patch", ro);
    b.att("kc" + p + "_patch", 9.0f);
}

// The global attributes of a plane field that the correlation program writes after the vectors.
struct field_attributes {
    // Callers name the members they change with designated initializers, which must follow this
    // order of declaration.
    int convect_flow = 1;
    float pixcmx = 1.0f, pixcmy = 1.0f, t0 = 0.0f, dt = 1.0f;
};

// Those attributes in the program's order, title blank.
inline void field_atts(builder& b, const field_attributes& a) {
    // The calls run in the order in which the attributes are to appear in the file, and
    // reader::atts() gives them back in that order. The types are part of the layout too: the
    // flags and counts are ints, the scales and times floats.
    b.att("qel1", 0);
    b.att("convect_flow", a.convect_flow);
    b.att("nb_coord", 2);
    b.att("nb_dim", 2);
    b.att("constant_pixcm", 1);
    b.att("pixcmx", a.pixcmx);
    b.att("pixcmy", a.pixcmy);
    b.att("absolut_time_T0", a.t0);
    b.att("hart", 0);
    b.att("dt", a.dt);
    b.att("title", std::string(256, '\0'));
}

// A file as the correlation program writes it, n vectors (field_vars, base 0); extra() adds to the
// definitions.
inline void correlation_file(const std::string& path, int n, const std::function<void(builder&)>& extra = {},
                             int convect_flow = 1) {
    // The dimension has to exist before field_vars refers to it. extra() runs last but before
    // finish(), so its additions follow the standard ones and the file is still in define mode; it
    // must not call finish() itself. The two scales differ, 4 and 5, so that mixing up the axes
    // shows in the results. With n = 3, vec_C is series 5 and holds 51, 52, 53.
    builder b(path);
    b.dim("nb_vectors", static_cast<std::size_t>(n));
    field_vars(b, "vec_", "nb_vectors", n, 0.0f);
    field_atts(b, {.convect_flow = convect_flow, .pixcmx = 4.0f, .pixcmy = 5.0f, .t0 = 0.5f, .dt = 0.25f});
    if (extra) extra(b);
    b.finish();
}

// ---- reading files back ----------------------------------------------------------------------------

// One variable or global attribute: type, dimension (variables), length and raw values.
struct nc_item {
    // Equality compares stored type and raw bytes, so an int 1 and a float 1 differ, a NaN equals
    // the same NaN, and 0 differs from -0. For attributes dim stays empty.
    nc_type type = 0;
    std::string dim;
    std::size_t len = 0;
    std::vector<unsigned char> bytes;
    bool operator==(const nc_item&) const = default;
};

// A whole classic file: dimensions, variables and global attributes by name.
struct nc_snapshot {
    // Keyed by name, so two snapshots can agree although the order of definition differs. Use the
    // lists of reader where the order matters.
    std::map<std::string, std::size_t> dims;
    std::map<std::string, nc_item> vars;
    std::map<std::string, nc_item> atts;
};

inline std::string type_name(nc_type t) {
    switch (t) {
        case NC_INT: return "int";
        case NC_FLOAT: return "float";
        case NC_DOUBLE: return "double";
        case NC_CHAR: return "char";
        default: return "other";
    }
}

// Read-only view of a file. Every lookup throws, naming what failed, when the library refuses it.
class reader {
public:
    // When the open fails the constructor throws and the destructor does not run, so no invalid id
    // is closed.
    explicit reader(const std::string& path) : path_(path) {
        check(nc_open(path.c_str(), NC_NOWRITE, &id_), "open " + path);
    }
    // The status is dropped because a destructor must not throw.
    ~reader() { nc_close(id_); }
    // Two copies would close the same id twice.
    reader(const reader&) = delete;
    reader& operator=(const reader&) = delete;

    int id() const { return id_; }
    int format() const {
        int f = 0;
        check(nc_inq_format(id_, &f), "format");
        return f;
    }
    // "name=length" in order of definition.
    std::vector<std::string> dims() const {
        // The library numbers dimensions from 0 in the order they were defined, so counting the
        // ids up gives the order of the file.
        int n = 0;
        nc_inq_ndims(id_, &n);
        std::vector<std::string> r;
        for (int d = 0; d < n; ++d) {
            char name[NC_MAX_NAME + 1];
            std::size_t len = 0;
            nc_inq_dim(id_, d, name, &len);
            r.push_back(std::string(name) + "=" + std::to_string(len));
        }
        return r;
    }
    // "type name(dimension)" in order of definition (one-dimensional variables).
    std::vector<std::string> vars() const {
        int n = 0;
        nc_inq_nvars(id_, &n);
        std::vector<std::string> r;
        for (int v = 0; v < n; ++v) {
            // dname starts empty, so a variable without dimensions is listed as "type name()". For
            // a variable with several, the first one is shown.
            char name[NC_MAX_NAME + 1], dname[NC_MAX_NAME + 1] = "";
            nc_type t;
            int nd = 0, dims[NC_MAX_VAR_DIMS], natts = 0;
            nc_inq_var(id_, v, name, &t, &nd, dims, &natts);
            if (nd >= 1) nc_inq_dimname(id_, dims[0], dname);
            r.push_back(type_name(t) + " " + name + "(" + dname + ")");
        }
        return r;
    }
    // "type name" of the global attributes in order.
    std::vector<std::string> atts() const {
        // Attributes have only a position, no lasting id. The name is therefore looked up by
        // position first, and type and length are then asked for by name.
        int n = 0;
        nc_inq_natts(id_, &n);
        std::vector<std::string> r;
        for (int a = 0; a < n; ++a) {
            char name[NC_MAX_NAME + 1];
            nc_inq_attname(id_, NC_GLOBAL, a, name);
            nc_type t;
            std::size_t len = 0;
            nc_inq_att(id_, NC_GLOBAL, name, &t, &len);
            r.push_back(type_name(t) + " " + name);
        }
        return r;
    }
    // Names of the variables, and of the global attributes, in order of definition.
    std::vector<std::string> var_names() const {
        int n = 0;
        nc_inq_nvars(id_, &n);
        std::vector<std::string> r;
        for (int v = 0; v < n; ++v) {
            char name[NC_MAX_NAME + 1];
            nc_inq_varname(id_, v, name);
            r.push_back(name);
        }
        return r;
    }
    std::vector<std::string> att_names() const {
        int n = 0;
        nc_inq_natts(id_, &n);
        std::vector<std::string> r;
        for (int a = 0; a < n; ++a) {
            char name[NC_MAX_NAME + 1];
            nc_inq_attname(id_, NC_GLOBAL, a, name);
            r.push_back(name);
        }
        return r;
    }
    // Here the status is the answer: a failed lookup gives false and does not throw, unlike the
    // value getters below.
    bool has_var(const std::string& name) const {
        int v = -1;
        return nc_inq_varid(id_, name.c_str(), &v) == NC_NOERR;
    }
    bool has_att(const std::string& name) const {
        int a = -1;
        return nc_inq_attid(id_, NC_GLOBAL, name.c_str(), &a) == NC_NOERR;
    }
    bool has_dim(const std::string& name) const {
        int d = -1;
        return nc_inq_dimid(id_, name.c_str(), &d) == NC_NOERR;
    }
    std::size_t dim_len(const std::string& name) const {
        int d = -1;
        std::size_t len = 0;
        check(nc_inq_dimid(id_, name.c_str(), &d), name);
        check(nc_inq_dimlen(id_, d, &len), name);
        return len;
    }
    // Length of a one-dimensional variable and its dimension's name.
    std::size_t var_len(const std::string& name, std::string* dim = nullptr) const {
        int v = -1, nd = 0, d = -1;
        check(nc_inq_varid(id_, name.c_str(), &v), name);
        check(nc_inq_varndims(id_, v, &nd), name);
        // This check has to come before nc_inq_vardimid, which writes one id per dimension, while
        // d has room for one.
        if (nd != 1) throw std::runtime_error(name + ": not one-dimensional");
        check(nc_inq_vardimid(id_, v, &d), name);
        std::size_t len = 0;
        char dname[NC_MAX_NAME + 1];
        check(nc_inq_dim(id_, d, dname, &len), name);
        if (dim) *dim = dname;
        return len;
    }
    // The library converts from the stored type to the requested one, so floats() also reads an
    // int or double variable. A value that does not fit the requested type makes the library
    // report an error, which is thrown. To check the stored type, use vars() or snapshot().
    std::vector<float> floats(const std::string& name) const { return values<float>(name, nc_get_var_float); }
    std::vector<int> ints(const std::string& name) const { return values<int>(name, nc_get_var_int); }
    std::vector<double> doubles(const std::string& name) const { return values<double>(name, nc_get_var_double); }
    // For attributes with a single value only: the library writes as many elements as the
    // attribute holds, and v takes one. The value is converted here too, so att_shape() is needed
    // to check the stored type.
    int att_int(const std::string& name) const {
        int v = 0;
        check(nc_get_att_int(id_, NC_GLOBAL, name.c_str(), &v), name);
        return v;
    }
    float att_float(const std::string& name) const {
        float v = 0;
        check(nc_get_att_float(id_, NC_GLOBAL, name.c_str(), &v), name);
        return v;
    }
    double att_double(const std::string& name) const {
        double v = 0;
        check(nc_get_att_double(id_, NC_GLOBAL, name.c_str(), &v), name);
        return v;
    }
    std::string att_text(const std::string& name) const {
        // The length is asked for first because the library copies the characters without adding a
        // terminator. The result keeps NUL characters, so a blank title comes back with its full
        // 256 characters.
        std::size_t len = 0;
        check(nc_inq_attlen(id_, NC_GLOBAL, name.c_str(), &len), name);
        std::string s(len, '?');
        check(nc_get_att_text(id_, NC_GLOBAL, name.c_str(), s.data()), name);
        return s;
    }
    // Type and length of a global attribute.
    std::pair<nc_type, std::size_t> att_shape(const std::string& name) const {
        nc_type t = 0;
        std::size_t len = 0;
        check(nc_inq_att(id_, NC_GLOBAL, name.c_str(), &t, &len), name);
        return {t, len};
    }

    nc_snapshot snapshot() const {
        nc_snapshot s;
        int ndims = 0, nvars = 0, natts = 0, unlimited = 0;
        check(nc_inq(id_, &ndims, &nvars, &natts, &unlimited), "inquire " + path_);
        char name[NC_MAX_NAME + 1];
        // Variables refer to dimensions by id, so the dimensions are read first and their names
        // kept by id. The loop over the variables turns an id into a name and the name into a
        // length.
        std::map<int, std::string> dim_names;
        for (int d = 0; d < ndims; ++d) {
            std::size_t len = 0;
            nc_inq_dim(id_, d, name, &len);
            s.dims[name] = len;
            dim_names[d] = name;
        }
        for (int v = 0; v < nvars; ++v) {
            nc_item it;
            int nd = 0, dimids[NC_MAX_VAR_DIMS], na = 0;
            nc_inq_var(id_, v, name, &it.type, &nd, dimids, &na);
            // nc_item has no place for several dimensions or for a variable's own attributes.
            // Throwing keeps such a file from comparing equal while part of it was ignored.
            if (nd != 1 || na != 0) throw std::runtime_error(std::string("unexpected shape of ") + name);
            it.dim = dim_names[dimids[0]];
            it.len = s.dims[it.dim];
            std::size_t size = 0;
            nc_inq_type(id_, it.type, nullptr, &size);
            it.bytes.resize(it.len * size);
            // nc_get_var reads in the stored type without conversion, so the bytes are exactly the
            // file's values in the machine's byte order. An empty variable has nothing to read,
            // and its vector may have no storage to point to.
            if (it.len > 0) check(nc_get_var(id_, v, it.bytes.data()), name);
            s.vars[name] = it;
        }
        for (int a = 0; a < natts; ++a) {
            nc_item it;
            nc_inq_attname(id_, NC_GLOBAL, a, name);
            nc_inq_att(id_, NC_GLOBAL, name, &it.type, &it.len);
            std::size_t size = 0;
            nc_inq_type(id_, it.type, nullptr, &size);
            // Length times element size: three floats need 12 bytes, 256 characters need 256.
            it.bytes.resize(it.len * size);
            check(nc_get_att(id_, NC_GLOBAL, name, it.bytes.data()), name);
            s.atts[name] = it;
        }
        return s;
    }

private:
    template <class T, class Get>
    std::vector<T> values(const std::string& name, Get get) const {
        const std::size_t n = var_len(name);
        int v = -1;
        check(nc_inq_varid(id_, name.c_str(), &v), name);
        // One element more than needed gives the library a valid pointer even when n is 0;
        // resize() then drops the extra one.
        std::vector<T> r(n + 1);
        check(get(id_, v, r.data()), "read " + name);
        r.resize(n);
        return r;
    }

    std::string path_;
    int id_ = -1;
};

// The values of a one-dimensional variable as floats.
inline std::vector<float> variable(const std::string& path, const std::string& name) {
    // The temporary reader lives until the values have been returned, and then closes the file.
    return reader(path).floats(name);
}

// The snapshot of a classic file; throws for another format.
inline nc_snapshot snapshot(const std::string& path) {
    const reader r(path);
    // r is already fully built at this point, so its destructor closes the file when this throws.
    if (r.format() != NC_FORMAT_CLASSIC) throw std::runtime_error("not classic format: " + path);
    return r.snapshot();
}

// Builds the item that snapshot() would return for such an attribute, for use as an expected
// value. Copying the bytes gives the machine's own byte order, the same as the library delivers.
inline nc_item int_att(int value) {
    nc_item it{NC_INT, "", 1, std::vector<unsigned char>(sizeof value)};
    std::memcpy(it.bytes.data(), &value, sizeof value);
    return it;
}
inline nc_item float_att(float value) {
    nc_item it{NC_FLOAT, "", 1, std::vector<unsigned char>(sizeof value)};
    std::memcpy(it.bytes.data(), &value, sizeof value);
    return it;
}
// Not interchangeable with float_att: the same number stored as a double has another type and
// eight bytes instead of four, so the two items compare unequal.
inline nc_item double_att(double value) {
    nc_item it{NC_DOUBLE, "", 1, std::vector<unsigned char>(sizeof value)};
    std::memcpy(it.bytes.data(), &value, sizeof value);
    return it;
}
inline nc_item float_var(const std::string& dim, const std::vector<float>& values) {
    nc_item it{NC_FLOAT, dim, values.size(), std::vector<unsigned char>(values.size() * sizeof(float))};
    // data() of an empty vector may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (!values.empty()) std::memcpy(it.bytes.data(), values.data(), it.bytes.size());
    return it;
}
// The length counts the characters without a terminator, matching what builder::att stores for a
// text.
inline nc_item text_att(const std::string& t) { return {NC_CHAR, "", t.size(), {t.begin(), t.end()}}; }

}  // namespace cdf_fixture
