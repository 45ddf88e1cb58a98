// The smoothing program's reader, rewrite and appenders of the velocity-field file, on fixtures made
// with the C API and read back through it.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <functional>
#include <string>
#include <vector>

#include "add_patch_results.hpp"
#include "kit/cdf.hpp"
#include "kit/lines.hpp"
#include "kit/programs.hpp"
#include "kit/scratch.hpp"
#include "ospen.hpp"
#include "ospen_rd_netcdf.hpp"
#include "ospen_wr_netcdf.hpp"
#include "stage_run.hpp"

namespace {

using cdf_fixture::builder;

struct scratch : scratch_dir {
    scratch() : scratch_dir("ospen_io_test") {}
};

using cdf_fixture::field_vars;
using cdf_fixture::grid_suffixes;
using cdf_fixture::patch_grid;

// A file as the correlation program writes it, n vectors, the flow not convected; extra() adds to the
// definitions.
void qel1_file(const std::string& path, int n, const std::function<void(builder&)>& extra = {}) {
    cdf_fixture::correlation_file(path, n, extra, 0);
}

// A file holding both fields, their marks and both grids, as a second smoothing run finds it.
void two_field_file(const std::string& path) {
    // The numbers tell where they belong: a vector value is an offset plus 10 times its column
    // plus its row, a grid value an offset plus 100 times its column plus its row. The offsets 0,
    // 1000 and 5000 keep the two fields and the second grid apart.
    qel1_file(path, 3, [](builder& b) {
        b.floats("vec_Keldmark", "nb_vectors", {0, 10, 0});
        b.dim("nb_vectors2", 2);
        field_vars(b, "vec2_", "nb_vectors2", 2, 1000.0f);
        b.floats("vec2_Keldmark", "nb_vectors2", {0, 11});
        b.att("absolut_time_T0_2", 1.5f);
        b.att("dt2", 0.125f);
        b.att("fix", 1);
        b.att("fix2", 1);
        b.att("qel2", 1);
        b.att("patch", 1);
        b.att("patch2", 1);
        patch_grid(b, "vec_", "", 4, 0.0f, 0.25);
        patch_grid(b, "vec2_", "2", 2, 5000.0f, 0.75);
    });
}

// Output lines without the leading blank of the free format.
std::vector<std::string> lines(const std::string& text) { return kit::free_lines(text); }

std::string padded(const std::string& s) { return fixed_text<120>(s).str(); }

// The reader on a file, output captured.
run_result read(modnetcdf& c, fixed_text<120>& name) {
    // run catches a stop and reports it in the result, so the tests can look at both the output
    // and what c and name hold afterwards.
    return run([&] { ospen::rd_netcdf(c, name); });
}

}  // namespace

// ---- reader ----

TEST(OspenRead, NameCompletedInPlaceOnlyWithoutNc) {
    const scratch d;
    qel1_file(d / "abcd.nc", 2);
    // "abcd.nc.old" holds ".nc" but does not end with it, so a test of the ending alone would
    // wrongly append a second ".nc".
    qel1_file(d / "abcd.nc.old", 2);
    const struct {
        std::string given, used;
        int before, after;
    } cases[] = {{d / "abcd", d / "abcd.nc", 0, 1}, {d / "abcd.nc.old", d / "abcd.nc.old", 1, 1}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.given);
        // With the separator counted, the file name starts at dir_len + 1, so the ".nc" behind the
        // four letters of "abcd" starts at dir_len + 5.
        const std::size_t dir_len = d.path().string().size() + 1;
        modnetcdf c;
        fixed_text<120> name(k.given);
        const run_result r = read(c, name);
        ASSERT_FALSE(r.stopped) << r.out;
        EXPECT_EQ(name.trim(), k.used);
        const auto l = lines(r.out);
        ASSERT_GE(l.size(), 3u);
        // The name field as received and as used, with the position of ".nc" (counted from 1).
        const int pos_before = k.before ? static_cast<int>(dir_len) + 5 : 0;
        EXPECT_EQ(l[0], padded(k.given) + "filename " + std::to_string(pos_before));
        EXPECT_EQ(l[1], padded(k.used) + "filename " + std::to_string(dir_len + 5));
        EXPECT_EQ(l[2], "Reading netcdf file " + k.used);
    }
}

TEST(OspenRead, CorrelationFileLinesDefaultsAndValues) {
    const scratch d;
    // Written by the flagging program: no qel1, no convect_flow, a mark without a "fix" flag.
    builder b(d / "k.nc");
    b.dim("nb_vectors", 3);
    field_vars(b, "vec_", "nb_vectors", 3, 0.0f);
    // The marks are all 1, so a reader that took them without the "fix" flag would show 1 in
    // column 7 instead of 0.
    b.floats("vec_Keldmark", "nb_vectors", {1, 1, 1});
    b.ints("vec_User1", "nb_vectors", {7, -3, 0});
    for (const char* a : {"nb_coord", "nb_dim"}) b.att(a, 2);
    b.att("constant_pixcm", 0);
    b.att("Absolut_time_T0", 2.5f);
    b.att("hart", 1);
    b.att("dt", 0.5f);
    b.finish();

    modnetcdf c;
    // Set to values of its own so that the checks at the end can tell an untouched field from one
    // reset to a default.
    c.kc = 3.0f;
    c.ro = 0.125;
    fixed_text<120> name(d / "k.nc");
    const run_result r = read(c, name);
    ASSERT_FALSE(r.stopped) << r.out;
    const auto l = lines(r.out);
    EXPECT_EQ(std::vector<std::string>(l.begin() + 2, l.end()),
              (std::vector<std::string>{"Reading netcdf file " + d / "k.nc", "vec_User1 exist", "netcdf, step2", " 4",
                                        "vec_User1 rode", "field wrote"}));
    // The two absent flags do not share a default: qel1 becomes 0, convect_flow becomes 1.
    EXPECT_EQ(c.qel1, 0);
    EXPECT_EQ(c.convect_flow, 1);
    EXPECT_EQ(c.fix, 0);
    EXPECT_EQ(c.t0, 2.5f);
    EXPECT_EQ(c.hart, 1);
    EXPECT_EQ(c.pixcmx, 0.0f);
    // Column 7 is there even when no mark is read, and holds zeros.
    ASSERT_EQ(c.v.hi2(), 7);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(c.v(i, 7), 0.0f);  // "fix" absent: no mark is read
        EXPECT_EQ(c.v(i, 3), 30.0f + static_cast<float>(i));
    }
    EXPECT_EQ(c.v_user1_1(2), -3);
    // Fields the reader does not touch keep the caller's values.
    EXPECT_EQ(c.kc, 3.0f);
    EXPECT_EQ(c.ro, 0.125);
}

TEST(OspenRead, GridsSecondFieldAndItsZW) {
    const scratch d;
    two_field_file(d / "two.nc");
    modnetcdf c;
    c.ro = 99.0;
    fixed_text<120> name(d / "two.nc");
    ASSERT_FALSE(read(c, name).stopped);
    EXPECT_EQ(c.ro, 0.25);  // the file's coefficient replaces the caller's
    EXPECT_EQ(c.ro2, 0.75);
    ASSERT_EQ(c.vd.hi1(), 4);
    ASSERT_EQ(c.vd.hi2(), 14);
    // 1402 is 100 * 14 + 2, and 5101 below is 5000 + 100 * 1 + 1.
    EXPECT_EQ(c.vd(2, 14), 1402.0f);
    ASSERT_EQ(c.vd2.hi1(), 2);
    EXPECT_EQ(c.vd2(1, 1), 5101.0f);
    EXPECT_EQ(c.v2(2, 7), 11.0f);
    EXPECT_EQ(c.dt2, 0.125f);

    // A three-dimensional second field: vec2_Z and vec2_W go to columns 8 and 9.
    qel1_file(d / "zw.nc", 2, [](builder& b) {
        b.floats("vec_Z", "nb_vectors", {1, 2});
        b.floats("vec_W", "nb_vectors", {3, 4});
        b.dim("nb_vectors2", 2);
        field_vars(b, "vec2_", "nb_vectors2", 2, 1000.0f);
        b.floats("vec2_Z", "nb_vectors2", {5, 6});
        b.floats("vec2_W", "nb_vectors2", {7, 8});
        b.att("qel2", 1);
        b.att("absolut_time_T0_2", 1.5f);
        b.att("dt2", 0.125f);
    });
    // Both attributes are raised to 3 in the finished file; the Z and W columns are checked only
    // in this three-dimensional form.
    cdf_fixture::redefine(d / "zw.nc", [](int id) {
        const int three = 3;
        nc_put_att_int(id, NC_GLOBAL, "nb_dim", NC_INT, 1, &three);
        nc_put_att_int(id, NC_GLOBAL, "nb_coord", NC_INT, 1, &three);
    });
    modnetcdf z;
    fixed_text<120> zname(d / "zw.nc");
    ASSERT_FALSE(read(z, zname).stopped);
    // Z and W follow the mark column, so the table grows from 7 to 9 columns; v2(2, 8) is the
    // second value of vec2_Z.
    ASSERT_EQ(z.v2.hi2(), 9);
    EXPECT_EQ(z.v2(2, 8), 6.0f);
    EXPECT_EQ(z.v2(1, 9), 7.0f);
    EXPECT_EQ(z.v(2, 9), 4.0f);

    // A second grid without a second field is read all the same, so that the rewrite keeps it.
    qel1_file(d / "g2.nc", 2, [](builder& b) {
        b.att("patch2", 1);
        patch_grid(b, "vec2_", "2", 3, 0.0f, 0.5);
    });
    modnetcdf g;
    fixed_text<120> gname(d / "g2.nc");
    ASSERT_FALSE(read(g, gname).stopped);
    // qel2 stays 0 while vd2 is filled, so code that uses the second grid can't take qel2 as the
    // sign that it is there.
    EXPECT_EQ(g.qel2, 0);
    ASSERT_EQ(g.vd2.hi1(), 3);
    EXPECT_EQ(g.vd2(3, 2), 203.0f);
}

// A flag such as qel2, patch or fix announces items that must then be there and fit. Unlike the
// absent flags above, they get no default: the reader stops, and its last line gives the reason.
TEST(OspenRead, MissingOrMisplacedItemsStop) {
    const scratch d;
    const struct {
        const char* what;
        std::function<void(builder&)> extra;
        std::string message;
    } cases[] = {
        {"second field without dt2",
         [](builder& b) {
             b.dim("nb_vectors2", 1);
             field_vars(b, "vec2_", "nb_vectors2", 1, 0.0f);
             b.att("qel2", 1);
             b.att("absolut_time_T0_2", 1.0f);
         },
         "netcdf_handle_error:" + fixed_text<80>(nc_strerror(NC_ENOTATT)).str()},
        {"grid lacking vec_patch0_DVDY",
         [](builder& b) {
             b.att("patch", 1);
             b.att("ro_patch", 0.5);
             b.dim("nb_vec_patch", 2);
             // The loop ends at index 12 of the 14 suffixes, which leaves out the last one.
             for (int k = 0; k < 13; ++k) b.floats(std::string("vec_") + grid_suffixes[k], "nb_vec_patch", {1, 2});
         },
         "netcdf_handle_error:" + fixed_text<80>(nc_strerror(NC_ENOTVAR)).str()},
        {"mark on the wrong dimension",
         [](builder& b) {
             b.att("fix", 1);
             b.dim("other", 5);
             // The variable holds five values for three vectors, so the reader has to compare
             // dimensions and not just find the name.
             b.floats("vec_Keldmark", "other", {1, 2, 3, 4, 5});
         },
         "vec_Keldmark: wrong dimension"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        qel1_file(d / "bad.nc", 3, k.extra);
        modnetcdf c;
        fixed_text<120> name(d / "bad.nc");
        const run_result r = read(c, name);
        EXPECT_TRUE(r.stopped);
        EXPECT_EQ(r.word, "Stopped");
        // The library's error text is compared at its fixed width of 80 characters, trailing
        // blanks included.
        EXPECT_EQ(lines(r.out).back(), k.message);
        // Nothing of the data was read.
        EXPECT_FALSE(c.v.allocated());
    }
    qel1_file(d / "four.nc", 3);
    cdf_fixture::redefine(d / "four.nc", [](int id) {
        const int four = 4;
        // Only nb_coord is changed; 2 and 3 are read in the tests above, and 4 stops the program.
        nc_put_att_int(id, NC_GLOBAL, "nb_coord", NC_INT, 1, &four);
    });
    modnetcdf c;
    fixed_text<120> name(d / "four.nc");
    const run_result r = read(c, name);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.word, "Stopped");
}

TEST(OspenShow, SummaryOfASingleField) {
    const scratch d;
    qel1_file(d / "s.nc", 2);
    modnetcdf c;
    fixed_text<120> name(d / "s.nc");
    ASSERT_FALSE(read(c, name).stopped);
    const run_result r = run([&] { ospen::showmodnetcdf(c); });
    // The zeros belong to items this file does not have, as it holds no second field and no grid.
    // Those the reader leaves alone show the starting values of the record.
    EXPECT_EQ(lines(r.out),
              (std::vector<std::string>{"qel2,fix,fix2,patch,patch2 0 0 0 0 0", "nb_vectors,nb_vectors2 2 0",
                                        "nb_vec_patch,nb_vec2_patch 0 0",
                                        "pixcmx,pixcmy,T0,T02,dt,dt2,kc,kc2 4 5 0.5 0 0.25 0 0 0",
                                        "patch_nx,patch_ny,patch2_nx,patch2_ny 0 0 0 0", "ro,ro2 0 0", "V", "&"}));
}

// ---- rewrite ----

TEST(OspenRewrite, SecondFieldRunDropsItsGridAndKeepsTheFirst) {
    const scratch d;
    const std::string path = d / "two.nc";
    two_field_file(path);
    const std::string original = e2e::read_file(path);
    ospen::ospen_state s;
    fixed_text<120> name(path);
    ASSERT_FALSE(read(s.cdf, name).stopped);
    // Clearing the flag after the read is what makes the rewrite leave out the second grid; its
    // values are still in s.cdf.vd2.
    s.cdf.patch2 = 0;
    s.cdf.kc = 6.5f;
    const run_result r = run([&] { ospen::wr_netcdf(s, name); });
    ASSERT_FALSE(r.stopped) << r.out;
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{"Writing netcdf file " + path, "nombre de vecteurs:  3",
                                                      "defining attributes", "netcdf done"}));
    // The user's file is replaced only when the run commits its new file.
    EXPECT_EQ(e2e::read_file(path), original);
    // The second entry is the new file that the run writes beside the user's; commit_output puts
    // it in the place of two.nc, which leaves one entry.
    EXPECT_EQ(d.entries().size(), 2u);
    ospen::commit_output(s);
    EXPECT_EQ(d.entries(), std::vector<std::string>{"two.nc"});

    const cdf_fixture::reader f(path);
    EXPECT_FALSE(f.has_dim("nb_vec2_patch"));
    EXPECT_FALSE(f.has_att("patch2"));
    EXPECT_FALSE(f.has_att("ro2_patch"));
    EXPECT_EQ(f.att_int("patch"), 1);
    EXPECT_EQ(f.att_double("ro_patch"), 0.25);  // as read
    EXPECT_EQ(f.att_float("kc_patch"), 6.5f);   // this run's value
    EXPECT_EQ(f.floats("vec_patch0_DVDY"), (std::vector<float>{1401, 1402, 1403, 1404}));
    // Only the grid of the second field is dropped; its vectors' marks are kept.
    EXPECT_EQ(f.floats("vec2_Keldmark"), (std::vector<float>{0, 11}));
    EXPECT_EQ(f.att_int("qel1"), 0);
    EXPECT_EQ(f.att_int("convect_flow"), 0);
    EXPECT_EQ(f.att_text("title"), std::string(256, '\0'));
}

TEST(OspenRewrite, NameRules) {
    const scratch d;
    const struct {
        std::string given, file;
    } cases[] = {{"  " + d / "run5", d / "run5.nc"}, {d / "x.nc.old", d / "x.nc.old"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.given);
        ospen::ospen_state s;
        // wr_netcdf writes from the record, which this source file fills; the name under test is
        // only where the output goes.
        qel1_file(d / "src.nc", 2);
        fixed_text<120> src(d / "src.nc");
        ASSERT_FALSE(read(s.cdf, src).stopped);
        fixed_text<120> name(k.given);
        ASSERT_FALSE(run([&] { ospen::wr_netcdf(s, name); }).stopped);
        ospen::commit_output(s);
        // The comparison drops leading blanks from name; the file is found at the path without
        // them.
        EXPECT_EQ(name.adjustl().trim(), k.file);
        EXPECT_EQ(cdf_fixture::reader(k.file).floats("vec_U"), (std::vector<float>{31, 32}));
    }
}

// ---- appenders ----

namespace {

// A record of a finished pass on a 3 by 2 grid: vd(k, j) = 10 k + j, column 9 never to be written.
void grid_record(modnetcdf& c) {
    c.nb_vec_patch = 6;
    c.patch_nx = 3;
    c.patch_ny = 2;
    // vd has one row per grid point, 3 * 2 = 6, and one column more than the eight that go to the
    // file.
    c.vd.resize(1, 6, 1, 9);
    for (int k = 1; k <= 6; ++k)
        for (int j = 1; j <= 9; ++j) c.vd(k, j) = static_cast<float>(10 * k + j);
    // No formula value is negative, so -1 would stand out if column 9 were written.
    for (int k = 1; k <= 6; ++k) c.vd(k, 9) = -1.0f;
    c.ro = 0.5;
    c.kc = 2.5f;
}

// The values that column j should leave in the file: column(3) is 13, 23, 33, 43, 53, 63.
std::vector<float> column(int j) {
    std::vector<float> r;
    for (int k = 1; k <= 6; ++k) r.push_back(static_cast<float>(10 * k + j));
    return r;
}

}  // namespace

TEST(OspenAppend, FirstFieldGridsAndLines) {
    const scratch d;
    qel1_file(d / "run.nc", 3);
    const std::string original = e2e::read_file(d / "run.nc");
    ospen::ospen_state s;
    grid_record(s.cdf);
    // The name lacks its ending, and the first appender completes it in place, so the second one
    // gets "run.nc".
    fixed_text<120> name(d / "run");
    const run_result r = run([&] {
        // The order matters: the first appender defines the nb_vec_patch dimension that the second
        // one needs.
        ospen::add_patch_results_cdf(s, name);
        ospen::add_patch_results_cdf_0(s, name);
    });
    ASSERT_FALSE(r.stopped) << r.out;
    EXPECT_EQ(name.trim(), d / "run.nc");
    EXPECT_EQ(lines(r.out),
              (std::vector<std::string>{"Adding patch results to netcdf file ",
                                        "*************************" + name.trim() + "*", "netcdf done",
                                        "Adding patch results to netcdf file ro=0", " 2", " 1", "netcdf done"}));
    EXPECT_EQ(s.cdf.patch, 1);
    // Both appenders have finished, yet the user's file keeps its bytes until commit_output.
    EXPECT_EQ(e2e::read_file(d / "run.nc"), original);
    ospen::commit_output(s);

    const cdf_fixture::reader f(d / "run.nc");
    EXPECT_EQ(f.att_int("patch"), 1);
    EXPECT_EQ(f.dim_len("nb_vec_patch"), 6u);
    EXPECT_EQ(f.att_int("patch_nx"), 3);
    EXPECT_EQ(f.att_int("patch_ny"), 2);
    EXPECT_EQ(f.att_double("ro_patch"), 0.5);
    EXPECT_EQ(f.att_float("kc_patch"), 2.5f);
    // Columns 1 to 8 go to suffixes 0 to 7. The second appender adds columns 3 to 8 as suffixes 8
    // to 13, without the positions, because both grids share them.
    for (int j = 1; j <= 8; ++j) EXPECT_EQ(f.floats(std::string("vec_") + grid_suffixes[j - 1]), column(j)) << j;
    for (int j = 3; j <= 8; ++j) EXPECT_EQ(f.floats(std::string("vec_") + grid_suffixes[j + 5]), column(j)) << j;
    // The vectors are kept; nothing holds column 9.
    EXPECT_EQ(f.floats("vec_F"), (std::vector<float>{61, 62, 63}));
    const auto vars = f.vars();
    // Six vector variables, then 8 from the first appender and 6 from the second.
    EXPECT_EQ(vars.size(), 6u + 14u);
    EXPECT_EQ(vars.back(), "float vec_patch0_DVDY(nb_vec_patch)");
}

TEST(OspenAppend, SecondFieldNamesAndRecord) {
    const scratch d;
    qel1_file(d / "q2.nc", 2, [](builder& b) {
        b.dim("nb_vectors2", 2);
        field_vars(b, "vec2_", "nb_vectors2", 2, 0.0f);
        b.att("qel2", 1);
        b.att("absolut_time_T0_2", 1.0f);
        b.att("dt2", 1.0f);
    });
    ospen::ospen_state s;
    grid_record(s.cdf);
    // grid_record fills only the first field's members; with qel2 set, the appenders use the
    // second field's names and copy the sizes, ro and kc to the members for the second.
    s.cdf.qel2 = 1;
    fixed_text<120> name(d / "q2.nc");
    ASSERT_FALSE(run([&] {
                     ospen::add_patch_results_cdf(s, name);
                     ospen::add_patch_results_cdf_0(s, name);
                 }).stopped);
    ospen::commit_output(s);
    const modnetcdf& c = s.cdf;
    // patch stays 0, since the run added no grid to the first field.
    EXPECT_EQ(c.patch, 0);
    EXPECT_EQ(c.patch2, 1);
    EXPECT_EQ(c.nb_vec2_patch, 6);
    EXPECT_EQ(c.patch2_nx, 3);
    EXPECT_EQ(c.patch2_ny, 2);
    EXPECT_EQ(c.ro2, 0.5);
    EXPECT_EQ(c.kc2, 2.5f);
    const cdf_fixture::reader f(d / "q2.nc");
    EXPECT_FALSE(f.has_att("patch"));
    EXPECT_EQ(f.att_int("patch2"), 1);
    EXPECT_EQ(f.att_int("patch2_nx"), 3);
    EXPECT_EQ(f.att_double("ro2_patch"), 0.5);
    EXPECT_EQ(f.floats("vec2_patch_DVDY"), column(8));
    EXPECT_EQ(f.floats("vec2_patch0_U"), column(3));
    std::string dim;
    // var_len is called for the name of the dimension, which it stores in dim.
    f.var_len("vec2_patch0_DVDY", &dim);
    EXPECT_EQ(dim, "nb_vec2_patch");
}

TEST(OspenAppend, InterpolatedGridWithoutItsDimensionStopsAndLeavesTheFile) {
    const scratch d;
    qel1_file(d / "run.nc", 3);
    const std::string original = e2e::read_file(d / "run.nc");
    {
        // The block ends the life of the state before the directory is listed.
        ospen::ospen_state s;
        grid_record(s.cdf);
        fixed_text<120> name(d / "run.nc");
        // Called without add_patch_results_cdf, so nothing has defined nb_vec_patch in the file.
        const run_result r = run([&] { ospen::add_patch_results_cdf_0(s, name); });
        EXPECT_TRUE(r.stopped);
        EXPECT_EQ(r.word, "Stopped");
        const auto l = lines(r.out);
        ASSERT_GE(l.size(), 2u);
        EXPECT_EQ(l[l.size() - 2], "nb_vec_patch not defined !");
        EXPECT_EQ(l.back(), "netcdf_handle_error:" + fixed_text<80>(nc_strerror(NC_EBADDIM)).str());
    }
    // The stopped run's new file is gone with its state; the user's file is as it was.
    EXPECT_EQ(d.entries(), std::vector<std::string>{"run.nc"});
    EXPECT_EQ(e2e::read_file(d / "run.nc"), original);
}
