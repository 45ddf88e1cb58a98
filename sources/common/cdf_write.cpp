/*
 * Writes a record into a netCDF file that the caller has opened and left in define mode, and can
 * tell beforehand whether the record's tables match its counts. The writer defines dimensions,
 * variables and attributes, leaves define mode, and then writes the data by the ids it kept. The
 * check is a separate call which the writer does not make itself, so a caller who wants it must
 * run it first. Closing the file is left to the caller.
 */
#include "cdf_write.hpp"

#include <netcdf.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "cdf_layout.hpp"
#include "console.hpp"

using namespace cdf_layout;

namespace {

// Rows must start at 1 and match the count exactly, while extra columns are accepted: a table of 9
// columns passes where 7 are needed. A negative count is refused; cast to size_t it would become a
// huge dimension.
bool table_fits(const table2<float>& t, int32_t rows, int cols) {
    if (rows < 0) return false;
    if (rows == 0) return t.n1() == 0;
    return t.lo1() == 1 && t.n1() == rows && t.lo2() == 1 && t.hi2() >= cols;
}

bool table_fits(const table1<int32_t>& t, int32_t rows) {
    return rows >= 0 && (rows == 0 ? t.size() == 0 : t.lo() == 1 && t.size() == rows);
}

// Returns an empty string when the chosen part, vectors or patch grid, can be written.
std::string field_fault(const modnetcdf& c, int f, bool vectors) {
    const auto fl = field(c, f);
    const field_names n(f);
    const std::string tv = f == 1 ? "v" : "v2", td = f == 1 ? "vd" : "vd2";
    if (vectors) {
        // cols is the highest column that will be read, not the number of variables. X to F end at
        // column 6, the mark is 7, Z is 8 and W is 9; fix 1 with nb_dim 3 and nb_coord 2 gives
        // max(7, 8) = 8.
        int cols = 6;
        if (fl.fix == 1) cols = mark_column;
        if (c.nb_dim == 3) cols = std::max(cols, z_column);
        if (c.nb_coord == 3) cols = w_column;
        if (!table_fits(fl.v, fl.nb_vectors, cols))
            return "table " + tv + " does not hold " + std::to_string(fl.nb_vectors) + " rows of " +
                   std::to_string(cols) + " columns";
        if (fl.user1 == 1 && !table_fits(fl.v_user1, fl.nb_vectors))
            return "user column of " + n.prefix + " does not hold " + std::to_string(fl.nb_vectors) + " values";
    } else if (fl.patch == 1 && !table_fits(fl.vd, fl.nb_vec_patch, patch_columns)) {
        return "table " + td + " does not hold " + std::to_string(fl.nb_vec_patch) + " rows of 14 columns";
    }
    return {};
}

class writer {
public:
    writer(int ncid, const modnetcdf& c, const cdf_write_profile& p) : id_(ncid), c_(c), p_(p) {}

    void run() {
        define_vectors(1);
        if (c_.qel2 == 1) define_vectors(2);
        define_attributes();
        if (c_.patch == 1) define_patch(1);
        if (c_.patch2 == 1) define_patch(2);
        // Data can be written only after define mode ends, so new variables or attributes belong
        // above this call.
        p_.check(nc_enddef(id_));

        put_vectors(1);
        if (c_.patch == 1) put_patch(1);
        if (c_.qel2 == 1) put_vectors(2);
        if (c_.patch2 == 1) put_patch(2);
    }

private:
    // An id of -1 means the variable was not defined, and the data pass skips it.
    struct vector_ids {
        std::array<int, vector_items.size()> item{};
        int mark = -1, user = -1;
    };

    int def_var(const std::string& name, nc_type type, int dim) {
        int id = -1;
        // The variable has one dimension, so the address of a single id serves as the list of
        // dimensions.
        p_.check(nc_def_var(id_, name.c_str(), type, 1, &dim, &id));
        return id;
    }
    void put_int(const char* name, int32_t value) {
        const int x = value;
        p_.check(nc_put_att_int(id_, NC_GLOBAL, name, NC_INT, 1, &x));
    }
    void put_int(const std::string& name, int32_t value) { put_int(name.c_str(), value); }
    void put_float(const char* name, float value) {
        p_.check(nc_put_att_float(id_, NC_GLOBAL, name, NC_FLOAT, 1, &value));
    }
    void put_float(const std::string& name, float value) { put_float(name.c_str(), value); }
    void put_double(const std::string& name, double value) {
        p_.check(nc_put_att_double(id_, NC_GLOBAL, name.c_str(), NC_DOUBLE, 1, &value));
    }

    void define_vectors(int f) {
        const field_names n(f);
        const auto fl = field(c_, f);
        vector_ids& ids = vec_[f - 1];
        // Zero is a valid variable id, so items that are not present must be marked with -1.
        ids.item.fill(-1);
        int dim = -1;
        // A count of 0 equals NC_UNLIMITED, so an empty field gets an unlimited dimension without
        // records.
        p_.check(nc_def_dim(id_, n.vectors_dim.c_str(), static_cast<std::size_t>(fl.nb_vectors), &dim));
        for (std::size_t k = 0; k < vector_items.size(); ++k)
            if (present(vector_items[k], c_.nb_coord, c_.nb_dim)) ids.item[k] = def_var(n.var(vector_items[k].suffix), NC_FLOAT, dim);
        if (fl.fix == 1) ids.mark = def_var(n.var("Keldmark"), NC_FLOAT, dim);
        if (fl.user1 == 1) {
            if (f == 1) console::line() << "defining vec_User1";
            ids.user = def_var(n.var("User1"), NC_INT, dim);
        }
    }

    void define_attributes() {
        if (p_.defining_attributes_line) console::line() << "defining attributes";
        if (p_.run_attributes) {
            put_int("qel1", c_.qel1);
            put_int("convect_flow", c_.convect_flow);
        }
        put_int("nb_coord", c_.nb_coord);
        put_int("nb_dim", c_.nb_dim);
        put_int("constant_pixcm", c_.constant_pixcm);
        // The scales go out only with constant_pixcm 1, the same condition under which cdf_read
        // requires them.
        if (c_.constant_pixcm == 1) {
            put_float("pixcmx", c_.pixcmx);
            put_float("pixcmy", c_.pixcmy);
        }
        put_float("absolut_time_T0", c_.t0);
        put_int("hart", c_.hart);
        put_float("dt", c_.dt);
        if (c_.qel2 == 1) {
            put_float("absolut_time_T0_2", c_.t02);
            put_float("dt2", c_.dt2);
        }
        // A title in the profile replaces the record's own. The record's title is written at the
        // full size of its field, including any fill characters at its end.
        if (p_.title) {
            const std::string t = p_.title;
            p_.check(nc_put_att_text(id_, NC_GLOBAL, "title", t.size(), t.data()));
        } else {
            p_.check(nc_put_att_text(id_, NC_GLOBAL, "title", c_.title.size(), c_.title.data()));
        }
        // Step flags are written only when they are 1; cdf_read takes a missing one as 0.
        if (c_.fix == 1) put_int("fix", 1);
        if (c_.patch == 1) put_int("patch", 1);
        if (c_.fix2 == 1) put_int("fix2", 1);
        if (c_.patch2 == 1) put_int("patch2", 1);
        if (c_.qel2 == 1) put_int("qel2", 1);
    }

    void define_patch(int f) {
        const field_names n(f);
        const auto fl = field(c_, f);
        int dim = -1;
        p_.check(nc_def_dim(id_, n.patch_dim.c_str(), static_cast<std::size_t>(fl.nb_vec_patch), &dim));
        put_int(n.patch_nx, fl.patch_nx);
        put_int(n.patch_ny, fl.patch_ny);
        // The ids are stored in the order of patch_items, which put_patch relies on to pair each
        // with its column.
        for (std::size_t k = 0; k < patch_items.size(); ++k)
            patch_[f - 1][k] = def_var(n.var(patch_items[k]), NC_FLOAT, dim);
        put_double(n.ro_patch, fl.ro);
        put_float(n.kc_patch, fl.kc);
    }

    // Writes column j of t (rows 1..n) whole through the scratch buffer.
    void put_column(int var, const table2<float>& t, int j, int32_t n) {
        // The library writes the whole variable from consecutive values, so the table's column is
        // gathered first, row 1 at position 0. For n = 0 one element remains to give a valid
        // address.
        scratch_.assign(static_cast<std::size_t>(std::max(n, 1)), 0.0f);
        for (int i = 1; i <= n; ++i) scratch_[static_cast<std::size_t>(i - 1)] = t(i, j);
        p_.check(nc_put_var_float(id_, var, scratch_.data()));
    }

    void put_vectors(int f) {
        const auto fl = field(c_, f);
        const vector_ids& ids = vec_[f - 1];
        for (std::size_t k = 0; k < vector_items.size(); ++k)
            if (ids.item[k] >= 0) put_column(ids.item[k], fl.v, vector_items[k].column, fl.nb_vectors);
        // The first field writes its user column before its mark, the second after it.
        if (f == 1) put_user(f);
        if (ids.mark >= 0) put_column(ids.mark, fl.v, mark_column, fl.nb_vectors);
        if (f == 2) put_user(f);
    }

    void put_user(int f) {
        const auto fl = field(c_, f);
        const int var = vec_[f - 1].user;
        // The id is set only when the field's user flag is 1, so without a user column nothing is
        // written.
        if (var < 0) return;
        if (f == 1) console::line() << "writing vec_User1";
        int none = 0;
        // An empty field passes the address of a dummy, as there is no data to point to.
        p_.check(nc_put_var_int(id_, var, fl.nb_vectors > 0 ? fl.v_user1.data() : &none));
        if (f == 1) console::line() << "writing vec_User1 done";
    }

    void put_patch(int f) {
        const auto fl = field(c_, f);
        for (std::size_t k = 0; k < patch_items.size(); ++k)
            put_column(patch_[f - 1][k], fl.vd, static_cast<int>(k) + 1, fl.nb_vec_patch);
    }

    int id_;
    // The record and profile are held by reference and must outlive the writer.
    const modnetcdf& c_;
    const cdf_write_profile& p_;
    std::array<vector_ids, 2> vec_{};
    std::array<std::array<int, patch_columns>, 2> patch_{};
    std::vector<float> scratch_;
};

}  // namespace

// Gives the first fault found, or an empty string if there is none. Optional parts are tested only
// when their flag is 1, matching what the writer puts out.
std::string cdf_record_fault(const modnetcdf& c) {
    std::string f = field_fault(c, 1, true);
    if (f.empty() && c.patch == 1) f = field_fault(c, 1, false);
    if (f.empty() && c.qel2 == 1) f = field_fault(c, 2, true);
    if (f.empty() && c.patch2 == 1) f = field_fault(c, 2, false);
    return f;
}

void cdf_write_contents(int ncid, const modnetcdf& c, const cdf_write_profile& p) { writer(ncid, c, p).run(); }
