// Velocity-field file layer: the layout the shared writer defines, the shared reader's checks, round trips.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cdf_error_handle.hpp"
#include "kit/cdf.hpp"
#include "kit/scratch.hpp"
#include "cdf_read.hpp"
#include "cdf_write.hpp"
#include "console.hpp"
#include "full_record.hpp"
#include "modnetcdf.hpp"
#include "stage_run.hpp"
#include "stop.hpp"

namespace fs = std::filesystem;

namespace {

using cdf_records::fill;

struct scratch : scratch_dir {
    scratch() : scratch_dir("cdf_file_test") {}
};

// The kit's reader, with the layout's rules checked on every listing: one-dimensional variables
// without attributes, numeric attributes of length 1.
class inspect : public cdf_fixture::reader {
public:
    using reader::reader;
    // The checks are EXPECTs, so a variable that breaks a rule is reported under its name and the
    // listing is still returned for the caller's own comparison.
    std::vector<std::string> vars() const {
        for (const std::string& name : var_names()) {
            int v = -1, nd = 0, natts = 0;
            nc_inq_varid(id(), name.c_str(), &v);
            nc_inq_varndims(id(), v, &nd);
            nc_inq_varnatts(id(), v, &natts);
            EXPECT_EQ(nd, 1) << name;
            EXPECT_EQ(natts, 0) << name;
        }
        return reader::vars();
    }
    // Text attributes are exempt from the length check because title holds as many characters as
    // it was written with: 256 in the minimal layout, 11 for "new dataset".
    std::vector<std::string> atts() const {
        for (const std::string& name : att_names()) {
            const auto [t, len] = att_shape(name);
            if (t != NC_CHAR) {
                EXPECT_EQ(len, 1u) << name;
            }
        }
        return reader::atts();
    }
};

// A record as the correlation program leaves it: n vectors, value of (i, j) = 10 i + j.
modnetcdf qel1_record(int n) {
    modnetcdf c;
    c.nb_vectors = n;
    // Rows and columns count from 1. The six columns are X, Y, U, V, C and F, so a plane field
    // without marks fills the table exactly; vector 2 has V = 10 * 2 + 4 = 24.
    c.v.resize(1, n, 1, 6);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= 6; ++j) c.v(i, j) = static_cast<float>(10 * i + j);
    cdf_records::set_plane_scales(c);
    c.hart = 1;
    return c;
}

// A record that holds every part of the layout: two three-dimensional fields with marks and user
// columns, and both patch grids.
modnetcdf full_record() {
    // Three vectors are required here: add_every_part gives the first field's user column exactly
    // 3 values.
    modnetcdf c = qel1_record(3);
    // This must follow qel1_record, which sets both to 2. With 3, the layout gains Z and W, and
    // the table needs nine columns instead of six.
    c.nb_coord = c.nb_dim = 3;
    fill(c.v, 3, 9, 0.5f);
    c.qel1 = 7;
    cdf_records::add_every_part(c, 9);
    // add_every_part sets the first grid's cut-off but not the second's, so it is given here.
    c.kc2 = 4.0f;
    return c;
}

// The ASSERT macros need a function returning void, and a failed one leaves only this helper: the
// calling test goes on. A stop thrown by the writer passes through to the caller, which the test
// of two empty dimensions relies on.
void write_file(const std::string& path, const modnetcdf& c, const cdf_write_profile& p = {}) {
    int id = -1;
    ASSERT_EQ(nc_create(path.c_str(), NC_CLOBBER, &id), NC_NOERR);
    cdf_write_contents(id, c, p);
    ASSERT_EQ(nc_close(id), NC_NOERR);
}

// Builds entries in the form that vars() lists: type "float", prefix "vec_", name "X" and
// dimension "nb_vectors" give "float vec_X(nb_vectors)". The names come by value, so patch_names
// can be passed again and again without being changed.
std::vector<std::string> prefixed(const char* type, const std::string& prefix, std::vector<std::string> names,
                                  const std::string& dim) {
    for (auto& n : names) n = std::string(type) + " " + prefix + n + "(" + dim + ")";
    return names;
}

std::vector<std::string> cat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> r;
    for (auto& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}

// The order is that of the columns of vd and vd2, from 1 to 14, and also the order in which the
// file defines the variables. patch_U is column 3 and patch0_U column 9, which the value checks
// below depend on.
const std::vector<std::string> patch_names{"patch_X",  "patch_Y",     "patch_U",     "patch_V",     "patch_DUDX",
                                           "patch_DUDY", "patch_DVDX", "patch_DVDY",  "patch0_U",    "patch0_V",
                                           "patch0_DUDX", "patch0_DUDY", "patch0_DVDX", "patch0_DVDY"};

// Reads back with the layer's reader in the flagging program's form, lines discarded.
cdf_read_profile quiet_profile() {
    cdf_read_profile p;
    p.title_chars = 120;
    return p;
}

}  // namespace

// ---- status check ----

TEST(CdfHandleErr, ZeroReturnsOtherPrintsLibraryTextAndStops) {
    console::capture cap;
    handle_err(NC_NOERR);
    EXPECT_EQ(cap.text(), "");
    try {
        handle_err(NC_ENOTATT);
        // Reached only if handle_err returns. Without it, a status that is wrongly let through
        // would skip the catch block and its check.
        FAIL() << "no stop";
    } catch (const stop& s) {
        EXPECT_EQ(s.word, "Stopped");
    }
    // The expected text is taken from nc_strerror and passed through the same 80-character field,
    // so the test does not depend on the wording of the installed library.
    EXPECT_EQ(cap.text(), " netcdf_handle_error:" + fixed_text<80>(nc_strerror(NC_ENOTATT)).str() + "\n");
}

// ---- writer ----

TEST(CdfWrite, CorrelationRecordGivesTheMinimalLayout) {
    const scratch dir;
    const std::string path = dir / "a.nc";
    console::capture cap;
    write_file(path, qel1_record(3));
    EXPECT_EQ(cap.text(), " defining attributes\n");

    inspect f(path);
    EXPECT_EQ(f.format(), NC_FORMAT_CLASSIC);
    EXPECT_EQ(f.dims(), (std::vector<std::string>{"nb_vectors=3"}));
    EXPECT_EQ(f.vars(), prefixed("float", "vec_", {"X", "Y", "U", "V", "C", "F"}, "nb_vectors"));
    EXPECT_EQ(f.atts(), (std::vector<std::string>{"int qel1", "int convect_flow", "int nb_coord", "int nb_dim",
                                                  "int constant_pixcm", "float pixcmx", "float pixcmy",
                                                  "float absolut_time_T0", "int hart", "float dt", "char title"}));
    EXPECT_EQ(f.att_int("qel1"), 0);
    EXPECT_EQ(f.att_int("convect_flow"), 1);
    EXPECT_EQ(f.att_int("hart"), 1);
    // With no title in the profile or the record, the attribute is still written at its full 256
    // characters, all of them NUL.
    EXPECT_EQ(f.att_text("title"), std::string(256, '\0'));
    // Each variable is one column of the table: X is column 1, so vectors 1 to 3 give 11, 21 and
    // 31.
    EXPECT_EQ(f.floats("vec_X"), (std::vector<float>{11, 21, 31}));
    EXPECT_EQ(f.floats("vec_V"), (std::vector<float>{14, 24, 34}));
    EXPECT_EQ(f.floats("vec_F"), (std::vector<float>{16, 26, 36}));
}

TEST(CdfWrite, FullRecordDefinesEveryPartInTheLayoutOrder) {
    const scratch dir;
    const std::string path = dir / "full.nc";
    const modnetcdf c = full_record();
    console::capture cap;
    write_file(path, c);
    // The order of the lines shows that all definitions come before any data. The user column of
    // the second field is written too, but prints no lines.
    EXPECT_EQ(cap.text(),
              " defining vec_User1\n defining attributes\n writing vec_User1\n writing vec_User1 done\n");

    inspect f(path);
    EXPECT_EQ(f.dims(), (std::vector<std::string>{"nb_vectors=3", "nb_vectors2=2", "nb_vec_patch=4",
                                                  "nb_vec2_patch=3"}));
    // This is the order of definition in the file, not that of the table's columns: Z stands third
    // here but is column 8, and W is column 9.
    const std::vector<std::string> field{"X", "Y", "Z", "U", "V", "W", "C", "F", "Keldmark"};
    EXPECT_EQ(f.vars(), cat({prefixed("float", "vec_", field, "nb_vectors"), {"int vec_User1(nb_vectors)"},
                             prefixed("float", "vec2_", field, "nb_vectors2"), {"int vec2_User1(nb_vectors2)"},
                             prefixed("float", "vec_", patch_names, "nb_vec_patch"),
                             prefixed("float", "vec2_", patch_names, "nb_vec2_patch")}));
    EXPECT_EQ(f.atts(),
              (std::vector<std::string>{"int qel1", "int convect_flow", "int nb_coord", "int nb_dim",
                                        "int constant_pixcm", "float pixcmx", "float pixcmy", "float absolut_time_T0",
                                        "int hart", "float dt", "float absolut_time_T0_2", "float dt2", "char title",
                                        "int fix", "int patch", "int fix2", "int patch2", "int qel2", "int patch_nx",
                                        "int patch_ny", "double ro_patch", "float kc_patch", "int patch2_nx",
                                        "int patch2_ny", "double ro2_patch", "float kc2_patch"}));
    // Columns: Z is 8, W is 9, the mark 7.
    EXPECT_EQ(f.floats("vec_Z"), (std::vector<float>{801.5f, 802.5f, 803.5f}));
    EXPECT_EQ(f.floats("vec_W"), (std::vector<float>{901.5f, 902.5f, 903.5f}));
    EXPECT_EQ(f.floats("vec_Keldmark"), (std::vector<float>{701.5f, 702.5f, 703.5f}));
    // The fraction tells which table a value came from: 0.5 for v, 0.25 for v2, 0.125 for vd and
    // 0.375 for vd2. W of vector 1 in the second field is 0.25 + 100 * 9 + 1 = 901.25.
    EXPECT_EQ(f.floats("vec2_W"), (std::vector<float>{901.25f, 902.25f}));
    EXPECT_EQ(f.floats("vec_patch0_DVDY"), (std::vector<float>{1401.125f, 1402.125f, 1403.125f, 1404.125f}));
    EXPECT_EQ(f.floats("vec2_patch_U"), (std::vector<float>{301.375f, 302.375f, 303.375f}));
    EXPECT_EQ(f.ints("vec_User1"), (std::vector<int>{5, -3, 0}));
    EXPECT_EQ(f.ints("vec2_User1"), (std::vector<int>{7, -1}));
    EXPECT_EQ(f.att_double("ro2_patch"), 0.2);
    EXPECT_EQ(f.att_int("qel1"), 7);
    EXPECT_EQ(f.att_int("patch2_ny"), 3);
}

TEST(CdfWrite, SecondGridIsWrittenEvenWithoutSecondField) {
    const scratch dir;
    const std::string path = dir / "p2.nc";
    modnetcdf c = qel1_record(2);
    c.patch2 = 1;
    // The row count has to equal nx * ny of the grid, 2 * 1 here, and match the rows that fill
    // gives vd2.
    c.patch2_nx = 2, c.patch2_ny = 1, c.nb_vec2_patch = 2;
    fill(c.vd2, 2, 14, 0.0f);
    console::capture cap;
    write_file(path, c);
    inspect f(path);
    EXPECT_EQ(f.floats("vec2_patch0_U"), (std::vector<float>{901, 902}));
    EXPECT_EQ(f.floats("vec2_patch_X"), (std::vector<float>{101, 102}));
}

TEST(CdfWrite, ProfileDropsRunAttributesAndSetsTitle) {
    const scratch dir;
    const std::string path = dir / "k.nc";
    cdf_write_profile p;
    p.run_attributes = false;
    p.defining_attributes_line = false;
    p.title = "new dataset";
    console::capture cap;
    write_file(path, qel1_record(1), p);
    // Nothing at all is printed: the profile turns off the attributes line, and the record has no
    // user column to announce.
    EXPECT_EQ(cap.text(), "");
    inspect f(path);
    // Compared with the minimal layout, only qel1 and convect_flow are gone; the rest keep their
    // order.
    EXPECT_EQ(f.atts(), (std::vector<std::string>{"int nb_coord", "int nb_dim", "int constant_pixcm", "float pixcmx",
                                                  "float pixcmy", "float absolut_time_T0", "int hart", "float dt",
                                                  "char title"}));
    EXPECT_EQ(f.att_text("title"), "new dataset");
}

TEST(CdfWrite, NoVectorsGivesAnUnlimitedEmptyDimension) {
    const scratch dir;
    const std::string path = dir / "empty.nc";
    // A length of 0 is the value of NC_UNLIMITED in netCDF, so defining nb_vectors with no vectors
    // makes it the unlimited dimension. A classic file can have only one of these.
    modnetcdf c = qel1_record(0);
    c.constant_pixcm = 0;
    {
        console::capture cap;
        write_file(path, c);
    }
    inspect f(path);
    EXPECT_EQ(f.dims(), (std::vector<std::string>{"nb_vectors=0"}));
    EXPECT_TRUE(f.floats("vec_C").empty());
    // Index 5 is the place right after constant_pixcm, where pixcmx would stand if the scale were
    // constant.
    EXPECT_EQ(f.atts()[5], "float absolut_time_T0");  // no scales without a constant scale

    // A second empty dimension is refused by the library: the check stops the run.
    c.qel2 = 1;
    c.v2.resize(1, 0, 1, 7);
    console::capture cap;
    EXPECT_THROW(write_file(dir / "two.nc", c), stop);
    EXPECT_NE(cap.text().find("netcdf_handle_error:"), std::string::npos);
}

TEST(CdfWrite, RecordFaultNamesAMissingTable) {
    // Each fault is undone before the next is set, so every message comes from one cause alone. An
    // empty string means the record can be written.
    modnetcdf c = qel1_record(3);
    EXPECT_EQ(cdf_record_fault(c), "");
    c.fix = 1;  // needs column 7
    EXPECT_EQ(cdf_record_fault(c), "table v does not hold 3 rows of 7 columns");
    c.fix = 0;
    c.user1_1 = 1;
    EXPECT_EQ(cdf_record_fault(c), "user column of vec does not hold 3 values");
    c.user1_1 = 0;
    c.patch = 1;
    // vd was never sized, so any row count above 0 is a fault. The grid tables need 14 columns
    // whatever the field's dimensions are.
    c.nb_vec_patch = 2;
    EXPECT_EQ(cdf_record_fault(c), "table vd does not hold 2 rows of 14 columns");
    c.patch = 0;
    c.qel2 = 1;
    // The second field has its own mark flag, still unset, so a plane field asks for 6 columns
    // here and not 7.
    c.nb_vectors2 = 1;
    EXPECT_EQ(cdf_record_fault(c), "table v2 does not hold 1 rows of 6 columns");
}

// ---- reader ----

TEST(CdfRead, RoundTripOfEveryPart) {
    const scratch dir;
    const std::string path = dir / "full.nc";
    const modnetcdf c = full_record();
    {
        console::capture cap;
        write_file(path, c);
    }
    modnetcdf r;
    cdf_read_profile p = quiet_profile();
    // The run attributes are read only on request; they are needed for the checks of qel1 and
    // convect_flow.
    p.run_attributes = true;
    {
        console::capture cap;
        cdf_read(path, r, p);
    }
    EXPECT_EQ(r.qel1, 7);
    EXPECT_EQ(r.convect_flow, 0);
    EXPECT_EQ(r.nb_coord, 3);
    EXPECT_EQ(r.nb_dim, 3);
    EXPECT_EQ(r.nb_vectors, 3);
    EXPECT_EQ(r.nb_vectors2, 2);
    EXPECT_EQ(r.nb_vec_patch, 4);
    EXPECT_EQ(r.nb_vec2_patch, 3);
    // All seven flags are 1 in the record, so the sum is 7 when each of them came back.
    EXPECT_EQ(r.fix + r.fix2 + r.patch + r.patch2 + r.qel2 + r.user1_1 + r.user1_2, 7);
    EXPECT_EQ(r.patch_nx, 2);
    EXPECT_EQ(r.patch2_ny, 3);
    EXPECT_EQ(r.ro, 0.1);
    EXPECT_EQ(r.ro2, 0.2);
    EXPECT_EQ(r.kc, 0.0f);  // cut-off frequencies are stored only
    EXPECT_EQ(r.pixcmx, 2.5f);
    EXPECT_EQ(r.t02, 1.5f);
    EXPECT_EQ(r.dt2, 0.75f);
    EXPECT_EQ(r.hart, 1);
    ASSERT_EQ(r.v.hi2(), 9);
    ASSERT_EQ(r.v2.hi2(), 9);
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 9; ++j) EXPECT_EQ(r.v(i, j), c.v(i, j)) << i << "," << j;
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 9; ++j) EXPECT_EQ(r.v2(i, j), c.v2(i, j)) << i << "," << j;
    for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 14; ++j) EXPECT_EQ(r.vd(i, j), c.vd(i, j));
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 14; ++j) EXPECT_EQ(r.vd2(i, j), c.vd2(i, j));
    EXPECT_EQ(r.v_user1_1(2), -3);
    EXPECT_EQ(r.v_user1_2(1), 7);

    // Written again, the file holds the same values.
    const std::string again = dir / "again.nc";
    {
        console::capture cap;
        write_file(again, r);
    }
    inspect a(path), b(again);
    // The listings hold types and names but no values, so they agree even though kc comes back as
    // 0 and is written again as 0. The values are compared column by column below.
    EXPECT_EQ(a.vars(), b.vars());
    EXPECT_EQ(a.atts(), b.atts());
    for (const char* n : {"vec_Z", "vec_W", "vec2_Z", "vec_Keldmark", "vec2_patch0_DVDX"})
        EXPECT_EQ(a.floats(n), b.floats(n)) << n;
}

TEST(CdfRead, WithoutMarkAndRunAttributesTakesDefaults) {
    const scratch dir;
    const std::string path = dir / "a.nc";
    cdf_write_profile wp;
    wp.run_attributes = false;
    {
        console::capture cap;
        write_file(path, qel1_record(2), wp);
    }
    modnetcdf r;
    // A table that is already allocated, with the wrong size, shows that the reader replaces it
    // and does not keep the old bounds.
    r.v.resize(1, 1, 1, 1);
    cdf_read_profile p = quiet_profile();
    p.run_attributes = true;
    p.coords_first = true;
    {
        console::capture cap;
        cdf_read(path, r, p);
    }
    EXPECT_EQ(r.qel1, 0);
    EXPECT_EQ(r.convect_flow, 1);
    ASSERT_EQ(r.v.hi1(), 2);
    // The file has only six columns, yet the table gets a seventh for the mark, filled with 0, so
    // code that uses the mark finds the column present.
    ASSERT_EQ(r.v.hi2(), 7);
    EXPECT_EQ(r.v(2, 6), 26.0f);
    EXPECT_EQ(r.v(1, 7), 0.0f);
    EXPECT_EQ(r.v(2, 7), 0.0f);
    EXPECT_FALSE(r.v2.allocated());
    EXPECT_FALSE(r.vd.allocated());
}

// Files that the reader refuses, each made from a valid file by one change.
struct refusal {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture; values they need are
    // declared inside them.
    void (*change)(int ncid);
    const char* line;  // message line printed before "Stopped"; empty: the library's text
};

const refusal refusals[] = {
    {"vector on another dimension",
     [](int id) {
         // Setting nb_coord to 3 makes the reader look for vec_W, which is defined here on a
         // dimension of length 5 instead of on nb_vectors.
         int d = -1, v = -1;
         nc_def_dim(id, "other", 5, &d);
         nc_def_var(id, "vec_W", NC_FLOAT, 1, &d, &v);
         nc_put_att_int(id, NC_GLOBAL, "nb_coord", NC_INT, 1, std::vector<int>{3}.data());
     },
     " vec_W: wrong dimension"},
    {"two-dimensional variable",
     [](int id) {
         // Variable 0 is vec_X, the first one defined. It is renamed to free the name for a
         // variable whose first dimension is right, so only the second dimension can cause the
         // refusal.
         int d[2] = {-1, -1}, v = -1;
         nc_inq_dimid(id, "nb_vectors", &d[0]);
         nc_def_dim(id, "two", 2, &d[1]);
         nc_rename_var(id, 0, "old_X");
         nc_def_var(id, "vec_X", NC_FLOAT, 2, d, &v);
     },
     " vec_X: wrong dimension"},
    {"nb_dim of 4",
     [](int id) {
         const int four = 4;
         nc_put_att_int(id, NC_GLOBAL, "nb_dim", NC_INT, 1, &four);
     },
     " nb_coord and nb_dim must be 2 or 3: 2 4"},
    {"missing dt", [](int id) { nc_del_att(id, NC_GLOBAL, "dt"); }, ""},
    {"missing vec_C", [](int id) { nc_rename_var(id, 4, "vec_c"); }, ""},
    {"missing title", [](int id) { nc_del_att(id, NC_GLOBAL, "title"); }, ""},
};

TEST(CdfRead, RefusesBrokenFilesBeforeReadingData) {
    const scratch dir;
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        const std::string path = dir / "f.nc";
        {
            console::capture cap;
            // The file is created anew on each pass, so the change made for one case does not
            // reach the next.
            write_file(path, qel1_record(3));
        }
        cdf_fixture::redefine(path, r.change);

        modnetcdf c;
        const run_result got = run([&] { cdf_read(path, c, quiet_profile()); });
        EXPECT_TRUE(got.stopped) << "not refused";
        EXPECT_EQ(got.word, "Stopped");
        const std::string& out = got.out;
        // The search starts before the final newline to find the start of the last line. For " a\n
        // b\n", of size 6, last is 2 and the line is the 2 characters from 3. With a single line,
        // last is npos: last + 1 wraps to 0 and the length becomes size - 1.
        const auto last = out.rfind('\n', out.size() - 2);
        const std::string line = out.substr(last + 1, out.size() - last - 2);
        // Where the library supplies the message, only the start of the line is compared, since
        // the wording is not fixed here.
        if (*r.line)
            EXPECT_EQ(line, r.line);
        else
            EXPECT_EQ(line.rfind(" netcdf_handle_error:", 0), 0u) << line;
        // The refusal has to come before the table is sized, so the caller's record holds no
        // half-read field.
        EXPECT_FALSE(c.v.allocated());
    }
}

TEST(CdfRead, ShortAndLongTitlesAreKeptUpToTheField) {
    const scratch dir;
    const std::string path = dir / "t.nc";
    // The lengths cover an empty title, one shorter than the 120 characters of the profile, and
    // one longer than both these and the 256 of the field.
    for (std::size_t len : {0u, 11u, 300u}) {
        {
            console::capture cap;
            write_file(path, qel1_record(1));
        }
        const std::string t(len, 'a');
        cdf_fixture::redefine(path, [&](int id) {
            ASSERT_EQ(nc_put_att_text(id, NC_GLOBAL, "title", len, t.data()), NC_NOERR);
        });
        modnetcdf c;
        console::capture cap;
        cdf_read(path, c, quiet_profile());
        // Built from pointer and size so that the NULs count. For 300 characters the record keeps
        // 120 and the other 136 are NUL.
        const std::string kept(c.title.data(), c.title.size());
        EXPECT_EQ(kept, std::string(std::min<std::size_t>(len, 120), 'a') +
                            std::string(256 - std::min<std::size_t>(len, 120), '\0'));
    }
}
