/*
 * Writes a velocity-field record into an open netCDF file in two phases: first the definitions,
 * then, after nc_enddef, the data. Both fields go through the same methods, told apart by an index
 * f of 1 or 2, and the variable ids saved while defining tell the second phase what to write. The
 * names defined on the way are kept as well: in a rewrite they decide which items of the old file
 * are copied. The writer does not test the table sizes itself; cdf_record_fault does that and has
 * to be called beforehand.
 */
#include "cdf_write.hpp"

#include <netcdf.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <set>
#include <vector>

#include "cdf_file.hpp"
#include "cdf_layout.hpp"
#include "console.hpp"
#include "stop.hpp"
#include "table.hpp"

using namespace cdf_layout;

namespace {

// The row count must match exactly and both bounds start at 1, while extra columns are accepted: 5
// rows of 9 columns fit a demand for 5 rows of 6. With a count of 0 the table must be empty, and
// its columns are not looked at.
bool table_fits(const table2<float>& t, int32_t rows, int cols) {
    if (rows < 0) return false;
    if (rows == 0) return t.n1() == 0;
    return t.lo1() == 1 && t.n1() == rows && t.lo2() == 1 && t.hi2() >= cols;
}

bool table_fits(const table1<int32_t>& t, int32_t rows) {
    return rows >= 0 && (rows == 0 ? t.size() == 0 : t.lo() == 1 && t.size() == rows);
}

// Returns the first fault found, or an empty text. The vectors argument selects the vector table
// with its user column, or else the patch grid, which is looked at only when the patch flag is 1.
std::string field_fault(const modnetcdf& c, int f, bool vectors) {
    const auto fl = field(c, f);
    const field_names n(f);
    const std::string tv = f == 1 ? "v" : "v2", td = f == 1 ? "vd" : "vd2";
    if (vectors) {
        // The first six columns are required in each case; the flags then raise the demand to the
        // last column in use. W is the last column of the record, so it replaces the earlier
        // result without a max.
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

// Serves for one run: the name sets and carried_ are filled along the way and not reset. The
// record and the profile are held by reference and must outlive the object.
class writer {
public:
    writer(int ncid, const modnetcdf& c, const cdf_write_profile& p) : id_(ncid), c_(c), p_(p) {}

    // Variable ids follow the order of definition, so moving a define call changes the file's
    // layout. The data order differs: the first patch grid is written before the second field's
    // vectors.
    void run() {
        define_vectors(1);
        if (c_.qel2 == 1) define_vectors(2);
        define_attributes();
        if (c_.patch == 1) define_patch(1);
        if (c_.patch2 == 1) define_patch(2);
        // Comes after the writer's own definitions because it relies on the complete sets of own
        // names to tell what may be copied.
        if (!p_.carry_from.empty()) carry_definitions();
        p_.check(nc_enddef(id_));

        put_vectors(1);
        if (c_.patch == 1) put_patch(1);
        if (c_.qel2 == 1) put_vectors(2);
        if (c_.patch2 == 1) put_patch(2);
        if (!p_.carry_from.empty()) carry_data();
    }

private:
    // An id of -1 marks a variable that was not defined; the put methods skip it.
    struct vector_ids {
        std::array<int, vector_items.size()> item{};
        int mark = -1, user = -1;
    };

    // The name is noted so that carry_definitions does not define it again. A length of 0 is the
    // value of NC_UNLIMITED, so an empty table gets an unlimited dimension without records.
    int def_dim(const std::string& name, int32_t len) {
        int id = -1;
        p_.check(nc_def_dim(id_, name.c_str(), static_cast<std::size_t>(len), &id));
        own_dims_.insert(name);
        return id;
    }
    // Defines a variable on one dimension. The id is kept by name so that the old file's
    // attributes can later be attached to it.
    int def_var(const std::string& name, nc_type type, int dim) {
        int id = -1;
        p_.check(nc_def_var(id_, name.c_str(), type, 1, &dim, &id));
        own_vars_[name] = id;
        return id;
    }
    // Noting the name keeps carry_definitions from copying the old file's attribute of that name
    // over the new value.
    void put_int(const char* name, int32_t value) {
        const int x = value;
        p_.check(nc_put_att_int(id_, NC_GLOBAL, name, NC_INT, 1, &x));
        own_atts_.insert(name);
    }
    void put_int(const std::string& name, int32_t value) { put_int(name.c_str(), value); }
    void put_float(const char* name, float value) {
        p_.check(nc_put_att_float(id_, NC_GLOBAL, name, NC_FLOAT, 1, &value));
        own_atts_.insert(name);
    }
    void put_float(const std::string& name, float value) { put_float(name.c_str(), value); }
    void put_double(const std::string& name, double value) {
        p_.check(nc_put_att_double(id_, NC_GLOBAL, name.c_str(), NC_DOUBLE, 1, &value));
        own_atts_.insert(name);
    }

    void define_vectors(int f) {
        const field_names n(f);
        const auto fl = field(c_, f);
        vector_ids& ids = vec_[f - 1];
        // 0 is a valid netCDF variable id, so the zero-initialised array must be set to -1 before
        // the items present are filled in.
        ids.item.fill(-1);
        const int dim = def_dim(n.vectors_dim, fl.nb_vectors);
        for (std::size_t k = 0; k < vector_items.size(); ++k)
            if (present(vector_items[k], c_.nb_coord, c_.nb_dim))
                ids.item[k] = def_var(n.var(vector_items[k].suffix), NC_FLOAT, dim);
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
        if (p_.title) {
            const std::string t = p_.title;
            p_.check(nc_put_att_text(id_, NC_GLOBAL, "title", t.size(), t.data()));
        } else {
            // The size is passed explicitly, so NUL characters inside the title are stored too.
            p_.check(nc_put_att_text(id_, NC_GLOBAL, "title", c_.title.size(), c_.title.data()));
        }
        own_atts_.insert("title");
        // A flag is written only when it is 1. One that is 0 is not noted as the writer's own
        // either, so in a rewrite the old file's attribute of that name is carried unless
        // not_carried lists it.
        if (c_.fix == 1) put_int("fix", 1);
        if (c_.patch == 1) put_int("patch", 1);
        if (c_.fix2 == 1) put_int("fix2", 1);
        if (c_.patch2 == 1) put_int("patch2", 1);
        if (c_.qel2 == 1) put_int("qel2", 1);
    }

    void define_patch(int f) {
        const field_names n(f);
        const auto fl = field(c_, f);
        const int dim = def_dim(n.patch_dim, fl.nb_vec_patch);
        put_int(n.patch_nx, fl.patch_nx);
        put_int(n.patch_ny, fl.patch_ny);
        // Unlike the vector items, these are defined without a presence test, so put_patch can use
        // the ids unchecked.
        for (std::size_t k = 0; k < patch_items.size(); ++k)
            patch_[f - 1][k] = def_var(n.var(patch_items[k]), NC_FLOAT, dim);
        put_double(n.ro_patch, fl.ro);
        put_float(n.kc_patch, fl.kc);
    }

    // Writes column j of t (rows 1..n) whole through the scratch buffer.
    void put_column(int var, const table2<float>& t, int j, int32_t n) {
        // At least one element is kept even when n is 0, so that data() points at real storage.
        assign_named(scratch_, "scratch", static_cast<std::size_t>(std::max(n, 1)), 0.0f);
        // Table rows count from 1 and the buffer from 0: row 1 goes to element 0, row n to element
        // n - 1.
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

    // Writes straight from the table, without the scratch buffer. This relies on the table
    // starting at row 1 and holding exactly nb_vectors values, as table_fits demands.
    void put_user(int f) {
        const auto fl = field(c_, f);
        const int var = vec_[f - 1].user;
        if (var < 0) return;
        if (f == 1) console::line() << "writing vec_User1";
        // Gives netCDF a valid address when there are no rows and the table has no storage to
        // point at.
        int none = 0;
        p_.check(nc_put_var_int(id_, var, fl.nb_vectors > 0 ? fl.v_user1.data() : &none));
        if (f == 1) console::line() << "writing vec_User1 done";
    }

    void put_patch(int f) {
        const auto fl = field(c_, f);
        for (std::size_t k = 0; k < patch_items.size(); ++k)
            put_column(patch_[f - 1][k], fl.vd, static_cast<int>(k) + 1, fl.nb_vec_patch);
    }

    // ---- the other items of the file being rewritten ----

    static bool classic_type(nc_type t) { return t >= NC_BYTE && t <= NC_DOUBLE; }

    // One list serves dimensions, variables and global attributes, so a name in it drops whichever
    // of them bear it. The comparison is exact, including case.
    bool left_behind(const std::string& name) const {
        return std::find(p_.not_carried.begin(), p_.not_carried.end(), name) != p_.not_carried.end();
    }

    // An alternative name that readers look at only when the writer's name is absent.
    bool superseded(const std::string& name) const {
        // Only an attribute actually written supersedes its alternative: with fix at 0 the writer
        // has no "fix", and an old "Fix" is still carried.
        static const std::map<std::string, std::string> alternative{
            {"Fix", "fix"}, {"Patch", "patch"}, {"Absolut_time_T0", "absolut_time_T0"}};
        const auto a = alternative.find(name);
        return a != alternative.end() && own_atts_.count(a->second) > 0;
    }

    static void not_carried(const std::string& what, const std::string& why) {
        console::line() << what + " not carried: " + why;
    }

    // The attributes of variable sv of the old file onto variable ov of the new one (own: a variable
    // the writer defined, whose fill value is not carried when its type has changed).
    void carry_var_atts(int sv, int ov, const std::string& var, bool own) {
        const int src = src_.id();
        int natts = 0;
        nc_type stype = 0, otype = 0;
        p_.check(nc_inq_var(src, sv, nullptr, &stype, nullptr, nullptr, &natts));
        p_.check(nc_inq_vartype(id_, ov, &otype));
        char name[NC_MAX_NAME + 1];
        for (int a = 0; a < natts; ++a) {
            p_.check(nc_inq_attname(src, sv, a, name));
            nc_type t = 0;
            p_.check(nc_inq_atttype(src, sv, name, &t));
            if (!classic_type(t)) {
                not_carried(var + ":" + name, "its type has no classic form");
            } else if (own && stype != otype && std::string(name) == _FillValue) {
                // netCDF requires _FillValue to have the type of its variable, so copying a double
                // one onto a float variable would fail.
                not_carried(var + ":" + name, "the variable's type has changed");
            } else {
                p_.check(nc_copy_att(src, sv, name, id_, ov));
            }
        }
    }

    // Defines in the new file what carry_data later fills. The old file stays open in src_ between
    // the two, since data can be written only after nc_enddef.
    void carry_definitions() {
        int src = -1;
        p_.check(nc_open(p_.carry_from.c_str(), NC_NOWRITE, &src));
        src_.adopt(src);
        char name[NC_MAX_NAME + 1];

        int ngroups = 0;
        // The result is tested here, not passed to check: if the groups cannot be listed, the step
        // is skipped and the run goes on.
        if (nc_inq_grps(src, &ngroups, nullptr) == NC_NOERR && ngroups > 0) {
            std::vector<int> groups(static_cast<std::size_t>(ngroups));
            p_.check(nc_inq_grps(src, nullptr, groups.data()));
            for (const int g : groups) {
                p_.check(nc_inq_grpname(g, name));
                not_carried(std::string("group ") + name, "a classic file holds no groups");
            }
        }

        // Dimensions: those the writer does not define, of the same length; the unlimited one stays so.
        int ndims = 0, nunlim = 0;
        p_.check(nc_inq_dimids(src, &ndims, nullptr, 0));
        std::vector<int> dims(static_cast<std::size_t>(ndims)), unlim(static_cast<std::size_t>(ndims) + 1);
        p_.check(nc_inq_dimids(src, nullptr, dims.data(), 0));
        p_.check(nc_inq_unlimdims(src, &nunlim, unlim.data()));
        std::map<int, std::size_t> length;
        std::set<std::string> left;
        for (const int d : dims) {
            std::size_t len = 0;
            p_.check(nc_inq_dim(src, d, name, &len));
            // Stored before any dimension is skipped, because variables on the writer's own
            // dimensions are compared with these lengths below.
            length[d] = len;
            // Tested before left_behind: a dimension the writer defines never enters left, so
            // variables lying on it can still be carried.
            if (own_dims_.count(name)) continue;
            if (left_behind(name)) {
                left.insert(name);
                continue;
            }
            const bool unlimited = std::find(unlim.begin(), unlim.begin() + nunlim, d) != unlim.begin() + nunlim;
            int od = -1;
            p_.check(nc_def_dim(id_, name, unlimited ? NC_UNLIMITED : len, &od));
        }
        int out_unlim = -1;
        // Asked of the new file, so that an unlimited dimension defined by the writer itself
        // counts too. The id is -1 when there is none.
        p_.check(nc_inq_unlimdim(id_, &out_unlim));

        // Variables: the writer's own get their attributes; the others are defined after them.
        int nvars = 0;
        p_.check(nc_inq_varids(src, &nvars, nullptr));
        std::vector<int> vars(static_cast<std::size_t>(nvars));
        p_.check(nc_inq_varids(src, nullptr, vars.data()));
        for (const int sv : vars) {
            nc_type type = 0;
            int nd = 0;
            int sdims[NC_MAX_VAR_DIMS];
            p_.check(nc_inq_var(src, sv, name, &type, &nd, sdims, nullptr));
            // A copy is needed because name is reused for dimension names further down.
            const std::string var = name;
            if (const auto own = own_vars_.find(var); own != own_vars_.end()) {
                // Only the attributes come from the old file; the data of the writer's own
                // variables come from the record.
                carry_var_atts(sv, own->second, var, true);
                continue;
            }
            if (left_behind(var)) continue;
            if (!classic_type(type)) {
                not_carried(var, "its type has no classic form");
                continue;
            }
            carried_var cv{sv, -1, {}};
            std::vector<int> odims;
            bool keep = true;
            for (int k = 0; k < nd && keep; ++k) {
                p_.check(nc_inq_dimname(src, sdims[k], name));
                if (left.count(name)) {
                    not_carried(var, std::string("its dimension ") + name + " is not carried");
                    keep = false;
                    break;
                }
                int od = -1;
                // Dimension ids may differ between the two files, so the match is made by name.
                p_.check(nc_inq_dimid(id_, name, &od));
                std::size_t olen = 0;
                p_.check(nc_inq_dimlen(id_, od, &olen));
                const std::size_t slen = length[sdims[k]];
                // An old variable of 500 values on a dimension now 480 long stops the run. The
                // unlimited dimension is exempt, because it grows when the data are written.
                if (od != out_unlim && olen != slen) {
                    console::line() << var + " lies on " + name + " of length" << static_cast<int64_t>(slen)
                                    << "; the new file's is" << static_cast<int64_t>(olen);
                    throw stop{"Stopped"};
                }
                odims.push_back(od);
                cv.count.push_back(slen);
            }
            if (!keep) continue;
            p_.check(nc_def_var(id_, var.c_str(), type, nd, odims.data(), &cv.out));
            // The new variable has the old one's type, so its fill value can be copied as it is.
            carry_var_atts(sv, cv.out, var, false);
            carried_.push_back(std::move(cv));
        }

        int natts = 0;
        p_.check(nc_inq_natts(src, &natts));
        for (int a = 0; a < natts; ++a) {
            p_.check(nc_inq_attname(src, NC_GLOBAL, a, name));
            const std::string att = name;
            if (own_atts_.count(att) || left_behind(att) || superseded(att)) continue;
            nc_type t = 0;
            p_.check(nc_inq_atttype(src, NC_GLOBAL, name, &t));
            if (!classic_type(t)) {
                not_carried(att, "its type has no classic form");
                continue;
            }
            p_.check(nc_copy_att(src, NC_GLOBAL, name, id_, NC_GLOBAL));
        }
    }

    // Copies one variable at a time, whole, through a byte buffer. Values are read and written in
    // the variable's own type, the same in both files, so no conversion takes place.
    void carry_data() {
        const int src = src_.id();
        std::vector<unsigned char> buf;
        for (const carried_var& cv : carried_) {
            // The product starts at 1, so a variable without dimensions counts as one value.
            // Lengths 3 and 4 give 12 values, or 96 bytes for doubles; any length of 0 leaves
            // nothing to copy.
            std::size_t values = 1;
            for (const std::size_t n : cv.count) values *= n;
            if (values == 0) continue;
            nc_type type = 0;
            std::size_t size = 0;
            p_.check(nc_inq_vartype(src, cv.in, &type));
            p_.check(nc_inq_type(src, type, nullptr, &size));
            named_allocation("carried", {{1, static_cast<int64_t>(values)}}, size, [&] { buf.resize(values * size); });
            if (cv.count.empty()) {
                p_.check(nc_get_var(src, cv.in, buf.data()));
                p_.check(nc_put_var(id_, cv.out, buf.data()));
            } else {
                // The counts are given explicitly because a new unlimited dimension may still have
                // no records; writing a block of the old size extends it.
                const std::vector<std::size_t> start(cv.count.size(), 0);
                p_.check(nc_get_vara(src, cv.in, start.data(), cv.count.data(), buf.data()));
                p_.check(nc_put_vara(id_, cv.out, start.data(), cv.count.data(), buf.data()));
            }
        }
        p_.check(src_.close());
    }

    // Links a variable's id in the old file with its id in the new one; carry_definitions fills
    // the list and carry_data works through it.
    struct carried_var {
        int in, out;
        std::vector<std::size_t> count;  // the old file's lengths of its dimensions
    };

    int id_;
    const modnetcdf& c_;
    const cdf_write_profile& p_;
    std::array<vector_ids, 2> vec_{};
    std::array<std::array<int, patch_columns>, 2> patch_{};
    std::vector<float> scratch_;
    std::set<std::string> own_dims_, own_atts_;
    std::map<std::string, int> own_vars_;
    cdf_file src_;
    std::vector<carried_var> carried_;
};

}  // namespace

// Checks under the same flags that writer::run uses, so each table about to be written is covered.
// The first fault ends the search.
std::string cdf_record_fault(const modnetcdf& c) {
    std::string f = field_fault(c, 1, true);
    if (f.empty() && c.patch == 1) f = field_fault(c, 1, false);
    if (f.empty() && c.qel2 == 1) f = field_fault(c, 2, true);
    if (f.empty() && c.patch2 == 1) f = field_fault(c, 2, false);
    return f;
}

void cdf_write_contents(int ncid, const modnetcdf& c, const cdf_write_profile& p) { writer(ncid, c, p).run(); }
