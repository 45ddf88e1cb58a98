/*
 * Fills one modnetcdf record from a netCDF file in two passes: the first looks up dimensions, step
 * flags and variable ids and checks variables against their dimension, the second reads the
 * columns through those ids. The order in run matters because later steps use what earlier ones
 * stored: dimension ids before variables, flags before the groups they switch on, nb_coord and
 * nb_dim before Z and W. Failed required calls go to the profile's check, which must not return on
 * an error; cdf_file then closes the file while the stop unwinds.
 */
#include "cdf_read.hpp"

#include <netcdf.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "cdf_file.hpp"
#include "cdf_layout.hpp"
#include "console.hpp"
#include "stop.hpp"
#include "table.hpp"

using namespace cdf_layout;

namespace {

// Reads the first value of a numeric global attribute, whatever its length; the value is left as
// it was when the attribute is empty. Returns the library's status.
template <class T, class Get>
int get_att(int ncid, const std::string& name, T& out, Get get) {
    // netCDF writes the attribute's full length, so the buffer must hold len values; reading
    // straight into out would overrun it for an array attribute. At least one element keeps data()
    // usable for an empty one.
    std::size_t len = 0;
    if (const int st = nc_inq_attlen(ncid, NC_GLOBAL, name.c_str(), &len)) return st;
    std::vector<T> buf(std::max<std::size_t>(len, 1));
    if (const int st = get(ncid, NC_GLOBAL, name.c_str(), buf.data())) return st;
    if (len > 0) out = buf[0];
    return NC_NOERR;
}

int get_int(int ncid, const std::string& name, int32_t& out) {
    int v = out;
    const int st = get_att(ncid, name, v, nc_get_att_int);
    if (st == NC_NOERR) out = v;
    return st;
}
int get_float(int ncid, const std::string& name, float& out) { return get_att(ncid, name, out, nc_get_att_float); }
int get_double(int ncid, const std::string& name, double& out) { return get_att(ncid, name, out, nc_get_att_double); }

class reader {
public:
    reader(modnetcdf& c, const cdf_read_profile& p) : c_(c), p_(p) {}

    void run(const std::string& file) {
        console::line() << "Reading netcdf file " << file;
        int id = -1;
        p_.check(nc_open(file.c_str(), NC_NOWRITE, &id));
        f_.adopt(id);
        id_ = id;

        // Known this early, the shape lets vector_ids pick Z and W at once; otherwise zw_ids adds
        // them after the shape is read.
        if (p_.coords_first) read_coords();
        dim_[0] = dimension(field_names(1).vectors_dim, c_.nb_vectors);
        vector_ids(1);
        if (p_.run_attributes) {
            probe_int("qel1", c_.qel1, 0);
            probe_int("convect_flow", c_.convect_flow, 1);
        }
        c_.user1_1 = probe_var(1, "User1", user_[0]);
        if (c_.user1_1 == 1) console::line() << "vec_User1 exist";
        if (p_.smoothing_lines) console::line() << "netcdf, step2";

        c_.fix = flag("fix", "Fix");
        if (c_.fix == 1) mark_[0] = var(1, "Keldmark", dim_[0]);
        if (p_.flagging_lines) console::line() << "FIX result:" << c_.fix;

        c_.patch = flag("patch", "Patch");
        if (p_.flagging_lines) console::line() << int32_t{1} << c_.patch;
        if (c_.patch == 1) patch_ids(1, false);
        if (p_.flagging_lines) console::line() << int32_t{1};

        probe_int("qel2", c_.qel2, 0);
        if (p_.flagging_lines) console::line() << int32_t{2};
        // Without qel2 the second field's dimension, vectors and user column are passed over;
        // patch2 below is tested by itself.
        if (c_.qel2 == 1) {
            dim_[1] = dimension(field_names(2).vectors_dim, c_.nb_vectors2);
            vector_ids(2);
            c_.user1_2 = probe_var(2, "User1", user_[1]);
        }

        probe_int("fix2", c_.fix2, 0);
        // Without a second field the mark is looked up but never read.
        if (c_.fix2 == 1) mark_[1] = var(2, "Keldmark", c_.qel2 == 1 ? dim_[1] : any_dim);
        if (p_.flagging_lines) console::line() << int32_t{3};

        probe_int("patch2", c_.patch2, 0);
        if (c_.patch2 == 1) patch_ids(2, true);
        if (p_.smoothing_lines) console::line() << int32_t{4};

        if (!p_.coords_first) {
            read_coords();
            zw_ids(1);
            if (c_.qel2 == 1) zw_ids(2);
        }
        require(get_int(id_, "constant_pixcm", c_.constant_pixcm));
        if (c_.constant_pixcm == 1) {
            require(get_float(id_, "pixcmx", c_.pixcmx));
            require(get_float(id_, "pixcmy", c_.pixcmy));
        }
        // A missing first name isn't an error; the run stops when both names fail. The second
        // field's time has no alternative name.
        if (get_float(id_, "absolut_time_T0", c_.t0) != NC_NOERR) require(get_float(id_, "Absolut_time_T0", c_.t0));
        require(get_int(id_, "hart", c_.hart));
        require(get_float(id_, "dt", c_.dt));
        if (p_.title_chars > 0) read_title();
        if (c_.qel2 == 1) {
            require(get_float(id_, "absolut_time_T0_2", c_.t02));
            require(get_float(id_, "dt2", c_.dt2));
        }
        if (p_.flagging_lines) console::line() << "qel1";

        read_vectors(1);
        if (p_.smoothing_lines) console::line() << "field wrote";
        if (c_.patch == 1) read_patch(1);
        if (c_.qel2 == 1) read_vectors(2);
        if (c_.patch2 == 1) read_patch(2);

        require(f_.close());
        if (p_.flagging_lines || verbose()) console::line() << "NetCDF OK";
    }

private:
    // Differs from absent, which check_dim would compare like a real dimension id and refuse.
    static constexpr int any_dim = -2;  // a variable that is only looked up
    static constexpr int absent = -1;

    void require(int status) { p_.check(status); }
    bool verbose() const { return p_.smoothing_lines && c_.verbose != 0; }

    [[noreturn]] void refuse(const std::string& text) {
        console::line() << text;
        throw stop{"Stopped"};
    }

    // Any failure counts as absent, including a text attribute, which netCDF won't convert to a
    // number.
    void probe_int(const char* name, int32_t& out, int32_t absent_value) {
        if (get_int(id_, name, out) != NC_NOERR) out = absent_value;
    }

    // A step flag under its name or its alternative name; 0 when absent.
    int32_t flag(const char* name, const char* alt) {
        // The alternative name is tried only if the first fails: a first name holding 0 wins over
        // an alternative holding 1.
        int32_t v = 0;
        if (get_int(id_, name, v) == NC_NOERR) return v;
        v = 0;
        if (get_int(id_, alt, v) == NC_NOERR) return v;
        return 0;
    }

    void read_coords() {
        require(get_int(id_, "nb_coord", c_.nb_coord));
        require(get_int(id_, "nb_dim", c_.nb_dim));
        if ((c_.nb_coord != 2 && c_.nb_coord != 3) || (c_.nb_dim != 2 && c_.nb_dim != 3)) {
            console::line() << "nb_coord and nb_dim must be 2 or 3:" << c_.nb_coord << c_.nb_dim;
            throw stop{"Stopped"};
        }
    }

    // Looks a dimension up (required) and takes its length into count.
    int dimension(const std::string& name, int32_t& count) {
        int dim = -1;
        std::size_t len = 0;
        require(nc_inq_dimid(id_, name.c_str(), &dim));
        require(nc_inq_dimlen(id_, dim, &len));
        // Row counts are int32_t in the record, so a longer dimension is refused before the cast
        // could change its value.
        if (len > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) refuse(name + ": too long");
        count = static_cast<int32_t>(len);
        return dim;
    }

    // The variable must lie on dim, and on it alone.
    void check_dim(const std::string& name, int var, int dim) {
        if (dim == any_dim) return;
        int ndims = 0;
        require(nc_inq_varndims(id_, var, &ndims));
        int d = -1;
        // nc_inq_vardimid writes one id per dimension, so it may run only when there is exactly
        // one; a scalar or a 2-D variable goes straight to the refusal.
        if (ndims == 1) require(nc_inq_vardimid(id_, var, &d));
        if (ndims != 1 || d != dim) refuse(name + ": wrong dimension");
    }

    // A required variable of field f.
    int var(int f, const std::string& suffix, int dim) {
        const std::string name = field_names(f).var(suffix);
        int v = -1;
        require(nc_inq_varid(id_, name.c_str(), &v));
        check_dim(name, v, dim);
        return v;
    }

    // An optional variable of field f: 1 when it exists (its id in out), else 0.
    int32_t probe_var(int f, const std::string& suffix, int& out) {
        const std::string name = field_names(f).var(suffix);
        out = absent;
        if (nc_inq_varid(id_, name.c_str(), &out) != NC_NOERR) {
            out = absent;
            return 0;
        }
        // Being optional covers absence only: a variable that exists on another dimension still
        // stops the run.
        check_dim(name, out, dim_[f - 1]);
        return 1;
    }

    // X, Y, U, V, C, F, and Z and W when the shape is known already.
    void vector_ids(int f) {
        auto& ids = vec_[f - 1];
        // read_vectors skips entries still absent, which is how an excluded Z or W stays unread.
        ids.fill(absent);
        for (std::size_t k = 0; k < vector_items.size(); ++k) {
            const int col = vector_items[k].column;
            if (col == z_column || col == w_column) {
                if (p_.coords_first && present(vector_items[k], c_.nb_coord, c_.nb_dim))
                    ids[k] = var(f, vector_items[k].suffix, dim_[f - 1]);
            } else {
                ids[k] = var(f, vector_items[k].suffix, dim_[f - 1]);
            }
        }
    }

    // Needs both the shape and the field's dimension id, hence its late call in run, after
    // vector_ids has cleared the table.
    void zw_ids(int f) {
        for (std::size_t k = 0; k < vector_items.size(); ++k) {
            const int col = vector_items[k].column;
            if ((col == z_column || col == w_column) && present(vector_items[k], c_.nb_coord, c_.nb_dim))
                vec_[f - 1][k] = var(f, vector_items[k].suffix, dim_[f - 1]);
        }
    }

    // ro, the grid's dimension, its sizes (required for the second grid only) and its 14 variables.
    void patch_ids(int f, bool sizes_required) {
        const field_names n(f);
        const auto fl = field(c_, f);
        require(get_double(id_, n.ro_patch, fl.ro));
        pdim_[f - 1] = dimension(n.patch_dim, fl.nb_vec_patch);
        if (sizes_required) {
            require(get_int(id_, n.patch_nx, fl.patch_nx));
            require(get_int(id_, n.patch_ny, fl.patch_ny));
        } else {
            // The status is ignored: a first grid without sizes is accepted, and patch_nx and
            // patch_ny keep the values they had.
            get_int(id_, n.patch_nx, fl.patch_nx);
            get_int(id_, n.patch_ny, fl.patch_ny);
        }
        for (std::size_t k = 0; k < patch_items.size(); ++k) patch_[f - 1][k] = var(f, patch_items[k], pdim_[f - 1]);
    }

    void read_title() {
        std::size_t len = 0;
        require(nc_inq_attlen(id_, NC_GLOBAL, "title", &len));
        // The library copies len characters and adds no terminator. Clearing the title first
        // leaves zeros after a short one; the copy stops at the smallest of the three lengths, so
        // a 100-character title with title_chars 80 gives at most 80.
        std::vector<char> buf(std::max<std::size_t>(len, 1));
        require(nc_get_att_text(id_, NC_GLOBAL, "title", buf.data()));
        c_.title.fill('\0');
        std::copy_n(buf.begin(), std::min({len, p_.title_chars, c_.title.size()}), c_.title.begin());
    }

    // Reads variable var whole into column j of t (rows 1..n) through the scratch buffer.
    void get_column(int var, table2<float>& t, int j, int32_t n) {
        assign_named(scratch_, "scratch", static_cast<std::size_t>(std::max(n, 1)), 0.0f);
        require(nc_get_var_float(id_, var, scratch_.data()));
        for (int i = 1; i <= n; ++i) t(i, j) = scratch_[static_cast<std::size_t>(i - 1)];
    }

    void read_vectors(int f) {
        const auto fl = field(c_, f);
        const int32_t n = fl.nb_vectors;
        // The width depends on the shape: with nb_coord 3 and nb_dim 2 there are 9 columns, W goes
        // into column 9 and column 8 keeps its 0.
        fl.v.resize(1, n, 1, vector_width(c_.nb_coord, c_.nb_dim), 0.0f);
        for (std::size_t k = 0; k < vector_items.size(); ++k)
            if (vec_[f - 1][k] != absent) get_column(vec_[f - 1][k], fl.v, vector_items[k].column, n);
        const bool mark_lines = f == 1 && (p_.flagging_lines || verbose());
        if (fl.fix == 1) {
            get_column(mark_[f - 1], fl.v, mark_column, n);
            if (mark_lines) console::line() << "fichier fixe";
        } else if (mark_lines) {
            console::line() << "fichier non fixe";
        }
        if (mark_lines) {
            int32_t zeros = 0, ones = 0;
            for (int i = 1; i <= n; ++i) {
                // The comparison is exact: marks other than 0 and 1 enter neither count, so the
                // two need not add up to n. Without fix the column was not read and holds its
                // starting 0.
                zeros += fl.v(i, mark_column) == 0.0f;
                ones += fl.v(i, mark_column) == 1.0f;
            }
            if (p_.flagging_lines) {
                console::line() << zeros << n;
                console::line() << ones << n;
            } else {
                console::line() << "Nb V(i,7)=0 " << zeros << "/" << n;
                console::line() << "Nb V(i,7)=1 " << ones << "/" << n;
            }
        }
        if (fl.user1 == 1) {
            fl.v_user1.resize(1, n, 0);
            int none = 0;
            // For n = 0 the table may have no storage, so a dummy gives the library a valid
            // address.
            require(nc_get_var_int(id_, user_[f - 1], n > 0 ? fl.v_user1.data() : &none));
            if (f == 1) console::line() << "vec_User1 rode";
        }
    }

    // Relies on the ids and row count set by patch_ids. Column k + 1 takes entry k of patch_items:
    // patch_U, at index 2, lands in column 3.
    void read_patch(int f) {
        const auto fl = field(c_, f);
        fl.vd.resize(1, fl.nb_vec_patch, 1, patch_columns, 0.0f);
        for (std::size_t k = 0; k < patch_items.size(); ++k)
            get_column(patch_[f - 1][k], fl.vd, static_cast<int>(k) + 1, fl.nb_vec_patch);
    }

    modnetcdf& c_;
    const cdf_read_profile& p_;
    cdf_file f_;
    int id_ = -1;
    std::array<int, 2> dim_{absent, absent}, pdim_{absent, absent};
    // The second index runs as in vector_items. vector_ids must fill a field's row before use,
    // since the initial 0 is a valid variable id.
    std::array<std::array<int, vector_items.size()>, 2> vec_{};
    std::array<int, 2> mark_{absent, absent}, user_{absent, absent};
    std::array<std::array<int, patch_columns>, 2> patch_{};
    std::vector<float> scratch_;
};

}  // namespace

void cdf_read(const std::string& file, modnetcdf& c, const cdf_read_profile& p) { reader(c, p).run(file); }
