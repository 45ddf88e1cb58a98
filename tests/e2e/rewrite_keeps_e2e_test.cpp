// Rewrites by the built keldmark and ospen keep what they do not write themselves, and two programs
// started together on one file both leave their result in it.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/cdf.hpp"
#include "kit/programs.hpp"
#include "kit/scratch.hpp"
#include "stage_run.hpp"

namespace {

namespace fs = std::filesystem;
using cdf_fixture::builder;
using cdf_fixture::check;

const std::string keldmark = e2e::program("sources/keldmark/keldmark");
const std::string ospen = e2e::program("sources/smoothing/ospen");

constexpr int side = 12, count = side * side;

struct extras {
    int convect_flow = 0;
    bool stray_mark = false;  // vec_Keldmark without "fix"
};

const std::vector<float> stray_marks = [] {
    std::vector<float> m(count);
    for (int i = 0; i < count; ++i) m[static_cast<std::size_t>(i)] = static_cast<float>(i % 3);
    return m;
}();

std::vector<int> quality() {
    std::vector<int> q(count);
    for (int i = 0; i < count; ++i) q[static_cast<std::size_t>(i)] = 3 * i - 7;
    return q;
}

// A jittered 12 x 12 field of a planar velocity as the correlation program writes it, with what a user
// adds: a variable with its own units, units on vec_U, global attributes, a dimension of its own and a
// variable on an unlimited dimension.
void field_file(const std::string& path, const extras& e) {
    std::vector<float> x, y, u, v, c(count, 0.9f), f(count, 1.0f);
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const float px = 0.5f * (static_cast<float>(i) + 0.3f * std::sin(1.7f * static_cast<float>(i * 7 + j * 3)));
            const float py =
                0.5f * (static_cast<float>(j) + 0.3f * std::cos(2.3f * static_cast<float>(i * 5 + j * 11)));
            x.push_back(px);
            y.push_back(py);
            u.push_back(2.0f + 3.0f * px - py);
            v.push_back(-1.0f + 0.5f * px + 2.0f * py);
        }
    {
        builder b(path);
        b.dim("nb_vectors", count);
        b.floats("vec_X", "nb_vectors", x);
        b.floats("vec_Y", "nb_vectors", y);
        b.floats("vec_U", "nb_vectors", u);
        b.floats("vec_V", "nb_vectors", v);
        b.floats("vec_C", "nb_vectors", c);
        b.floats("vec_F", "nb_vectors", f);
        if (e.stray_mark) b.floats("vec_Keldmark", "nb_vectors", stray_marks);
        b.ints("vec_Quality", "nb_vectors", quality());
        b.dim("nb_cameras", 2);
        b.floats("camera_gain", "nb_cameras", {1.5f, 0.75f});
        cdf_fixture::field_atts(b, {.convect_flow = e.convect_flow, .pixcmx = 100.0f, .pixcmy = 100.0f, .dt = 0.01f});
        b.att("history", std::string("made by hand"));
        b.att("camera_angle", 12.5);
        b.finish();
    }
    cdf_fixture::redefine(path, [](int id) {
        int var = -1, time = -1, frames = -1;
        check(nc_inq_varid(id, "vec_U", &var), "vec_U");
        check(nc_put_att_text(id, var, "units", 4, "cm/s"), "units");
        check(nc_inq_varid(id, "vec_Quality", &var), "vec_Quality");
        check(nc_put_att_text(id, var, "units", 1, "%"), "units");
        check(nc_def_dim(id, "time", NC_UNLIMITED, &time), "time");
        check(nc_def_var(id, "frame_time", NC_DOUBLE, 1, &time, &frames), "frame_time");
        check(nc_enddef(id), "enddef");
        const double t[] = {0.0, 0.01, 0.02};
        const std::size_t start = 0, n = 3;
        check(nc_put_vara_double(id, frames, &start, &n, t), "frame_time data");
    });
}

std::string var_text(const cdf_fixture::reader& f, const std::string& var, const std::string& att) {
    int v = -1;
    std::size_t len = 0;
    check(nc_inq_varid(f.id(), var.c_str(), &v), var);
    check(nc_inq_attlen(f.id(), v, att.c_str(), &len), var + ":" + att);
    std::string s(len, '?');
    check(nc_get_att_text(f.id(), v, att.c_str(), s.data()), var + ":" + att);
    return s;
}

// Everything that field_file adds beyond the layout is there as it was written.
void expect_user_items(const std::string& path) {
    const cdf_fixture::reader f(path);
    EXPECT_EQ(f.ints("vec_Quality"), quality());
    EXPECT_EQ(var_text(f, "vec_Quality", "units"), "%");
    EXPECT_EQ(var_text(f, "vec_U", "units"), "cm/s");
    EXPECT_EQ(f.att_text("history"), "made by hand");
    EXPECT_EQ(f.att_double("camera_angle"), 12.5);
    EXPECT_EQ(f.dim_len("nb_cameras"), 2u);
    EXPECT_EQ(f.floats("camera_gain"), (std::vector<float>{1.5f, 0.75f}));
    int time = -1, unlimited = -2;
    check(nc_inq_dimid(f.id(), "time", &time), "time");
    check(nc_inq_unlimdim(f.id(), &unlimited), "unlimited");
    EXPECT_EQ(unlimited, time);
    EXPECT_EQ(f.dim_len("time"), 3u);
    EXPECT_EQ(f.doubles("frame_time"), (std::vector<double>{0.0, 0.01, 0.02}));
}

const std::vector<std::string> keldmark_args = {"-f", "run.nc", "-fi1", "1", "-threshC", "0.5"};
const std::vector<std::string> ospen_args = {"-f", "run.nc", "-ro", "0.5", "-m", "10", "-n", "8"};

}  // namespace

TEST(RewriteKeeps, KeldmarkKeepsUserItemsAndConvectFlowAfterItsOwn) {
    const scratch_dir d("rewrite_keeps");
    field_file(d / "run.nc", {});
    const e2e::result r = e2e::run(keldmark, keldmark_args, d.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(d.entries(), std::vector<std::string>{"run.nc"});
    expect_user_items(d / "run.nc");

    const cdf_fixture::reader f(d / "run.nc");
    EXPECT_EQ(f.att_shape("convect_flow"), std::make_pair(nc_type{NC_INT}, std::size_t{1}));
    EXPECT_EQ(f.att_int("convect_flow"), 0);  // as found: a vector stands at its grid node
    EXPECT_FALSE(f.has_att("qel1"));
    EXPECT_EQ(f.att_int("fix"), 1);
    // The layout's own items first, in its order; the carried ones after them.
    EXPECT_EQ(f.dims(), (std::vector<std::string>{"nb_vectors=144", "nb_cameras=2", "time=3"}));
    EXPECT_EQ(f.var_names(), (std::vector<std::string>{"vec_X", "vec_Y", "vec_U", "vec_V", "vec_C", "vec_F",
                                                       "vec_Keldmark", "vec_Quality", "camera_gain",
                                                       "frame_time"}));
    EXPECT_EQ(f.att_names(), (std::vector<std::string>{"nb_coord", "nb_dim", "constant_pixcm", "pixcmx", "pixcmy",
                                                       "absolut_time_T0", "hart", "dt", "title", "fix",
                                                       "convect_flow", "history", "camera_angle"}));
}

TEST(RewriteKeeps, ChainKeepsUserItemsAndAStrayMark) {
    const scratch_dir d("rewrite_keeps");
    // ospen alone: a mark without "fix" is not this writer's, and stays as it was.
    field_file(d / "run.nc", {0, true});
    e2e::result r = e2e::run(ospen, ospen_args, d.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_user_items(d / "run.nc");
    {
        const cdf_fixture::reader f(d / "run.nc");
        EXPECT_EQ(f.floats("vec_Keldmark"), stray_marks);
        EXPECT_FALSE(f.has_att("fix"));
        EXPECT_EQ(f.att_int("convect_flow"), 0);
        EXPECT_EQ(f.att_int("patch"), 1);
        EXPECT_EQ(f.var_len("vec_patch0_DVDY"), 80u);
    }

    // keldmark, then ospen again: a variable on the old grid's dimension goes with that grid.
    r = e2e::run(keldmark, keldmark_args, d.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    cdf_fixture::redefine(d / "run.nc", [](int id) {
        int dim = -1, var = -1;
        check(nc_inq_dimid(id, "nb_vec_patch", &dim), "nb_vec_patch");
        check(nc_def_var(id, "vec_patch_Quality", NC_FLOAT, 1, &dim, &var), "vec_patch_Quality");
    });
    r = e2e::run(ospen, {"-f", "run.nc", "-ro", "0", "-m", "6", "-n", "5"}, d.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(" vec_patch_Quality not carried: its dimension nb_vec_patch is not carried\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(d.entries(), std::vector<std::string>{"run.nc"});
    expect_user_items(d / "run.nc");
    const cdf_fixture::reader f(d / "run.nc");
    EXPECT_FALSE(f.has_var("vec_patch_Quality"));
    EXPECT_EQ(f.att_int("fix"), 1);
    EXPECT_EQ(f.att_int("convect_flow"), 0);
    EXPECT_EQ(f.att_int("patch_nx"), 6);
    EXPECT_EQ(f.dim_len("nb_vec_patch"), 30u);
}

// keldmark started while ospen works on the same file, a few times: the file ends with both results.
// keldmark starts once ospen has made its new file, that is once ospen has read the old one.
TEST(RewriteKeeps, TwoRewritersOfOneFileBothLeaveTheirResult) {
    const scratch_dir d("rewrite_keeps");
    std::string both = "((" + e2e::quoted(ospen);
    for (const char* a : {"-f", "run.nc", "-ro", "0.5", "-m", "100", "-n", "100"}) both += std::string(" ") + a;
    both += " > ../o.out 2>&1; echo $? > ../o.rc) & o=$!; "
            "while kill -0 $o 2>/dev/null && ! ls run.nc.ospen-*.tmp > /dev/null 2>&1; do :; done; " +
            e2e::quoted(keldmark);
    for (const auto& a : keldmark_args) both += " " + a;
    both += " > ../k.out 2>&1; echo $? > ../k.rc; wait)";
    const fs::path work = d.path() / "work";
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        fs::create_directories(work);
        field_file((work / "run.nc").string(), {});
        const e2e::result r = e2e::run_in(work, both);
        ASSERT_EQ(r.status, 0) << r.out;
        ASSERT_EQ(e2e::read_file(d / "o.rc"), "0\n") << e2e::read_file(d / "o.out");
        ASSERT_EQ(e2e::read_file(d / "k.rc"), "0\n") << e2e::read_file(d / "k.out");
        EXPECT_EQ(e2e::entries(work), std::set<std::string>{"run.nc"});
        const cdf_fixture::reader f((work / "run.nc").string());
        EXPECT_TRUE(f.has_att("fix") && f.has_var("vec_Keldmark")) << "keldmark's result lost";
        EXPECT_TRUE(f.has_att("patch") && f.has_var("vec_patch0_DVDY")) << "ospen's result lost";
        fs::remove_all(work);
    }
}
