// The flagging program's reader and writer of the velocity-field file, on fixtures made with the C API.
#include <gtest/gtest.h>
#include <netcdf.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "kit/cdf.hpp"
#include "kit/lines.hpp"
#include "kit/programs.hpp"
#include "kit/scratch.hpp"
#include "console.hpp"
#include "fixed_text.hpp"
#include "keldmark_io.hpp"
#include "modnetcdf.hpp"
#include "stage_run.hpp"
#include "stop.hpp"

namespace fs = std::filesystem;

namespace {

// The library's text as the status check prints it: in its 80-character field.
std::string nc_text(int status) { return fixed_text<80>(nc_strerror(status)).str(); }

// A test holds one of these for as long as it needs its files. d / "name" gives a path inside the
// directory, and d.entries() lists what is there, which is how the writer tests notice a leftover
// file.
struct scratch : scratch_dir {
    scratch() : scratch_dir("keldmark_io_test") {}
};

using cdf_fixture::builder;

using cdf_fixture::field_vars;

// What the correlation program writes, n vectors; extra() adds to the definitions.
void qel1_file(const std::string& path, int n, const std::function<void(builder&)>& extra = {}) {
    // The tests count on the values: column k of vector i holds 10 k + i, so X of vector 1 is 11,
    // U of vector 3 is 33 and F of vector 2 is 62. An attribute set again in extra(), such as
    // nb_dim, replaces the usual one.
    cdf_fixture::correlation_file(path, n, extra);
}

// A patch grid with ro = n + 0.5.
void add_patch(builder& b, const std::string& prefix, const std::string& p, int n, float base) {
    // Column k of grid point i holds base + 100 k + i: with base 5000, column 1 of point 3 is
    // 5103. The half in ro keeps it distinct from the whole-number sizes, 2.5 for n = 2.
    cdf_fixture::patch_grid(b, prefix, p, n, base, 0.5 + n);
}

// Output lines without the leading blank of the free format (a number keeps its own blank).
std::vector<std::string> lines(const std::string& text) { return kit::free_lines(text); }

// Runs f, expects the stop "Stopped", returns the output.
std::string stopped(const std::function<void()>& f) {
    // The checks here are EXPECT, since the ASSERT macros return without a value and do not
    // compile in a function that returns a string.
    const run_result r = run(f);
    EXPECT_TRUE(r.stopped) << "no stop";
    EXPECT_EQ(r.word, "Stopped");
    return r.out;
}

std::string bytes(const std::string& path) { return e2e::read_file(path); }

// Every variable (values as text) and global attribute of a file, by name.
std::map<std::string, std::string> contents(const std::string& path) {
    // The "var " and "att " prefixes keep a variable and an attribute of the same name apart. The
    // map sorts by name, so comparing two of them says nothing of the order in the file; tests of
    // the order use var_names() and att_names().
    std::map<std::string, std::string> r;
    const cdf_fixture::reader f(path);
    for (const std::string& name : f.var_names()) {
        std::string dim;
        // Called for the dimension's name alone; with it in the text, a variable that moves to
        // another dimension counts as changed.
        f.var_len(name, &dim);
        std::string s = dim + ":";
        // Integer variables are read as doubles too, so a change of a variable's type is not seen
        // here, nor is a difference beyond the six decimals of to_string.
        for (const double x : f.doubles(name)) {
            s += ' ';
            s += std::to_string(x);
        }
        r["var " + name] = s;
    }
    for (const std::string& name : f.att_names()) {
        const auto [t, len] = f.att_shape(name);
        // A numeric attribute is its type number and its value, so the same value stored as
        // another type differs: a float 0 is "5 0.000000", as NC_FLOAT is 5.
        r["att " + name] =
            t == NC_CHAR ? f.att_text(name) : std::to_string(t) + " " + std::to_string(f.att_double(name));
    }
    return r;
}

// The reader and the writer add ".nc" to the name they are given, so the tests pass the name
// without it. The last three characters are cut unseen: path must end in ".nc".
std::string base_of(const std::string& path) { return path.substr(0, path.size() - 3); }

}  // namespace

// ---- status check ----

TEST(KeldmarkHandleErr, PrintsTheLibraryTextWithoutPrefix) {
    console::capture cap;
    keldmark::handle_err(NC_NOERR);
    EXPECT_EQ(cap.text(), "");
    // Compared as printed and not through lines(), so the leading blank is part of what is
    // checked.
    EXPECT_EQ(stopped([] { keldmark::handle_err(NC_ENOTVAR); }), " " + nc_text(NC_ENOTVAR) + "\n");
}

// ---- reader ----

TEST(KeldmarkRead, CorrelationFileLinesAndValues) {
    const scratch d;
    const std::string path = d / "run7.nc";
    qel1_file(path, 3);
    modnetcdf c;
    console::capture cap;
    // The blanks at the end must not become part of the name: the first line expected below has
    // the path ending in "run7.nc".
    keldmark::rd_netcdf(c, base_of(path) + "   ");
    EXPECT_EQ(lines(cap.text()),
              (std::vector<std::string>{"Reading netcdf file " + path, "FIX result: 0", " 1 0", " 1", " 2", " 3",
                                        "qel1", "fichier non fixe", " 3 3", " 0 3", "NetCDF OK"}));
    EXPECT_EQ(c.nb_vectors, 3);
    ASSERT_EQ(c.v.hi1(), 3);
    // Indices start at 1. Columns 1 to 6 are X, Y, U, V, C and F, and column 7 is the mark, which
    // exists even though this file has no vec_Keldmark and is then 0 throughout.
    ASSERT_EQ(c.v.hi2(), 7);
    EXPECT_EQ(c.v(1, 1), 11.0f);  // X
    EXPECT_EQ(c.v(3, 3), 33.0f);  // U
    EXPECT_EQ(c.v(2, 6), 62.0f);  // F
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(c.v(i, 7), 0.0f);
    EXPECT_EQ(c.nb_coord, 2);
    EXPECT_EQ(c.constant_pixcm, 1);
    EXPECT_EQ(c.pixcmy, 5.0f);
    EXPECT_EQ(c.t0, 0.5f);
    EXPECT_EQ(c.dt, 0.25f);
    // One sum covers all the step and user-column flags; a single flag set to 1 would make it
    // nonzero.
    EXPECT_EQ(c.fix + c.patch + c.qel2 + c.fix2 + c.patch2 + c.user1_1 + c.user1_2, 0);
    // The tables of a part the file does not have stay unallocated, so allocated() tells whether
    // it was read.
    EXPECT_FALSE(c.v2.allocated() || c.vd.allocated() || c.vd2.allocated());
}

TEST(KeldmarkRead, MarksUserColumnAndCapitalisedFlags) {
    const scratch d;
    const std::string path = d / "m.nc";
    qel1_file(path, 4, [](builder& b) {
        // The counts printed below agree with these four marks: one is 0 (" 1 4"), two are 1 (" 2
        // 4"), and the 10 is in neither number.
        b.floats("vec_Keldmark", "nb_vectors", {0, 1, 10, 1});
        b.ints("vec_User1", "nb_vectors", {5, -3, 0, 2});
        // The capitalised spelling sets c.fix and c.patch as the small one does. This does not
        // extend to the second field: OptionalItems shows "Fix2" left without effect.
        b.att("Fix", 1);
        b.att("Patch", 1);
        add_patch(b, "vec_", "", 2, 0.0f);
        // A step flag that is present but 0 asks for nothing: the file has no second field and the
        // read still ends with "NetCDF OK".
        b.att("fix2", 0);
    });
    modnetcdf c;
    console::capture cap;
    keldmark::rd_netcdf(c, base_of(path));
    EXPECT_EQ(lines(cap.text()),
              (std::vector<std::string>{"Reading netcdf file " + path, "vec_User1 exist", "FIX result: 1", " 1 1", " 1",
                                        " 2", " 3", "qel1", "fichier fixe", " 1 4", " 2 4", "vec_User1 rode",
                                        "NetCDF OK"}));
    EXPECT_EQ(c.fix, 1);
    EXPECT_EQ(c.patch, 1);
    EXPECT_EQ(c.v(3, 7), 10.0f);
    EXPECT_EQ(c.v_user1_1(2), -3);
    EXPECT_EQ(c.nb_vec_patch, 2);
    EXPECT_EQ(c.patch_nx, 2);
    EXPECT_EQ(c.ro, 2.5);
    EXPECT_EQ(c.kc, 0.0f);  // not read
    EXPECT_EQ(c.vd(2, 14), 1402.0f);
}

TEST(KeldmarkRead, SecondFieldAndItsGrid) {
    const scratch d;
    const std::string path = d / "q2.nc";
    qel1_file(path, 2, [](builder& b) {
        // Three vectors against two in the first field, so a count or a table taken from the wrong
        // field shows.
        b.dim("nb_vectors2", 3);
        field_vars(b, "vec2_", "nb_vectors2", 3, 1000.0f);
        b.floats("vec2_Keldmark", "nb_vectors2", {11, 0, 1});
        b.ints("vec2_User1", "nb_vectors2", {7, -3, 0});
        b.att("qel2", 1);
        b.att("fix2", 1);
        b.att("patch2", 1);
        b.att("absolut_time_T0_2", 2.0f);
        b.att("dt2", 0.125f);
        add_patch(b, "vec2_", "2", 3, 5000.0f);
    });
    modnetcdf c;
    {
        console::capture cap;
        keldmark::rd_netcdf(c, base_of(path));
    }
    EXPECT_EQ(c.qel2, 1);
    EXPECT_EQ(c.nb_vectors2, 3);
    // 1000 + 10 * 6 + 3: base 1000, column 6, vector 3.
    EXPECT_EQ(c.v2(3, 6), 1063.0f);
    EXPECT_EQ(c.v2(1, 7), 11.0f);
    EXPECT_EQ(c.user1_2, 1);
    EXPECT_EQ(c.v_user1_2(2), -3);
    EXPECT_EQ(c.t02, 2.0f);
    EXPECT_EQ(c.dt2, 0.125f);
    EXPECT_EQ(c.ro2, 3.5);
    EXPECT_EQ(c.patch2_nx, 3);
    EXPECT_EQ(c.vd2(3, 1), 5103.0f);
}

TEST(KeldmarkRead, OptionalItems) {
    const scratch d;
    {
        // Second grid without second field: its items are required and it is read.
        const std::string path = d / "p2.nc";
        // qel2 is not set, so patch2 alone must lead the reader to the grid.
        qel1_file(path, 1, [](builder& b) {
            b.att("patch2", 1);
            add_patch(b, "vec2_", "2", 2, 0.0f);
        });
        modnetcdf c;
        console::capture cap;
        keldmark::rd_netcdf(c, base_of(path));
        EXPECT_EQ(c.nb_vec2_patch, 2);
        ASSERT_TRUE(c.vd2.allocated());
        EXPECT_EQ(c.vd2(2, 9), 902.0f);
    }
    {
        // First grid sizes are optional; no constant scale needs no scales; "Absolut_time_T0" is accepted;
        // "Fix2" is not a step flag.
        const std::string path = d / "o.nc";
        qel1_file(path, 1, [](builder& b) {
            b.att("patch", 1);
            add_patch(b, "vec_", "", 1, 0.0f);
            b.att("constant_pixcm", 0);
            b.att("Fix2", 1);
        });
        // The fixture always writes these attributes, so they are removed or renamed in the
        // finished file.
        cdf_fixture::redefine(path, [](int id) {
            nc_del_att(id, NC_GLOBAL, "patch_nx");
            nc_del_att(id, NC_GLOBAL, "pixcmx");
            nc_del_att(id, NC_GLOBAL, "pixcmy");
            nc_rename_att(id, NC_GLOBAL, "absolut_time_T0", "Absolut_time_T0");
        });
        modnetcdf c;
        console::capture cap;
        keldmark::rd_netcdf(c, base_of(path));
        EXPECT_EQ(c.patch_nx, 0);
        // Each size is optional by itself: patch_nx is gone and reads as 0, while patch_ny is
        // still there with its 1.
        EXPECT_EQ(c.patch_ny, 1);
        EXPECT_EQ(c.pixcmx, 0.0f);
        EXPECT_EQ(c.t0, 0.5f);
        EXPECT_EQ(c.fix2, 0);
    }
}

TEST(KeldmarkRead, ThreeDimensionalFieldIsCarried) {
    const scratch d;
    const std::string path = d / "z.nc";
    qel1_file(path, 2, [](builder& b) {
        b.floats("vec_Z", "nb_vectors", {0.5f, 1.5f});
        b.att("nb_dim", 3);
    });
    modnetcdf c;
    {
        console::capture cap;
        keldmark::rd_netcdf(c, base_of(path));
    }
    // nb_dim 3 adds two columns to the usual seven. vec_Z fills the eighth; the ninth is 0 here,
    // where the file has no vec_W.
    ASSERT_EQ(c.v.hi2(), 9);
    EXPECT_EQ(c.v(2, 8), 1.5f);
    EXPECT_EQ(c.v(2, 9), 0.0f);
}

// One way to spoil a correlation file: what names the case in a failure message, and extra makes
// the change.
struct broken_file {
    const char* what;
    std::function<void(builder&)> extra;
    std::string last_line;  // the line before the stop
};

TEST(KeldmarkRead, RequiredItemsStopTheRun) {
    const scratch d;
    // Taken from the library at run time, so the expected lines follow the wording of the
    // installed netCDF.
    const std::string missing_att = nc_text(NC_ENOTATT), missing_var = nc_text(NC_ENOTVAR),
                      missing_dim = nc_text(NC_EBADDIM);
    const broken_file cases[] = {
        {"fix without mark", [](builder& b) { b.att("fix", 1); }, missing_var},
        {"fix2 without mark and without second field", [](builder& b) { b.att("fix2", 1); }, missing_var},
        {"qel2 without second field", [](builder& b) { b.att("qel2", 1); }, missing_dim},
        {"patch without ro_patch", [](builder& b) { b.att("patch", 1); }, missing_att},
        {"second grid without its sizes",
         [](builder& b) {
             // The radius and the dimension are supplied so that the grid's sizes are what is left
             // to miss.
             b.att("patch2", 1);
             b.att("ro2_patch", 1.0);
             b.dim("nb_vec2_patch", 2);
         },
         missing_att},
        {"nb_coord of 1", [](builder& b) { b.att("nb_coord", 1); }, "nb_coord and nb_dim must be 2 or 3: 1 2"},
        {"mark on another dimension",
         [](builder& b) {
             // Seven values against two vectors: the variable exists, so the stop comes from its
             // dimension and not from a failed lookup.
             b.att("fix", 1);
             b.dim("other", 7);
             b.floats("vec_Keldmark", "other", std::vector<float>(7, 0.0f));
         },
         "vec_Keldmark: wrong dimension"},
        {"user column on another dimension",
         [](builder& b) {
             b.dim("other", 7);
             b.ints("vec_User1", "other", std::vector<int>(7, 0));
         },
         "vec_User1: wrong dimension"},
    };
    for (const broken_file& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string path = d / "b.nc";
        qel1_file(path, 2, k.extra);
        modnetcdf c;
        const auto out = lines(stopped([&] { keldmark::rd_netcdf(c, base_of(path)); }));
        // back() on an empty vector is undefined, so the test must end here if nothing was
        // printed.
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), k.last_line);
        // The stop comes before the table is allocated, so the record is not left with a half-read
        // field.
        EXPECT_FALSE(c.v.allocated());
    }

    // Attributes required in every file.
    for (const char* att : {"title", "hart", "dt", "nb_coord", "nb_dim", "constant_pixcm", "pixcmx",
                            "absolut_time_T0"}) {
        // pixcmx is required because the fixture sets constant_pixcm to 1; OptionalItems reads a
        // file without it once constant_pixcm is 0.
        SCOPED_TRACE(att);
        const std::string path = d / "a.nc";
        qel1_file(path, 1);
        // A failing ASSERT leaves only the lambda, not the test: the loop body goes on and reads
        // the file with the attribute still in it.
        cdf_fixture::redefine(path, [&](int id) { ASSERT_EQ(nc_del_att(id, NC_GLOBAL, att), NC_NOERR); });
        modnetcdf c;
        const auto out = lines(stopped([&] { keldmark::rd_netcdf(c, base_of(path)); }));
        EXPECT_EQ(out.back(), missing_att);
    }
}

TEST(KeldmarkRead, MissingFileAndNotNetcdf) {
    const scratch d;
    modnetcdf c;
    auto out = lines(stopped([&] { keldmark::rd_netcdf(c, d / "absent"); }));
    // For a file that cannot be opened the status is a system error number, which nc_strerror
    // turns into the system's text.
    EXPECT_EQ(out, (std::vector<std::string>{"Reading netcdf file " + (d / "absent.nc"), nc_text(ENOENT)}));

    const std::string text = d / "text.nc";
    // The unnamed stream is destroyed at the end of this statement, which writes the text out and
    // closes the file before the reader opens it.
    std::ofstream(text) << "not a netCDF file\n";
    out = lines(stopped([&] { keldmark::rd_netcdf(c, d / "text"); }));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1], nc_text(NC_ENOTNC));
    EXPECT_EQ(bytes(text), "not a netCDF file\n");
}

// ---- writer ----

TEST(KeldmarkWrite, CorrelationFileComesBackMarked) {
    const scratch d;
    const std::string path = d / "run5.nc";
    qel1_file(path, 3);
    modnetcdf c;
    {
        console::capture cap;
        keldmark::rd_netcdf(c, d / "run5");
    }
    // The flag and column 7 belong together: with fix set, the file gets both the vec_Keldmark
    // variable and the "fix" attribute checked below.
    c.fix = 1;
    c.v(2, 7) = 10.0f;
    console::capture cap;
    // The / binds before the +, so the blanks follow the whole path. The writer must drop them, or
    // the entry found below would not be "run5.nc".
    keldmark::wr_netcdf(c, d / "run5" + "  ");
    EXPECT_EQ(lines(cap.text()), (std::vector<std::string>{"Writing netcdf file ", "nombre de vecteurs:  3",
                                                           "netcdf done"}));
    // The complete listing, so a temporary file left by the writer fails here.
    EXPECT_EQ(d.entries(), (std::vector<std::string>{"run5.nc"}));

    const cdf_fixture::reader f(path);
    EXPECT_EQ(f.format(), NC_FORMAT_CLASSIC);
    // Order matters in these two lists: the mark follows the six columns of the field, and "fix"
    // and "convect_flow" come after the fixture's attributes. "qel1" is absent from the rewritten
    // file.
    const std::vector<std::string> vars = f.var_names(), atts = f.att_names();
    EXPECT_EQ(vars, (std::vector<std::string>{"vec_X", "vec_Y", "vec_U", "vec_V", "vec_C", "vec_F",
                                              "vec_Keldmark"}));
    EXPECT_EQ(atts, (std::vector<std::string>{"nb_coord", "nb_dim", "constant_pixcm", "pixcmx", "pixcmy",
                                              "absolut_time_T0", "hart", "dt", "title", "fix", "convect_flow"}));
    const auto after = contents(path);
    EXPECT_EQ(after.at("att title"), "new dataset");
    EXPECT_EQ(after.at("var vec_Keldmark"), "nb_vectors: 0.000000 10.000000 0.000000");
    EXPECT_EQ(after.at("var vec_U"), "nb_vectors: 31.000000 32.000000 33.000000");
}

TEST(KeldmarkWrite, EverythingElseIsCarried) {
    const scratch d;
    const std::string path = d / "all.nc";
    qel1_file(path, 2, [](builder& b) {
        b.floats("vec_Z", "nb_vectors", {0.5f, 1.5f});
        b.floats("vec_W", "nb_vectors", {2.5f, 3.5f});
        b.floats("vec_Keldmark", "nb_vectors", {1, 10});
        b.ints("vec_User1", "nb_vectors", {5, -3});
        b.dim("nb_vectors2", 3);
        field_vars(b, "vec2_", "nb_vectors2", 3, 1000.0f);
        b.floats("vec2_Z", "nb_vectors2", {4, 5, 6});
        b.floats("vec2_W", "nb_vectors2", {7, 8, 9});
        b.floats("vec2_Keldmark", "nb_vectors2", {11, 0, 1});
        b.ints("vec2_User1", "nb_vectors2", {7, -3, 0});
        // Set again over the fixture's 2, so that the Z and W columns of both fields have to
        // survive the round trip.
        b.att("nb_coord", 3);
        b.att("nb_dim", 3);
        b.att("fix", 1);
        b.att("fix2", 1);
        b.att("patch", 1);
        b.att("patch2", 1);
        b.att("qel2", 1);
        b.att("absolut_time_T0_2", 2.0f);
        b.att("dt2", 0.125f);
        add_patch(b, "vec_", "", 2, 0.0f);
        add_patch(b, "vec2_", "2", 3, 5000.0f);
    });
    // Taken now because the writer replaces this same file.
    const auto before = contents(path);
    modnetcdf c;
    {
        console::capture cap;
        keldmark::rd_netcdf(c, base_of(path));
        keldmark::wr_netcdf(c, base_of(path));
    }
    auto after = contents(path);
    // What the flagging program's files hold differently.
    EXPECT_EQ(after.at("att title"), "new dataset");
    // The reader leaves kc at 0 whatever the file holds, so the rewrite stores a float 0.
    EXPECT_EQ(after.at("att kc_patch"), "5 0.000000");
    EXPECT_EQ(after.at("att kc2_patch"), "5 0.000000");
    EXPECT_EQ(after.count("att qel1"), 0u);
    auto expected = before;
    // The four known differences go from both maps, so what remains must match in both directions:
    // an item lost and an item added each fail the comparison.
    for (const char* k : {"att title", "att kc_patch", "att kc2_patch", "att qel1"}) {
        expected.erase(k);
        after.erase(k);
    }
    EXPECT_EQ(after, expected);
}

TEST(KeldmarkWrite, NameAndPermissionsAndLink) {
    const scratch d;
    // A base that still ends in .nc gets a second ".nc".
    qel1_file(d / "x.nc", 1);
    modnetcdf c;
    {
        console::capture cap;
        keldmark::rd_netcdf(c, d / "x");
        keldmark::wr_netcdf(c, d / "x.nc");
    }
    EXPECT_EQ(d.entries(), (std::vector<std::string>{"x.nc", "x.nc.nc"}));

    // The rewritten file keeps the old one's permissions, and a link keeps pointing at it.
    fs::permissions(d / "x.nc", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(d / "x.nc", d / "link.nc");
    // The title written is a fixed text: the changed one in the record must not reach the file.
    c.title[0] = 'x';
    {
        console::capture cap;
        keldmark::wr_netcdf(c, d / "link");
    }
    // Renaming a new file onto the link's own name would replace the link by a plain file, so the
    // writer has to work on the file the link points to.
    EXPECT_TRUE(fs::is_symlink(d / "link.nc"));
    EXPECT_EQ(contents(d / "x.nc").at("att title"), "new dataset");
    EXPECT_EQ(fs::status(d / "x.nc").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(d.entries(), (std::vector<std::string>{"link.nc", "x.nc", "x.nc.nc"}));
}

TEST(KeldmarkWrite, OwnerIsKept) {
    // Only a privileged process may give a file to another user, so the chown below would fail for
    // an ordinary one.
    if (geteuid() != 0) GTEST_SKIP() << "needs to give a file to another user";
    const scratch d;
    const std::string path = d / "o.nc";
    qel1_file(path, 1);
    // User and group numbers differ, so swapping them or keeping only one is noticed.
    ASSERT_EQ(chown(path.c_str(), 65534, 65533), 0);
    modnetcdf c;
    console::capture cap;
    keldmark::rd_netcdf(c, base_of(path));
    keldmark::wr_netcdf(c, base_of(path));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65533u);
}

TEST(KeldmarkWrite, LinkToALongName) {
    // The temporary name next to a target whose name is as long as a name may be still is a valid name.
    const scratch d;
    // Exactly NAME_MAX characters with the ".nc": where the limit is 255, that is 252 + 3. One
    // more character added for a temporary name would make it invalid.
    const std::string target = std::string(NAME_MAX - 3, 'r') + ".nc";
    qel1_file(d / target, 2);
    fs::create_symlink(d / target, d / "l.nc");
    modnetcdf c;
    console::capture cap;
    keldmark::rd_netcdf(c, d / "l");
    c.fix = 1;
    keldmark::wr_netcdf(c, d / "l");
    EXPECT_EQ(lines(cap.text()).back(), "netcdf done");
    EXPECT_EQ(contents(d / target).at("att title"), "new dataset");
    EXPECT_EQ(d.entries(), (std::vector<std::string>{"l.nc", target}));
}

TEST(KeldmarkWrite, FailingRewriteLeavesTheFileUnchanged) {
    const scratch d;
    const std::string path = d / "keep.nc";
    qel1_file(path, 0);  // no vectors: nb_vectors is the unlimited dimension
    const std::string original = bytes(path);
    modnetcdf c;
    {
        console::capture cap;
        keldmark::rd_netcdf(c, base_of(path));
    }
    // A second empty field asks for a second unlimited dimension, which the library refuses half-way.
    c.qel2 = 1;
    c.nb_vectors2 = 0;
    // Rows 1 to 0, that is none, and seven columns: the table agrees with nb_vectors2, so the
    // record passes the writer's own check and the failure comes from the library.
    c.v2.resize(1, 0, 1, 7);
    const auto out = lines(stopped([&] { keldmark::wr_netcdf(c, base_of(path)); }));
    EXPECT_EQ(out.back(), nc_text(NC_EUNLIMIT));
    // The stop happens after the new file was begun, yet the old one is the same byte for byte and
    // the listing shows no temporary file.
    EXPECT_EQ(bytes(path), original);
    EXPECT_EQ(d.entries(), (std::vector<std::string>{"keep.nc"}));

    // A record that does not hold its tables is refused before anything is created.
    c.qel2 = 0;
    c.fix = 1;
    // v was read with no rows, so a count of 2 no longer fits it. This ends in an io_failure
    // exception and not in the printed stop of a library error.
    c.nb_vectors = 2;
    {
        console::capture cap;
        EXPECT_THROW(keldmark::wr_netcdf(c, base_of(path)), io_failure);
    }
    EXPECT_EQ(bytes(path), original);
    EXPECT_EQ(d.entries(), (std::vector<std::string>{"keep.nc"}));

    // A directory that cannot take the new file: the library's text, the old file stays.
    modnetcdf e;
    // 2 is a value the reader accepts as well, so the missing directory is what makes this write
    // fail.
    e.nb_coord = e.nb_dim = 2;
    EXPECT_EQ(lines(stopped([&] { keldmark::wr_netcdf(e, d / "no/such/dir/f"); })).back(), nc_text(ENOENT));
}
