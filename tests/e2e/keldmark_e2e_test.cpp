// Runs the built keldmark on velocity-field files written here with the netCDF C API.
#include <gtest/gtest.h>
#include <netcdf.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kit/cdf.hpp"
#include "kit/programs.hpp"
#include "console.hpp"
#include "fixed_text.hpp"
#include "qel1_state.hpp"
#include "wr_netcdf.hpp"

using namespace qel1;

namespace fs = std::filesystem;

namespace {

const std::string keldmark_binary = PIV_BINARY_DIR "/sources/keldmark/keldmark";

// ---- writing fixtures ------------------------------------------------------------------------------

using cdf_fixture::builder;

// Velocity components, correlation and status code of the vectors. The four arrays must have the
// same length: vectors() takes the count from u alone.
struct field {
    std::vector<float> u, v, c, f;
};

// Computed from the index and not by adding up, so rounding errors do not grow along 20000 values.
std::vector<float> ramp(std::size_t n, float start, float step) {
    std::vector<float> r(n);
    for (std::size_t i = 0; i < n; ++i) r[i] = start + step * static_cast<float>(i);
    return r;
}

// The first field's variables, as the correlation program defines them.
void vectors(builder& w, const char* prefix, int dim, const field& f) {
    const std::string p = prefix;
    const std::size_t n = f.u.size();
    w.floats((p + "_X").c_str(), dim, ramp(n, 1.25f, 0.5f));
    w.floats((p + "_Y").c_str(), dim, ramp(n, -3.5f, 0.25f));
    w.floats((p + "_U").c_str(), dim, f.u);
    w.floats((p + "_V").c_str(), dim, f.v);
    w.floats((p + "_C").c_str(), dim, f.c);
    w.floats((p + "_F").c_str(), dim, f.f);
}

// Global attributes of a correlation result, but those named in omit.
void qel1_attributes(builder& w, const std::set<std::string>& omit = {}) {
    auto keep = [&](const char* name) { return omit.count(name) == 0; };
    if (keep("qel1")) w.att("qel1", 0);
    if (keep("convect_flow")) w.att("convect_flow", 1);
    if (keep("nb_coord")) w.att("nb_coord", 2);
    if (keep("nb_dim")) w.att("nb_dim", 2);
    if (keep("constant_pixcm")) w.att("constant_pixcm", 1);
    if (keep("pixcmx")) w.att("pixcmx", 12.5f);
    if (keep("pixcmy")) w.att("pixcmy", 12.25f);
    if (keep("absolut_time_T0")) w.att("absolut_time_T0", 0.75f);
    if (keep("hart")) w.att("hart", 0);
    if (keep("dt")) w.att("dt", 0.002f);
    if (keep("title")) w.att("title", std::string(256, '\0'));
}

// Six vectors: status codes, correlations and velocities chosen for the rules.
field six_vectors() {
    // The order is u, v, c, f. Vector 2 has the plane-edge status -2, vector 4 a negative
    // correlation, vector 5 a correlation of 0.2 and vector 6 one of 0.3, the threshold used with
    // this file.
    return {{0.5f, -1.5f, 2.0f, 0.01f, 3.0f, -4.0f},
            {1.0f, 0.5f, -2.0f, 0.01f, 3.0f, 1.5f},
            {0.8f, 0.5f, 0.1f, -1.0f, 0.2f, 0.3f},
            {1.0f, -2.0f, 3.3f, 2.0f, 1.0f, 0.0f}};
}

// A file as the correlation program writes it, with a user column.
void write_qel1_file(const std::string& path, const std::set<std::string>& omit = {}) {
    builder w(path);
    const field f = six_vectors();
    const int d = w.dim("nb_vectors", f.u.size());
    vectors(w, "vec", d, f);
    // The column holds values near both ends of the int range: a copy that went through float
    // would turn 2147483647 into 2147483648 and show up as a difference.
    w.ints("vec_User1", d, {5, -3, 0, 7, 2147483647, -2147483647});
    qel1_attributes(w, omit);
    w.finish();
}

// ---- reading files back -----------------------------------------------------------------------------

using cdf_fixture::float_att;
using cdf_fixture::float_var;
using cdf_fixture::int_att;
using cdf_fixture::nc_item;
using cdf_fixture::nc_snapshot;
using cdf_fixture::snapshot;
nc_item title_att(const std::string& t) { return cdf_fixture::text_att(t); }

// What keldmark makes of a file: the marks of the field it worked on and its step flag, the title
// "new dataset", no qel1, cut-off frequencies 0; everything else as it was.
nc_snapshot expected_after(nc_snapshot s, bool second, const std::vector<float>& marks) {
    // Only the field worked on changes its marks and its flag; with second true, vec_Keldmark and
    // fix stay as they were. The snapshot is taken by value, so the caller keeps the state before
    // the run.
    const std::string field_dim = second ? "nb_vectors2" : "nb_vectors";
    s.vars[second ? "vec2_Keldmark" : "vec_Keldmark"] = float_var(field_dim, marks);
    s.atts[second ? "fix2" : "fix"] = int_att(1);
    s.atts["title"] = title_att("new dataset");
    s.atts.erase("qel1");
    // Reset for both fields, whichever was worked on, but not added to a file that lacks them.
    if (s.atts.count("kc_patch")) s.atts["kc_patch"] = float_att(0.0f);
    if (s.atts.count("kc2_patch")) s.atts["kc2_patch"] = float_att(0.0f);
    return s;
}

// Compares in both directions: the loops over want find items missing or changed, the loops over
// got find extra ones. Differences are reported by name, and a missing item skips the comparison,
// as its iterator may not be dereferenced.
void expect_same(const nc_snapshot& got, const nc_snapshot& want) {
    EXPECT_EQ(got.dims, want.dims);
    for (const auto& [name, it] : want.vars) {
        const auto g = got.vars.find(name);
        if (g == got.vars.end()) {
            ADD_FAILURE() << "variable " << name << " missing";
            continue;
        }
        EXPECT_TRUE(g->second == it) << "variable " << name << " differs";
    }
    for (const auto& [name, it] : got.vars) EXPECT_TRUE(want.vars.count(name)) << "extra variable " << name;
    for (const auto& [name, it] : want.atts) {
        const auto g = got.atts.find(name);
        if (g == got.atts.end()) {
            ADD_FAILURE() << "attribute " << name << " missing";
            continue;
        }
        EXPECT_TRUE(g->second == it) << "attribute " << name << " differs";
    }
    for (const auto& [name, it] : got.atts) EXPECT_TRUE(want.atts.count(name)) << "extra attribute " << name;
}

// ---- running the program ------------------------------------------------------------------------------

using e2e::quoted;
using e2e::read_file;

// Gives each test its own directory. The program works in dir_, while the header dump goes to
// root_ above it, so entries() lists only what the fixtures and the program left.
class KeldmarkE2E : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so the name has to be a writable array. A failed
        // ASSERT in SetUp keeps the test body from running.
        char templ[] = "/tmp/keldmark_e2e_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root_ = templ;
        dir_ = root_ / "work";
        fs::create_directory(dir_);
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    e2e::result run(const std::vector<std::string>& args) {
        return e2e::run(keldmark_binary, args, dir_);
    }

    std::set<std::string> entries() const { return e2e::entries(dir_); }

    fs::path root_, dir_;
};

}  // namespace

TEST_F(KeldmarkE2E, CorrelationResultGetsMarksAndKeepsEverythingElse) {
    write_qel1_file(path("run.nc"));
    const nc_snapshot before = snapshot(path("run.nc"));

    const e2e::result r = run({"-f", "run.nc", "-fi1", "1", "-fi2", "1", "-threshC", "0.3", "-maskName", "m"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The log names marked vectors by number, counted from 1: 2 to 5, in this order.
    EXPECT_NE(r.out.find(" Working on qel1 fields\n flagIndex1 == 1\n flagIndex2 == 1\n flagmagenta 2\n"
                         " flagmagenta 3\n flagmagenta 4\n flagmagenta 5\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("flagmagenta 1\n"), std::string::npos);
    EXPECT_EQ(r.out.find("flagmagenta 6\n"), std::string::npos);  // C = 0.3 equals the threshold
    EXPECT_EQ(entries(), std::set<std::string>{"run.nc"});

    // Vector 2 is marked for status -2 through -fi1, as its C of 0.5 is above 0.3. Vectors 3, 4
    // and 5 have C = 0.1, -1 and 0.2, below the threshold; vector 6 equals it and stays 0.
    const std::vector<float> marks = {0, 10, 10, 10, 10, 0};
    expect_same(snapshot(path("run.nc")), expected_after(before, false, marks));

    // An independent reader sees the same header.
    const int rc = std::system(("ncdump -h " + quoted(path("run.nc")) + " > " +
                                quoted((root_ / "header").string()))
                                   .c_str());
    ASSERT_EQ(rc, 0);
    const std::string header = read_file(root_ / "header");
    EXPECT_NE(header.find("float vec_Keldmark(nb_vectors)"), std::string::npos) << header;
    EXPECT_NE(header.find(":fix = 1 ;"), std::string::npos) << header;
    EXPECT_NE(header.find(":title = \"new dataset\" ;"), std::string::npos) << header;
    EXPECT_EQ(header.find(":qel1"), std::string::npos) << header;
    EXPECT_NE(header.find(":convect_flow = 1 ;"), std::string::npos) << header;
}

TEST_F(KeldmarkE2E, FileOfTheCorrelationWriter) {
    auto q = std::make_unique<qel1_state>();
    modnetcdf& c = q->cdf;
    const float f[] = {1.0f, -2.0f, 3.3f, 2.0f, 1.0f, 0.0f};
    const float corr[] = {0.7f, 0.2f, 0.1f, -1.0f, -0.25f, 1.0f};
    c.nb_vectors = 6;
    // One row per vector, numbered from 1; the correlation goes to column 5 and the status to
    // column 6. The plain arrays start at 0 and are read with i - 1.
    c.v.resize(1, 6, 1, 6);
    for (int i = 1; i <= 6; ++i) {
        c.v(i, 1) = 0.5f * static_cast<float>(i);
        c.v(i, 2) = -0.25f * static_cast<float>(i);
        c.v(i, 3) = 1.5f - static_cast<float>(i);
        c.v(i, 4) = 0.125f * static_cast<float>(i);
        c.v(i, 5) = corr[i - 1];
        c.v(i, 6) = f[i - 1];
    }
    c.nb_coord = c.nb_dim = 2;
    c.constant_pixcm = 1;
    c.pixcmx = 20.0f;
    c.pixcmy = 21.0f;
    c.t0 = 0.5f;
    c.dt = 0.001f;
    c.hart = 1;
    c.convect_flow = 0;
    {
        console::capture quiet;
        wr_netcdf(*q, path("qel.nc"));
    }
    const nc_snapshot before = snapshot(path("qel.nc"));
    // Without these in the written file, the removal of qel1 and the keeping of convect_flow would
    // be checked on nothing.
    ASSERT_EQ(before.atts.count("qel1"), 1u);
    ASSERT_EQ(before.atts.count("convect_flow"), 1u);

    const e2e::result r = run({"-f", "qel.nc", "-fi1", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Without -threshC, vector 2 is marked for status -2 and vectors 4 and 5 for their negative
    // correlations -1 and -0.25. Vector 3, with status 3.3 and C = 0.1, stays unmarked.
    expect_same(snapshot(path("qel.nc")), expected_after(before, false, {0, 10, 0, 10, 10, 0}));
}

TEST_F(KeldmarkE2E, SecondRunReplacesTheTensAndKeepsTheUnits) {
    // Eight vectors with old marks 0, 1, 10, 11, twice: the first four valid, the last four at the plane edge.
    builder w(path("run.nc"));
    const int d = w.dim("nb_vectors", 8);
    field f{ramp(8, 1.0f, 1.0f), ramp(8, -1.0f, 0.5f), std::vector<float>(8, 0.9f),
            {1, 1, 1, 1, -2, -2, -2, -2}};
    vectors(w, "vec", d, f);
    w.floats("vec_Keldmark", d, {0, 1, 10, 11, 0, 1, 10, 11});
    qel1_attributes(w);
    w.att("fix", 1);
    w.finish();
    const nc_snapshot before = snapshot(path("run.nc"));

    // The base name drops the extension; a name without one is taken whole.
    const e2e::result first = run({"-f", "run.nc", "-fi1", "1"});
    EXPECT_EQ(first.status, 0) << first.err;
    // The tens digit of a mark is set anew by the run, the units digit is carried over. For the
    // valid vectors 10 becomes 0 and 11 becomes 1; for those with status -2, 0 becomes 10, 1
    // becomes 11, and 10 and 11 stay.
    const std::vector<float> marked = {0, 1, 0, 1, 10, 11, 10, 11};
    const nc_snapshot after_first = snapshot(path("run.nc"));
    expect_same(after_first, expected_after(before, false, marked));

    const e2e::result second = run({"-f", path("run")});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out.find("flagmagenta"), std::string::npos) << second.out;
    // Without options nothing is marked here, so the tens vanish and 10, 11 become 0, 1. The
    // expected file builds on after_first, where qel1 is already gone.
    expect_same(snapshot(path("run.nc")), expected_after(after_first, false, {0, 1, 0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(entries(), std::set<std::string>{"run.nc"});
}

TEST_F(KeldmarkE2E, SecondFieldAndPatchGridsAreCarried) {
    // The dot in the directory name must not be taken for the start of the file's extension.
    fs::create_directory(dir_ / "sub.d");
    const std::string file = (dir_ / "sub.d" / "pair").string();
    {
        builder w(file + ".nc");
        const field f1 = six_vectors();
        const int d1 = w.dim("nb_vectors", f1.u.size());
        vectors(w, "vec", d1, f1);
        // Old marks with tens in the first field: working on that field would rewrite them, so
        // they have to come through untouched when the second field is chosen.
        w.floats("vec_Keldmark", d1, {0, 10, 1, 11, 0, 10});
        w.ints("vec_User1", d1, {1, 2, 3, 4, 5, 6});
        // Vectors 1, 2 and 4 lie far below 2 in both components and vector 3 has 5 in both, so the
        // velocity limits worked out below separate them.
        const field f2{{0.01f, 0.01f, 5.0f, 0.01f}, {0.01f, 0.02f, 5.0f, 0.01f}, {0.9f, 0.9f, 0.9f, 0.9f},
                       {14.0f, 2.0f, 1.0f, 1.0f}};
        const int d2 = w.dim("nb_vectors2", f2.u.size());
        vectors(w, "vec2", d2, f2);
        w.ints("vec2_User1", d2, {-1, -2, -3, -4});
        qel1_attributes(w);
        w.att("absolut_time_T0_2", 1.5f);
        w.att("dt2", 0.004f);
        w.att("fix", 1);
        w.att("patch", 1);
        w.att("patch2", 1);
        w.att("qel2", 1);
        const char* grid[] = {"X", "Y", "U", "V", "DUDX", "DUDY", "DVDX", "DVDY"};
        const char* grid0[] = {"U", "V", "DUDX", "DUDY", "DVDX", "DVDY"};
        const int p1 = w.dim("nb_vec_patch", 6);
        w.att("patch_nx", 2);
        w.att("patch_ny", 3);
        float start = 0.0f;
        // The start value rises by 1 with each variable, from 1 here to 14 at the end of the next
        // loop, so two swapped variables would not compare equal.
        for (const char* g : grid) w.floats((std::string("vec_patch_") + g).c_str(), p1, ramp(6, start += 1, 0.125f));
        for (const char* g : grid0) w.floats((std::string("vec_patch0_") + g).c_str(), p1, ramp(6, start += 1, -0.5f));
        w.att("ro_patch", 0.125);
        // Not zero, so that the reset to 0 in expected_after can be seen; the same holds for
        // kc2_patch below.
        w.att("kc_patch", 3.5f);
        const int p2 = w.dim("nb_vec2_patch", 4);
        w.att("patch2_nx", 2);
        w.att("patch2_ny", 2);
        for (const char* g : grid) w.floats((std::string("vec2_patch_") + g).c_str(), p2, ramp(4, start += 1, 0.25f));
        for (const char* g : grid0) w.floats((std::string("vec2_patch0_") + g).c_str(), p2, ramp(4, start += 1, 2.0f));
        w.att("ro2_patch", 1e-3);
        w.att("kc2_patch", 7.25f);
        w.finish();
    }
    const nc_snapshot before = snapshot(file + ".nc");

    // Velocity threshold 0.1 pixel: 0.1 / 12.5 / 0.004 = 2 along x, 0.1 / 12.25 / 0.004 along y (about 2.04).
    const e2e::result r = run({"-f", file + ".nc", "-iter", "1", "-fi3", "1", "-threshV", "0.1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" Working on qel2 fields\n flagIndex3 == 1\n flagmagenta 1\n flagmagenta 2\n"
                         " flagmagenta 4\n"),
              std::string::npos)
        << r.out;
    // With -iter 1 the marks go to vec2_Keldmark and the flag to fix2, while fix keeps the 1 it
    // had.
    expect_same(snapshot(file + ".nc"), expected_after(before, true, {10, 10, 0, 10}));
    EXPECT_EQ(entries(), std::set<std::string>{"sub.d"});
}

TEST_F(KeldmarkE2E, BadInputLeavesTheFileAlone) {
    write_qel1_file(path("run.nc"));
    write_qel1_file(path("nohart.nc"), {"hart"});
    std::ofstream(path("junk.nc")) << "this is not a netCDF file\n";
    // Raw bytes are kept because junk.nc is no netCDF file, and because a rewrite with the same
    // content in another layout would show too.
    const std::string run_bytes = read_file(path("run.nc"));
    const std::string nohart_bytes = read_file(path("nohart.nc"));
    const std::string junk_bytes = read_file(path("junk.nc"));
    const std::set<std::string> files = entries();

    // An empty out_has stands for a bad option, which selects the stricter check in the loop: the
    // whole output must match, not just its end.
    const struct {
        std::vector<std::string> args;
        std::string out_has, ends;
    } cases[] = {
        {{"-f", "missing.nc"}, "No such file or directory", "Stopped\n"},
        {{"-f", "junk.nc"}, "NetCDF: Unknown file format", "Stopped\n"},
        {{"-f", "nohart.nc"}, "NetCDF: Attribute not found", "Stopped\n"},
        {{"-f", "run.nc", "-threshC", "abc"}, "", " value of -threshC is not a plain decimal number: abc\n"},
        {{"-f", "run.nc", "-fi1", "1.5x"}, "", " value of -fi1 is not a plain decimal number: 1.5x\n"},
        {{"-f", "run.nc", "-fi2"}, "", " missing value for -fi2\n"},
        {{"-threshV", "1", "-f", "run.nc", "-threshC", "1e-3"},
         "",
         " value of -threshC is not a plain decimal number: 1e-3\n"},
    };
    for (const auto& c : cases) {
        const e2e::result r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_EQ(r.err, "") << c.args[1];
        // An empty out_has is found at position 0, so this passes for the option cases.
        EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
        // A bad option is the whole output, before anything is read.
        if (c.out_has.empty())
            EXPECT_EQ(r.out, c.ends + "Enter valids parameters please\n") << c.args[1];
        else
            EXPECT_TRUE(r.out.ends_with(c.ends)) << r.out;
        EXPECT_EQ(read_file(path("run.nc")), run_bytes);
        EXPECT_EQ(read_file(path("nohart.nc")), nohart_bytes);
        EXPECT_EQ(read_file(path("junk.nc")), junk_bytes);
        EXPECT_EQ(entries(), files) << c.args[1];
    }
}

TEST_F(KeldmarkE2E, WriteFailureLeavesTheFileAlone) {
    // A file-size limit makes the new file's creation (limit 0) or its data (a limit below its size) fail.
    builder w(path("big.nc"));
    // Six float variables of 20000 values take 480000 bytes, well above the second limit: 200
    // blocks are 102400 or 204800 bytes, depending on whether the shell counts blocks of 512 or
    // 1024.
    const std::size_t n = 20000;
    const field f{ramp(n, 0.5f, 0.001f), ramp(n, -0.5f, 0.002f), std::vector<float>(n, 0.9f),
                  std::vector<float>(n, -2.0f)};
    vectors(w, "vec", w.dim("nb_vectors", n), f);
    qel1_attributes(w);
    w.finish();
    const std::string original = read_file(path("big.nc"));
    ASSERT_GT(original.size(), 400000u);
    for (const char* limit : {"0", "200"}) {
        SCOPED_TRACE(limit);
        // The brackets keep the limit within a subshell, and exec replaces that shell, so the
        // status is the program's own. Going over the limit raises SIGXFSZ, whose default action
        // ends the process, so status 1 also shows that the program outlived it.
        const e2e::result r = e2e::run_in(
            dir_, std::string("(ulimit -f ") + limit + " && exec " + quoted(keldmark_binary) + " -f big.nc -fi1 1)");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(r.out.ends_with("\n " + fixed_text<80>("File too large").str() + "\nStopped\n")) << r.out;
        // The old file must survive a failure halfway through writing, and no unfinished new one
        // may remain beside it.
        EXPECT_EQ(read_file(path("big.nc")), original);
        EXPECT_EQ(entries(), std::set<std::string>{"big.nc"});
    }
}

TEST_F(KeldmarkE2E, UnwritableFileOrDirectoryLeavesTheFileAlone) {
    // Permissions hold for an ordinary user only: as root the program runs as "nobody".
    std::string as_user;
    if (geteuid() == 0) {
        as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        // Tried from / because the test's directory is still closed to others. It fails if setpriv
        // is not there or the user cannot reach the program, and then the test is skipped.
        if (e2e::run_in("/", as_user + "test -x " + quoted(keldmark_binary)).status != 0)
            GTEST_SKIP() << "the program cannot be run as another user here";
        // mkdtemp makes the directory with mode 0700; the other user must be able to search it to
        // reach dir_.
        fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    }
    const fs::perms rw = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                         fs::perms::group_write | fs::perms::others_read | fs::perms::others_write;
    const fs::perms r = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const fs::perms rx = r | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    // A writable directory would let a new file be renamed over a read-only one, so the first case
    // needs the file's own permission to be respected. In the second the file may be written, but
    // no new file can be created beside it.
    const struct {
        const char* what;
        fs::perms file, dir;
    } cases[] = {
        {"read-only file", r, fs::perms::all},
        {"read-only directory", rw, rx},
    };
    write_qel1_file(path("run.nc"));
    const std::string original = read_file(path("run.nc"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::permissions(path("run.nc"), c.file);
        fs::permissions(dir_, c.dir);
        const e2e::result res = e2e::run_in(dir_, as_user + quoted(keldmark_binary) + " -f run.nc -fi1 1");
        // Given back before the checks, as a failed one must not leave TearDown with a directory
        // whose files an ordinary user cannot remove.
        fs::permissions(dir_, fs::perms::owner_all);
        EXPECT_EQ(res.status, 1) << res.out;
        EXPECT_TRUE(res.out.ends_with("\n " + fixed_text<80>("Permission denied").str() + "\nStopped\n")) << res.out;
        EXPECT_EQ(read_file(path("run.nc")), original);
        EXPECT_EQ(entries(), std::set<std::string>{"run.nc"});
    }
}

TEST_F(KeldmarkE2E, UsageAndVersion) {
    // Without arguments the program prints its usage and ends with status 0, although the closing
    // line is the same as for a bad option, which gives 1.
    const e2e::result usage = run({});
    EXPECT_EQ(usage.status, 0);
    EXPECT_NE(usage.out.find(" Usage keldmarks -f filename\n"), std::string::npos);
    EXPECT_TRUE(usage.out.ends_with("\nEnter valids parameters please\n")) << usage.out;
    // -V wins over -f: the version is the whole output, and x.nc, which does not exist, is not
    // reported.
    const e2e::result version = run({"-V", "-f", "x.nc"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, " keldmark VERSION:  20041214\n");
}
