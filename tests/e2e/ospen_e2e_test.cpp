// The chain qel1 -> keldmark -> ospen on a synthetic pair with a known smooth velocity, and the built
// ospen on bad input.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "fixed_text.hpp"
#include "kit/cdf.hpp"
#include "kit/programs.hpp"
#include "kit/scratch.hpp"
#include "synthpair.hpp"

namespace {

namespace fs = std::filesystem;

const std::string qel1 = e2e::program("sources/correlation/qel1");
const std::string keldmark = e2e::program("sources/keldmark/keldmark");
const std::string ospen = e2e::program("sources/smoothing/ospen");

// The pair: 512 x 512 pixels, a translation with a solid-body rotation about the centre, in pixels:
// u = 2 - w (y - c), v = -1 + w (x - c). 100 pixels per centimetre and dt = 0.001 s make the
// velocity in cm/s U = 10 u and its derivatives in 1/s dU/dy = -1000 w, dV/dx = 1000 w.
constexpr int size = 512;
constexpr double w = 0.008, centre = 256.5, pixcm = 100.0, dt = 0.001;

double u_px(double, double y) { return 2.0 - w * (y - centre); }
double v_px(double x, double) { return -1.0 + w * (x - centre); }

const char* const cmx = R"(# qel1 configuration of the rotation pair
image_a  = rot_a.png
image_b = rot_b.png
mask
mask n
maskfile none
image size          512 512
correlation box     31 31
search box          63 63
peak fit smoothing  1
grid spacing        16 16
time
time step and start 0.001 0
pixcm   100 100
displacement
global shift        0 0
grid n
gridfile none
options
options
options
hart                0
decimal shift       0
deformation         0
correlation minimum 0
intensity minimum   0
band       n
band levels         0 255
letters    x y
previous result x y
)";

// Largest and root-mean-square error of a grid variable against the known field, over the grid points
// inside the box of the vectors shrunk by a tenth on every side (the patches' edges extrapolate).
struct error {
    double mean = 0, max = 0, rms = 0;
};

class OspenChain : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new fs::path(fs::temp_directory_path() / ("piv_e2e_ospen_" + std::to_string(::getpid())));
        fs::remove_all(*dir_);
        fs::create_directories(*dir_);
        synth::pair_options o;
        o.nx = o.ny = size;
        o.seed = 11;
        o.noise = 2;
        o.diameter = 4.0;
        const synth::image_pair pair = synth::make_pair(o, [](double x, double y, double& u, double& v) {
            u = u_px(x, y);
            v = v_px(x, y);
        });
        synth::write_png((*dir_ / "rot_a.png").string(), pair.a);
        synth::write_png((*dir_ / "rot_b.png").string(), pair.b);
        std::ofstream(*dir_ / "rot.cmx") << cmx;
        runs_ = new std::vector<e2e::result>{
            e2e::run(qel1, {"-f", "rot.cmx"}, *dir_),
            e2e::run(keldmark, {"-f", "rot.nc", "-fi1", "1", "-fi2", "1"}, *dir_),
            e2e::run(ospen, {"-f", "rot", "-ro", "0.5", "-m", "60", "-n", "50", "-kc", "0.25"}, *dir_)};
    }
    static void TearDownTestSuite() {
        fs::remove_all(*dir_);
        delete dir_;
        delete runs_;
    }
    void SetUp() override {
        for (const auto& r : *runs_) ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    static fs::path* dir_;
    static std::vector<e2e::result>* runs_;
};
fs::path* OspenChain::dir_ = nullptr;
std::vector<e2e::result>* OspenChain::runs_ = nullptr;

error compare(const cdf_fixture::reader& f, const std::string& name, double (*known)(double, double)) {
    const auto vx = f.floats("vec_X"), vy = f.floats("vec_Y");
    const auto [x0, x1] = std::minmax_element(vx.begin(), vx.end());
    const auto [y0, y1] = std::minmax_element(vy.begin(), vy.end());
    const double mx = 0.1 * (*x1 - *x0), my = 0.1 * (*y1 - *y0);
    const auto gx = f.floats("vec_patch_X"), gy = f.floats("vec_patch_Y"), g = f.floats(name);
    error e;
    int n = 0;
    for (std::size_t k = 0; k < g.size(); ++k) {
        if (gx[k] < *x0 + mx || gx[k] > *x1 - mx || gy[k] < *y0 + my || gy[k] > *y1 - my) continue;
        const double signed_d = g[k] - known(gx[k], gy[k]), d = std::fabs(signed_d);
        e.mean += signed_d;
        e.max = std::max(e.max, d);
        e.rms += d * d;
        ++n;
    }
    e.rms = std::sqrt(e.rms / std::max(n, 1));
    e.mean /= std::max(n, 1);
    return e;
}

// The known field in the file's units: positions in cm, velocities in cm/s.
double U(double x, double y) { return u_px(x * pixcm, y * pixcm) / pixcm / dt; }
double V(double x, double y) { return v_px(x * pixcm, y * pixcm) / pixcm / dt; }
double zero(double, double) { return 0.0; }
double dudy(double, double) { return -w / dt; }
double dvdx(double, double) { return w / dt; }

}  // namespace

TEST_F(OspenChain, GridsMatchTheKnownVelocityAndGradient) {
    const cdf_fixture::reader f((*dir_ / "rot.nc").string());
    // Velocities of 10 to 30 cm/s, each vector measured to a few hundredths of a pixel (some tenths of
    // cm/s), with an error that follows the fractional displacement, so that it varies along y in U and
    // along x in V; rotation terms of 8 1/s. Tolerances, cm/s for U and V, 1/s for the derivatives, over
    // the inner grid points: no bias (mean), then rms and largest error. The interpolating grid follows
    // every vector's error, so its derivatives scatter more.
    const struct {
        const char* grid;
        double value_mean, value_rms, value_max, slope_mean, slope_rms, slope_max;
    } grids[] = {{"vec_patch_", 0.05, 0.35, 0.8, 0.3, 1.6, 3.5}, {"vec_patch0_", 0.05, 0.45, 1.2, 0.3, 3.0, 11.0}};
    for (const auto& g : grids) {
        SCOPED_TRACE(g.grid);
        const struct {
            const char* q;
            double (*known)(double, double);
            bool slope;
        } quantities[] = {{"U", U, false},     {"V", V, false},     {"DUDX", zero, true},
                          {"DUDY", dudy, true}, {"DVDX", dvdx, true}, {"DVDY", zero, true}};
        for (const auto& q : quantities) {
            const error e = compare(f, std::string(g.grid) + q.q, q.known);
            EXPECT_LT(std::fabs(e.mean), q.slope ? g.slope_mean : g.value_mean) << q.q;
            EXPECT_LT(e.rms, q.slope ? g.slope_rms : g.value_rms) << q.q << " max " << e.max;
            EXPECT_LT(e.max, q.slope ? g.slope_max : g.value_max) << q.q << " rms " << e.rms;
        }
    }
}

TEST_F(OspenChain, HeaderShowsTheGridLayout) {
    const e2e::result h = e2e::run("ncdump", {"-h", "rot.nc"}, *dir_);
    ASSERT_EQ(h.status, 0) << h.err;
    for (const char* text : {"\tnb_vec_patch = 3000 ;", "\tfloat vec_patch_X(nb_vec_patch) ;",
                             "\tfloat vec_patch_DVDY(nb_vec_patch) ;", "\tfloat vec_patch0_U(nb_vec_patch) ;",
                             "\tfloat vec_patch0_DVDY(nb_vec_patch) ;", "\t\t:patch = 1 ;", "\t\t:patch_nx = 60 ;",
                             "\t\t:patch_ny = 50 ;", "\t\t:ro_patch = 0.5 ;", "\t\t:kc_patch = 0.25f ;",
                             "\t\t:fix = 1 ;", "\t\t:qel1 = 0 ;", "\t\t:convect_flow = 1 ;"})
        EXPECT_NE(h.out.find(std::string(text) + "\n"), std::string::npos) << text << "\n" << h.out;
    const cdf_fixture::reader f((*dir_ / "rot.nc").string());
    EXPECT_EQ(f.format(), NC_FORMAT_CLASSIC);
    EXPECT_EQ(f.var_names().size(), 7u + 14u);
    EXPECT_EQ(e2e::entries(*dir_), (std::set<std::string>{"rot.cmx", "rot.nc", "rot_a.png", "rot_b.png"}));
    // The console names the user's file.
    EXPECT_NE((*runs_)[2].out.find("\n Processing file:rot.nc\n"), std::string::npos);
    EXPECT_TRUE((*runs_)[2].out.ends_with(" RETURN : 0\n"));
    EXPECT_EQ((*runs_)[2].err, "");
}

TEST_F(OspenChain, SecondRunReplacesTheGrids) {
    const fs::path again = *dir_ / "again";
    fs::create_directories(again);
    fs::copy_file(*dir_ / "rot.nc", again / "rot.nc");
    const e2e::result r = e2e::run(ospen, {"-f", "rot.nc", "-ro", "0", "-m", "30", "-n", "20"}, again);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const cdf_fixture::reader f((again / "rot.nc").string());
    EXPECT_EQ(f.dim_len("nb_vec_patch"), 600u);
    EXPECT_EQ(f.att_double("ro_patch"), 0.0);
    EXPECT_EQ(f.floats("vec_patch_U"), f.floats("vec_patch0_U"));
    EXPECT_EQ(e2e::entries(again), std::set<std::string>{"rot.nc"});
}

TEST(OspenProgram, UsageVersionAndBadInput) {
    const scratch_dir d("ospen_e2e");
    const e2e::result usage = e2e::run(ospen, {}, d.path());
    EXPECT_EQ(usage.status, 0);
    EXPECT_TRUE(usage.out.ends_with("\nSTOP Enter valids parameters please\n")) << usage.out;
    const e2e::result version = e2e::run(ospen, {"-ro", "1", "-V", "-f", "x.nc"}, d.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.ends_with(" OsPEN VERSION:  20070112\n")) << version.out;

    // A file of 40 vectors on a line, one that is not netCDF, and a good one of 36 vectors.
    {
        cdf_fixture::builder b(d / "line.nc");
        b.dim("nb_vectors", 40);
        std::vector<float> x(40), ones(40, 1.0f), zeros(40, 0.0f);
        for (int i = 0; i < 40; ++i) x[static_cast<std::size_t>(i)] = 0.1f * static_cast<float>(i);
        b.floats("vec_X", "nb_vectors", x);
        b.floats("vec_Y", "nb_vectors", ones);
        for (const char* s : {"vec_U", "vec_V", "vec_C", "vec_F"}) b.floats(s, "nb_vectors", ones);
        for (const char* a : {"nb_coord", "nb_dim"}) b.att(a, 2);
        b.att("constant_pixcm", 0);
        b.att("absolut_time_T0", 0.0f);
        b.att("hart", 0);
        b.att("dt", 0.0f);
        b.finish();
    }
    std::ofstream(d / "junk.nc") << "not a netCDF file\n";
    const std::string line_bytes = e2e::read_file(d / "line.nc"), junk_bytes = e2e::read_file(d / "junk.nc");
    const struct {
        std::vector<std::string> args;
        std::string ends;
    } cases[] = {
        {{"-f", "line.nc", "-ro", "1", "-m", "20", "-n", "20"},
         "STOP  ERROR --- point box has zero width or height ---\n"},
        {{"-f", "line.nc", "-ro", "1"}, "STOP  ERROR --- X grid too large ---\n"},
        {{"-f", "junk", "-ro", "1", "-m", "20", "-n", "20"},
         "netcdf_handle_error:" + fixed_text<80>("NetCDF: Unknown file format").str() + "\nSTOP Stopped\n"},
        {{"-f", "none.nc", "-ro", "1", "-m", "20", "-n", "20"},
         "netcdf_handle_error:" + fixed_text<80>("No such file or directory").str() + "\nSTOP Stopped\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const e2e::result r = e2e::run(ospen, c.args, d.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.out.ends_with(c.ends)) << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(e2e::read_file(d / "line.nc"), line_bytes);
        EXPECT_EQ(e2e::read_file(d / "junk.nc"), junk_bytes);
        EXPECT_EQ(d.entries(), (std::vector<std::string>{"junk.nc", "line.nc"}));
    }

    // A file-size limit makes the new file's data fail: the old file stays.
    const e2e::result big =
        e2e::run_in(d.path(), "(ulimit -f 1 && exec " + e2e::quoted(ospen) + " -f line.nc -ro 1 -m 20 -n 20)");
    EXPECT_EQ(big.status, 1) << big.out;
    EXPECT_TRUE(big.out.ends_with(fixed_text<80>("File too large").str() + "\nSTOP Stopped\n")) << big.out;
    EXPECT_EQ(e2e::read_file(d / "line.nc"), line_bytes);
    EXPECT_EQ(d.entries(), (std::vector<std::string>{"junk.nc", "line.nc"}));
}
