// The smoothing program's driver: options, small routines, the console report and whole runs on
// velocity-field fixtures.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/cdf.hpp"
#include "kit/lines.hpp"
#include "kit/programs.hpp"
#include "kit/scratch.hpp"
#include "ospen.hpp"
#include "stage_run.hpp"

namespace {

using cdf_fixture::builder;

struct scratch : scratch_dir {
    scratch() : scratch_dir("ospen_test") {}
};

using kit::lines;

// Index of the first line equal to l at or after from; -1 when none.
long find_line(const std::vector<std::string>& ls, const std::string& l, long from = 0) {
    for (long i = from; i < static_cast<long>(ls.size()); ++i)
        if (ls[static_cast<std::size_t>(i)] == l) return i;
    return -1;
}

long count_lines(const std::vector<std::string>& ls, const std::string& l) {
    long n = 0;
    for (const auto& x : ls) n += x == l;
    return n;
}

// The run of the program on args, in a fresh state.
struct ospen_run_result : run_result {
    std::unique_ptr<ospen::ospen_state> state;
};
ospen_run_result run_ospen(const std::vector<std::string>& args) {
    ospen_run_result r;
    r.state = std::make_unique<ospen::ospen_state>();
    static_cast<run_result&>(r) = run([&] { ospen::ospen_run(*r.state, args); });
    return r;
}

// A velocity field on a jittered n by n lattice of step h (cm), with the velocity of each point given by
// uv(x, y) at the point's position moved back by half a time step (so that the moved points carry it).
struct planar {
    double u0 = 2.0, ux = 3.0, uy = -1.0, v0 = -1.0, vx = 0.5, vy = 2.0;
    double u(double x, double y) const { return u0 + ux * x + uy * y; }
    double v(double x, double y) const { return v0 + vx * x + vy * y; }
};

struct field_spec {
    int n = 12;
    float h = 0.5f;
    float dt = 0.01f;
    planar p;
    std::function<void(builder&, int)> extra;  // more definitions, given the vector count
    std::vector<float> marks, status;          // per vector; empty: 0 and 1
};

void field_file(const std::string& path, const field_spec& f) {
    const int count = f.n * f.n;
    std::vector<float> x, y, u, v, c(static_cast<std::size_t>(count), 0.9f);
    for (int j = 0; j < f.n; ++j)
        for (int i = 0; i < f.n; ++i) {
            // A deterministic jitter of up to 0.3 h keeps the points apart and off one line.
            const float jx = 0.3f * std::sin(1.7f * static_cast<float>(i * 7 + j * 3));
            const float jy = 0.3f * std::cos(2.3f * static_cast<float>(i * 5 + j * 11));
            const float px = f.h * (static_cast<float>(i) + jx), py = f.h * (static_cast<float>(j) + jy);
            const float uu = static_cast<float>(f.p.u(px, py)), vv = static_cast<float>(f.p.v(px, py));
            // Stored at the end of half the displacement: the program moves it back to (px, py).
            x.push_back(px + 0.5f * f.dt * uu);
            y.push_back(py + 0.5f * f.dt * vv);
            u.push_back(uu);
            v.push_back(vv);
        }
    builder b(path);
    b.dim("nb_vectors", static_cast<std::size_t>(count));
    b.floats("vec_X", "nb_vectors", x);
    b.floats("vec_Y", "nb_vectors", y);
    b.floats("vec_U", "nb_vectors", u);
    b.floats("vec_V", "nb_vectors", v);
    b.floats("vec_C", "nb_vectors", c);
    b.floats("vec_F", "nb_vectors",
             f.status.empty() ? std::vector<float>(static_cast<std::size_t>(count), 1.0f) : f.status);
    b.floats("vec_Keldmark", "nb_vectors",
             f.marks.empty() ? std::vector<float>(static_cast<std::size_t>(count), 0.0f) : f.marks);
    cdf_fixture::field_atts(b, {.pixcmx = 100.0f, .pixcmy = 100.0f, .dt = f.dt});
    b.att("fix", 1);
    if (f.extra) f.extra(b, count);
    b.finish();
}

// Every grid value of a planar field is that plane (and its slopes) at the grid point.
void expect_plane(const cdf_fixture::reader& f, const std::string& p0, const planar& p, double tol) {
    const auto x = f.floats("vec_patch_X"), y = f.floats("vec_patch_Y");
    const std::string pre = "vec" + p0 + "_";
    const auto u = f.floats(pre + "U"), v = f.floats(pre + "V");
    const auto dudx = f.floats(pre + "DUDX"), dudy = f.floats(pre + "DUDY");
    const auto dvdx = f.floats(pre + "DVDX"), dvdy = f.floats(pre + "DVDY");
    ASSERT_EQ(u.size(), x.size());
    double worst = 0;
    for (std::size_t k = 0; k < x.size(); ++k) {
        worst = std::max({worst, std::fabs(u[k] - p.u(x[k], y[k])), std::fabs(v[k] - p.v(x[k], y[k])),
                          std::fabs(dudx[k] - p.ux), std::fabs(dudy[k] - p.uy), std::fabs(dvdx[k] - p.vx),
                          std::fabs(dvdy[k] - p.vy)});
    }
    EXPECT_LT(worst, tol) << p0;
}

}  // namespace

// ---- options ----

TEST(OspenOptions, UsageVersionAndValues) {
    const std::vector<std::string> usage = {
        " " + std::string(39, '*'),
        " Usage Ospen_QELd -f filename -ro ro_coefficient ",
        " -m m -n n -kc kc -nopt nopt",
        " -\tm and n are the number of point for the output grid ",
        " -\tkc is the cuteoff frequency ",
        " -\tnopt is the desired number of pt in subrectangles",
        " " + std::string(39, '*')};
    const std::vector<std::vector<std::string>> refused = {
        {}, {"-f", "run.nc"}, {"-ro", "2"}, {"-f", "run.nc", "-ro", "2", "-nopt", "0"}, {"-ro", "2", "-f"},
        {"-f", "", "-ro", "2"}};
    for (const auto& args : refused) {
        ospen::ospen_state s;
        const run_result r = run([&] { ospen::read_command_line(s, args); });
        EXPECT_TRUE(r.stopped);
        EXPECT_EQ(r.word, "Enter valids parameters please");
        const auto l = lines(r.out);
        EXPECT_EQ(std::vector<std::string>(l.end() - static_cast<long>(usage.size()), l.end()), usage);
    }
    // Raised as the usage stop: a normal end.
    try {
        ospen::ospen_state s;
        console::capture quiet;
        ospen::read_command_line(s, {});
        ADD_FAILURE() << "no stop";
    } catch (const stop& e) {
        EXPECT_EQ(e.status, exit_status::ok);
    }

    // "-V" anywhere, before the file is read.
    ospen::ospen_state v;
    const run_result ver = run([&] { ospen::read_command_line(v, {"-f", "run.nc", "-V", "-ro", "2"}); });
    EXPECT_TRUE(ver.stopped);
    EXPECT_EQ(ver.word, "");
    EXPECT_EQ(ver.out, " OsPEN VERSION:  20070112\n");

    ospen::ospen_state s;
    const run_result r = run([&] {
        ospen::read_command_line(s,
                                 {"-f", "run", "x", "-ro", "2", "-m", "50.5", "-n", "-40", "-nopt", "120", "-kc", "3"});
    });
    ASSERT_FALSE(r.stopped) << r.out;
    // The conversion of 50.5 prints its two lines.
    EXPECT_EQ(r.out, " smooth coefficient set to : 2\n  5 50.5 1\n  50.5:::\n");
    EXPECT_EQ(s.opt.filename.trim(), "run");
    EXPECT_EQ(s.opt.ro, 2.0f);
    EXPECT_EQ(s.cdf.ro, 2.0);
    EXPECT_EQ(s.opt.m, 51);   // halves away from zero
    EXPECT_EQ(s.opt.n, -40);  // refused later, at the grid check
    EXPECT_EQ(s.opt.nopt, 120);
    EXPECT_EQ(s.cdf.kc, 3.0f);
}

// ---- small routines ----

TEST(OspenRoutines, MinmaxChknumSmoothitFlo) {
    table1<float> a(1, 4);
    float lo = 0, hi = 0;
    ospen::minmax(a, 0, lo, hi);
    EXPECT_EQ(lo, 3.4028235e38f);
    EXPECT_EQ(hi, -3.4028235e38f);
    a(1) = 2.0f, a(2) = -1.5f, a(3) = 7.0f, a(4) = 0.0f;
    ospen::minmax(a, 4, lo, hi);
    EXPECT_EQ(lo, -1.5f);
    EXPECT_EQ(hi, 7.0f);

    table1<int32_t> ps(1, 5);
    const int32_t starts[] = {0, 12, 12, 40, 49};  // counts 12, 0, 28, 9
    for (int k = 1; k <= 5; ++k) ps(k) = starts[k - 1];
    int32_t nmin = -1, nmax = -1;
    ospen::chknum(ps, 2, 2, nmin, nmax);
    EXPECT_EQ(nmin, 0);
    EXPECT_EQ(nmax, 28);

    // Each element becomes the sum of itself and its neighbours over the neighbour count, in order.
    table2<float> g(1, 2, 1, 2);
    g(1, 1) = 1, g(2, 1) = 2, g(1, 2) = 3, g(2, 2) = 4;
    ospen::smoothit(g, 2, 2);
    EXPECT_EQ(g(1, 1), 3.0f);                      // (1 + 2 + 3) / 2
    EXPECT_EQ(g(2, 1), 4.5f);                      // (2 + 3 + 4) / 2, with the new g(1, 1)
    EXPECT_EQ(g(1, 2), 5.0f);                      // (3 + 4 + 3) / 2
    EXPECT_EQ(g(2, 2), 6.75f);                     // (4 + 5 + 4.5) / 2

    table1<float> x(1, 2, 1.0f), y(1, 2, 2.0f), u(1, 2, 4.0f), v(1, 2, -2.0f);
    ospen::flo(x, y, u, v, 1, 0.5f);
    EXPECT_EQ(x(1), 2.0f);
    EXPECT_EQ(y(1), 1.5f);
    EXPECT_EQ(x(2), 1.0f);
}

TEST(OspenRoutines, PatchTableLayoutContinuesAfterSixteen) {
    const int32_t nx = 20, ny = 2;
    table1<int32_t> ps(1, nx * ny + 1);
    ps(1) = 0;
    for (int k = 1; k <= nx * ny; ++k) ps(k + 1) = ps(k) + (k % 7 == 0 ? 1234 : 10 + k);
    const auto t = ospen::patch_table(ps, nx, ny);
    std::string header = std::string(9, ' '), header2 = std::string(9, ' ');
    for (int i = 1; i <= 16; ++i) header += std::string(i < 10 ? 4 : 3, ' ') + std::to_string(i);
    for (int i = 17; i <= 20; ++i) header2 += "   " + std::to_string(i);
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[0], header);
    EXPECT_EQ(t[1], header2);
    // Row 1: j in 6 columns, 3 blanks, 16 counts; the 17th count starts the layout again in 6 columns.
    EXPECT_EQ(t[2].substr(0, 19), "     1      11   12");
    EXPECT_EQ(t[2].size(), 6u + 3u + 16u * 5u);
    EXPECT_EQ(t[2].substr(9 + 6 * 5, 5), " 1234");  // patch 7
    EXPECT_EQ(t[3], "    27      28   29   30");
    EXPECT_EQ(t[4].substr(0, 6), "     2");
}

// ---- passes ----

namespace {

// A state whose record holds count vectors at the given positions, velocity 1, mark 0, status 1.
std::unique_ptr<ospen::ospen_state> pass_state(const std::vector<std::pair<float, float>>& pts) {
    auto s = std::make_unique<ospen::ospen_state>();
    s->work = std::make_unique<ospen::work_tables>();
    s->opt.m = 10;
    s->opt.n = 10;
    s->opt.filename = "p.nc";
    modnetcdf& c = s->cdf;
    c.nb_vectors = static_cast<int32_t>(pts.size());
    c.v.resize(1, c.nb_vectors, 1, 7, 0.0f);
    for (int32_t i = 1; i <= c.nb_vectors; ++i) {
        c.v(i, 1) = pts[static_cast<std::size_t>(i - 1)].first;
        c.v(i, 2) = pts[static_cast<std::size_t>(i - 1)].second;
        c.v(i, 3) = c.v(i, 4) = 1.0f;
        c.v(i, 6) = 1.0f;
    }
    return s;
}

}  // namespace

TEST(OspenPass, PatchCountChecksChangeNopt) {
    // 4001 points in one corner cell and 99 spread over the box: 16 patches, one too full.
    std::vector<std::pair<float, float>> pts;
    for (int i = 0; i < 4001; ++i)
        pts.emplace_back(0.01f * static_cast<float>(i % 61) / 61.0f, 0.01f * static_cast<float>(i / 61) / 66.0f);
    for (int i = 0; i < 99; ++i) pts.emplace_back(1.0f + static_cast<float>(i % 10), 1.0f + static_cast<float>(i / 10));
    auto full = pass_state(pts);
    run_result r = run([&] { EXPECT_FALSE(ospen::run_pass(*full)); });
    EXPECT_EQ(full->opt.nopt, 270);
    EXPECT_EQ(lines(r.out).back(), " Too many points per patch.  Try increasing N_PATCH");

    // Two tight clusters at opposite corners: the patches between them stay empty.
    const auto corners = [](int count) {
        std::vector<std::pair<float, float>> c;
        for (int i = 0; i < count; ++i) {
            const float d = 0.0001f * static_cast<float>(i / 2);
            c.emplace_back(i % 2 ? 1.0f - d : d, i % 2 ? 1.0f - d : d);
        }
        return c;
    };
    const struct {
        int32_t nopt, after, points;
    } few[] = {{300, 315, 700}, {10, 11, 700}, {1, 2, 12}};
    for (const auto& k : few) {
        auto s = pass_state(corners(k.points));
        s->opt.nopt = k.nopt;
        r = run([&] { EXPECT_FALSE(ospen::run_pass(*s)); });
        EXPECT_EQ(s->opt.nopt, k.after);
        EXPECT_EQ(lines(r.out).back(), " Too few points per patch.  Try decreasing N_PATCH");
    }
    // 4100 points with nopt 5 ask for more than 24 bands: the partition refuses.
    full = pass_state(pts);
    full->opt.nopt = 5;
    r = run([&] { ospen::run_pass(*full); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.word, " --- nx,ny too high ---");
}

TEST(OspenPass, StatusPushSelectionAndStops) {
    // F >= 10 or <= -10 excludes a vector of mark 0, in every pass; F = 9.9 keeps it; marks other than 0 drop it.
    std::vector<std::pair<float, float>> pts;
    for (int i = 0; i < 16; ++i) pts.emplace_back(static_cast<float>(i % 4), static_cast<float>(i / 4));
    auto s = pass_state(pts);
    modnetcdf& c = s->cdf;
    c.v(1, 6) = 10.0f;
    c.v(2, 6) = -10.0f;
    c.v(3, 6) = 9.9f;
    c.v(4, 7) = 1.0f;
    c.v(5, 7) = 10.0f;
    c.v(5, 6) = -10.0f;  // the push brings its mark to 0: selected
    c.v(6, 3) = std::nanf("");
    c.dt = 0.5f;
    for (int pass = 1; pass <= 2; ++pass) {
        const run_result r = run([&] { EXPECT_TRUE(ospen::run_pass(*s)); });
        ASSERT_FALSE(r.stopped) << r.out;
        EXPECT_NE(find_line(lines(r.out), " np 12"), -1) << r.out;
        // Moved back by half a time step of its own velocity.
        EXPECT_EQ(s->work->xp(1), 2.0f - 0.25f);
        EXPECT_EQ(s->work->yp(1), 0.0f - 0.25f);
    }
    // The record's vectors are not changed by the push.
    EXPECT_EQ(c.v(1, 7), 0.0f);

    const struct {
        int32_t m, n;
        const char* word;
    } grids[] = {{201, 10, " ERROR --- X grid too large ---"}, {1, 10, " ERROR --- X grid too small ---"},
                 {10, 201, " ERROR --- Y grid too large ---"}, {200, 1, " ERROR --- Y grid too small ---"}};
    for (const auto& g : grids) {
        s->opt.m = g.m;
        s->opt.n = g.n;
        const run_result r = run([&] { ospen::run_pass(*s); });
        EXPECT_TRUE(r.stopped);
        EXPECT_EQ(r.word, g.word);
        EXPECT_EQ(r.out, " m,n,gmaxx,gmaxy " + std::to_string(g.m) + " " + std::to_string(g.n) + " 200 200\n");
    }

    auto line_up = pass_state({{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}, {1, 8}, {1, 9}});
    run_result r = run([&] { ospen::run_pass(*line_up); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.word, " ERROR --- point box has zero width or height ---");

    // 40,000 points fit the tables; one more selected vector stops the pass before it is stored.
    std::vector<std::pair<float, float>> many;
    for (int i = 0; i < 40001; ++i) many.emplace_back(static_cast<float>(i % 200), static_cast<float>(i / 200));
    auto crowd = pass_state(many);
    r = run([&] { ospen::run_pass(*crowd); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.word, " ERROR --- Too many vectors ---");
    EXPECT_EQ(crowd->work->np, 0);
    crowd->cdf.v(40001, 7) = 1.0f;
    crowd->opt.nopt = 5000;  // 9 patches of more than 4000 points: the pass ends at its checks
    r = run([&] { EXPECT_FALSE(ospen::run_pass(*crowd)); });
    EXPECT_EQ(crowd->work->np, 40000);
}

// ---- whole runs ----

TEST(OspenRun, TwoPassesOnAPlanarField) {
    const scratch d;
    field_spec f;
    f.n = 12;
    field_file(d / "run.nc", f);
    const auto r = run_ospen({"-f", d / "run", "-ro", "0.5", "-m", "50", "-n", "40", "-kc", "1.5"});
    ASSERT_FALSE(r.stopped) << r.word << "\n" << r.out;
    const auto l = lines(r.out);
    const std::string name = d / "run.nc";

    // The report in order.
    const std::vector<std::string> order = {
        " wr_cdf ok",
        " m,n,gmaxx,gmaxy 50 40 200 200",
        "",
        " ---------------------------------",
        " Processing file:" + name,
        " ---------------------------------",
        " Ro 0.5",
        " np 144",
        "*",  // m, n, np and the box, then the band counts of no partition yet
        "",
        " Patch distribution:",
        "             1",
        "     1     144",
        "",
        " Spline calculation:",
        " m,n 50 40",
        " Interpolating U ..",
        " Evaluating  u.. dudx.. dudy",
        "",
        " Interpolating V ..",
        " Evaluating  v.. dvdx.. dvdy",
        "  T",
        "",
        "",
        " writing .v file..",
        " Phew..",
        " Writing first vectors ro!=0",
        " **" + fixed_text<120>(name).str() + "**",
        " Adding patch results to netcdf file ",
        " *************************" + name + "*",
        " netcdf done",
        " m,n,gmaxx,gmaxy 50 40 200 200",
    };
    long at = find_line(l, order[0]);
    ASSERT_NE(at, -1) << r.out;
    for (std::size_t k = 1; k < order.size(); ++k) {
        if (order[k] != "*") {
            ASSERT_EQ(l[static_cast<std::size_t>(at) + k], order[k]) << k << "\n" << r.out;
        }
    }
    // The second pass: ro 0, the band counts of the first.
    const long second = find_line(l, " Ro 0", at);
    ASSERT_NE(second, -1);
    EXPECT_EQ(l[static_cast<std::size_t>(second) + 2].substr(l[static_cast<std::size_t>(second) + 2].size() - 4),
              " 1 1");
    const std::vector<std::string> tail = {" Phew..", " Writing ro==0", " Adding patch results to netcdf file ro=0",
                                           "  2", "  1", " netcdf done", " RETURN : 0"};
    EXPECT_EQ(std::vector<std::string>(l.end() - static_cast<long>(tail.size()), l.end()), tail);
    EXPECT_EQ(d.entries(), std::vector<std::string>{"run.nc"});

    const cdf_fixture::reader file(name);
    EXPECT_EQ(file.att_int("patch"), 1);
    EXPECT_EQ(file.dim_len("nb_vec_patch"), 2000u);
    EXPECT_EQ(file.att_int("patch_nx"), 50);
    EXPECT_EQ(file.att_int("patch_ny"), 40);
    EXPECT_EQ(file.att_double("ro_patch"), 0.5);
    EXPECT_EQ(file.att_float("kc_patch"), 1.5f);
    // Grid point 117 = 17 + 50 (3 - 1): x = xmin + 16 dx, y = ymin + 2 dy, from the moved-back points.
    const ospen::ospen_state& s = *r.state;
    const auto gx = file.floats("vec_patch_X"), gy = file.floats("vec_patch_Y");
    EXPECT_EQ(gx[116], static_cast<float>(static_cast<double>(s.xmin) + 16.0 * s.dx));
    EXPECT_EQ(gy[116], static_cast<float>(static_cast<double>(s.ymin) + 2.0 * s.dy));
    EXPECT_EQ(gx[0], s.xmin);
    EXPECT_EQ(gx[49], s.xmax);
    EXPECT_EQ(gy[1999], s.ymax);
    // A plane is reproduced by the smoothing and by the interpolating spline, slopes included.
    expect_plane(file, "_patch", f.p, 2e-3);
    expect_plane(file, "_patch0", f.p, 2e-3);
}

TEST(OspenRun, OnePassWritesItsGridTwice) {
    const scratch d;
    field_spec f;
    f.n = 10;
    field_file(d / "one.nc", f);
    const auto r = run_ospen({"-f", d / "one.nc", "-ro", "0.001", "-m", "20", "-n", "20"});
    ASSERT_FALSE(r.stopped) << r.word << "\n" << r.out;
    const auto l = lines(r.out);
    EXPECT_EQ(count_lines(l, " Phew.."), 1);
    EXPECT_EQ(count_lines(l, " Writing first vectors ro!=0"), 0);
    const long phew = find_line(l, " Phew..");
    EXPECT_EQ(l[static_cast<std::size_t>(phew) + 2], " Adding patch results to netcdf file ");
    EXPECT_NE(find_line(l, " Writing ro==0", phew), -1);
    const cdf_fixture::reader file(d / "one.nc");
    EXPECT_EQ(file.att_double("ro_patch"), static_cast<double>(0.001f));
    for (const char* q : {"U", "V", "DUDX", "DUDY", "DVDX", "DVDY"})
        EXPECT_EQ(file.floats(std::string("vec_patch_") + q), file.floats(std::string("vec_patch0_") + q)) << q;
}

TEST(OspenRun, SecondFieldIsSmoothedAndTheFirstGridKept) {
    const scratch d;
    field_spec f;
    f.n = 10;
    // The second field holds the same vectors; the first carries an old grid of 2 points.
    f.extra = [](builder& b, int count) {
        b.att("qel2", 1);
        b.att("absolut_time_T0_2", 1.0f);
        b.att("dt2", 0.02f);
        b.att("patch", 1);
        b.att("patch_nx", 2);
        b.att("patch_ny", 1);
        b.att("ro_patch", 0.75);
        b.dim("nb_vec_patch", 2);
        for (const char* s : {"X", "Y", "U", "V", "DUDX", "DUDY", "DVDX", "DVDY"})
            b.floats(std::string("vec_patch_") + s, "nb_vec_patch", {1, 2});
        for (const char* s : {"U", "V", "DUDX", "DUDY", "DVDX", "DVDY"})
            b.floats(std::string("vec_patch0_") + s, "nb_vec_patch", {3, 4});
        b.dim("nb_vectors2", static_cast<std::size_t>(count));
    };
    // Copy the first field into the second with the C API after writing.
    field_file(d / "two.nc", f);
    {
        const cdf_fixture::reader src(d / "two.nc");
        std::vector<std::vector<float>> cols;
        for (const char* s : {"X", "Y", "U", "V", "C", "F"}) cols.push_back(src.floats(std::string("vec_") + s));
        cdf_fixture::redefine(d / "two.nc", [&](int id) {
            int dim = -1;
            nc_inq_dimid(id, "nb_vectors2", &dim);
            std::vector<int> vars;
            for (const char* s : {"X", "Y", "U", "V", "C", "F"}) {
                int v = -1;
                nc_def_var(id, (std::string("vec2_") + s).c_str(), NC_FLOAT, 1, &dim, &v);
                vars.push_back(v);
            }
            nc_enddef(id);
            for (std::size_t k = 0; k < vars.size(); ++k) nc_put_var_float(id, vars[k], cols[k].data());
        });
    }
    const auto r = run_ospen({"-f", d / "two.nc", "-ro", "0.5", "-m", "12", "-n", "12", "-kc", "4"});
    ASSERT_FALSE(r.stopped) << r.word << "\n" << r.out;
    const cdf_fixture::reader file(d / "two.nc");
    EXPECT_EQ(file.att_int("patch"), 1);
    EXPECT_EQ(file.att_double("ro_patch"), 0.75);
    EXPECT_EQ(file.floats("vec_patch0_DVDY"), (std::vector<float>{3, 4}));
    EXPECT_EQ(file.att_int("patch2"), 1);
    EXPECT_EQ(file.att_int("patch2_nx"), 12);
    EXPECT_EQ(file.att_double("ro2_patch"), 0.5);
    EXPECT_EQ(file.att_float("kc2_patch"), 4.0f);
    EXPECT_EQ(file.dim_len("nb_vec2_patch"), 144u);
    EXPECT_TRUE(file.has_var("vec2_patch0_DVDY"));
    // Moved back with the first field's dt (0.01): the grid box is the one of the first field's points.
    EXPECT_EQ(r.state->cdf.nb_vectors, 100);
}

TEST(OspenRun, BadInputLeavesTheFileAsItWas) {
    const scratch d;
    field_spec f;
    f.n = 3;  // 9 points: too few for any patch
    field_file(d / "few.nc", f);
    field_spec ok;
    ok.n = 6;
    field_file(d / "ok.nc", ok);
    const std::string few = e2e::read_file(d / "few.nc"), okb = e2e::read_file(d / "ok.nc");

    const struct {
        std::vector<std::string> args;
        std::string word;
    } cases[] = {
        {{"-f", d / "few.nc", "-ro", "0.5", "-m", "10", "-n", "10"},
         " ERROR --- the file has 9 valid vectors, a patch needs at least 10 ---"},
        {{"-f", d / "ok.nc", "-ro", "0.5"}, " ERROR --- X grid too large ---"},
        {{"-f", d / "ok.nc", "-ro", "0.5", "-m", "200", "-n", "201"}, " ERROR --- Y grid too large ---"},
        {{"-f", d / "missing.nc", "-ro", "0.5", "-m", "10", "-n", "10"}, "Stopped"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.word);
        const auto r = run_ospen(k.args);
        EXPECT_TRUE(r.stopped);
        EXPECT_EQ(r.word, k.word);
        if (k.word.find("valid vectors") != std::string::npos) {
            // Stopped at once: no nopt can help.
            EXPECT_EQ(count_lines(lines(r.out), " Too few points per patch.  Try decreasing N_PATCH"), 0);
            EXPECT_EQ(count_lines(lines(r.out), " m,n,gmaxx,gmaxy 10 10 200 200"), 1);
        }
        if (k.word.find("grid too large") != std::string::npos) {
            // Stopped before the file is read.
            EXPECT_EQ(r.out.find("Reading netcdf file"), std::string::npos);
            EXPECT_EQ(r.out.find(" wr_cdf ok\n"), std::string::npos);
        }
    }
    // The new files went with the stopped runs.
    EXPECT_EQ(d.entries(), (std::vector<std::string>{"few.nc", "ok.nc"}));
    EXPECT_EQ(e2e::read_file(d / "few.nc"), few);
    EXPECT_EQ(e2e::read_file(d / "ok.nc"), okb);
}
