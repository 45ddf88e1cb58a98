// qel1 on the example pair, and the chain qel1 -> keldmark on its result.
#include <netcdf.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

#include "fixed_text.hpp"
#include "kit/cdf.hpp"
#include "kit/programs.hpp"

namespace {

namespace fs = std::filesystem;

// The example pair: particles moved by (2.3, -1.6) px; 100 px/cm; dt = 0.001.
constexpr double shift_x = 2.3, shift_y = -1.6, pixcm = 100.0, dt = 0.001;

// The kit's reader under the names these tests use.
struct nc_file : cdf_fixture::reader {
    // The base opens the file before the member is set, so the id copied here is already valid.
    // The qualified call is needed because the member named id hides the base's function of that
    // name.
    explicit nc_file(const fs::path& p) : reader(p.string()), id(reader::id()) {}
    int int_att(const char* name) const { return att_int(name); }
    const int id;
};

// Only the timing differs between two good runs, so that line is replaced whole by fixed text,
// which the golden file must hold literally, with its two blanks before "<t>". Each line gets "\n"
// back, so a last line without one gains it.
std::string lines_without_timing(const std::string& text) {
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) {
        if (line.rfind(" Time of operation 1 was ", 0) == 0) line = " Time of operation 1 was  <t> seconds";
        out += line + "\n";
    }
    return out;
}

using e2e::read_file;

// SetUp runs qel1 once per test and keeps the result without checking it. That is why each test
// first asserts status 0: without it, a failed run would show up as a confusing error on pair.nc.
class Qel1Example : public ::testing::Test {
protected:
    void SetUp() override {
        dir = e2e::example_dir("qel1");
        run = e2e::run_in(dir, e2e::program("sources/correlation/qel1") + " -f pair.cmx");
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
    e2e::result run;
};

}  // namespace

TEST_F(Qel1Example, ConsoleLinesFollowTheRun) {
    ASSERT_EQ(run.status, 0) << run.out;
    // The golden text comes from the source tree and is compared in full, so a changed, added or
    // reordered console line fails until the golden file is updated too.
    const std::string golden = read_file(fs::path(PIV_SOURCE_DIR) / "tests/e2e/qel1_pair_cmx.txt");
    EXPECT_EQ(lines_without_timing(run.out), golden);
}

TEST_F(Qel1Example, FileHoldsTheCorrelationLayout) {
    ASSERT_EQ(run.status, 0) << run.out;
    nc_file f(dir / "pair.nc");
    int format = -1;
    ASSERT_EQ(nc_inq_format(f.id, &format), NC_NOERR);
    EXPECT_EQ(format, NC_FORMAT_CLASSIC);

    int ndims = 0, nvars = 0, natts = 0, unlim = 0;
    ASSERT_EQ(nc_inq(f.id, &ndims, &nvars, &natts, &unlim), NC_NOERR);
    EXPECT_EQ(ndims, 1);
    char name[NC_MAX_NAME + 1];
    ASSERT_EQ(nc_inq_dimname(f.id, 0, name), NC_NOERR);
    EXPECT_STREQ(name, "nb_vectors");

    // netCDF numbers variables in the order they were defined, so comparing by index checks the
    // order as well as the names.
    const std::vector<std::string> vars = {"vec_X", "vec_Y", "vec_U", "vec_V", "vec_C", "vec_F"};
    ASSERT_EQ(nvars, static_cast<int>(vars.size()));
    for (int i = 0; i < nvars; ++i) {
        nc_type type;
        int nd = 0, natt = 0;
        // The name buffer is reused from the dimension query and overwritten on each turn. The
        // null pointer skips the dimension ids, since the file has a single dimension.
        ASSERT_EQ(nc_inq_var(f.id, i, name, &type, &nd, nullptr, &natt), NC_NOERR);
        EXPECT_EQ(name, vars[static_cast<size_t>(i)]);
        EXPECT_EQ(type, NC_FLOAT);
        EXPECT_EQ(nd, 1);
        EXPECT_EQ(natt, 0);
    }

    struct att {
        const char* name;
        nc_type type;
        size_t len;
    };
    const att atts[] = {{"qel1", NC_INT, 1},         {"convect_flow", NC_INT, 1},  {"nb_coord", NC_INT, 1},
                        {"nb_dim", NC_INT, 1},       {"constant_pixcm", NC_INT, 1}, {"pixcmx", NC_FLOAT, 1},
                        {"pixcmy", NC_FLOAT, 1},     {"absolut_time_T0", NC_FLOAT, 1}, {"hart", NC_INT, 1},
                        {"dt", NC_FLOAT, 1},         {"title", NC_CHAR, 256}};
    // The count is asserted before the loop because natts, read from the file, is the bound for
    // indexing atts. Attribute numbers also follow the order of creation, so the table's order
    // matters.
    ASSERT_EQ(natts, static_cast<int>(std::size(atts)));
    for (int i = 0; i < natts; ++i) {
        nc_type type;
        size_t len = 0;
        ASSERT_EQ(nc_inq_attname(f.id, NC_GLOBAL, i, name), NC_NOERR);
        ASSERT_EQ(nc_inq_att(f.id, NC_GLOBAL, name, &type, &len), NC_NOERR);
        EXPECT_STREQ(name, atts[i].name);
        EXPECT_EQ(type, atts[i].type) << name;
        EXPECT_EQ(len, atts[i].len) << name;
    }
    EXPECT_EQ(f.int_att("qel1"), 0);
    EXPECT_EQ(f.int_att("convect_flow"), 1);
    EXPECT_EQ(f.int_att("nb_coord"), 2);
    EXPECT_EQ(f.int_att("constant_pixcm"), 1);
    char title[256];
    ASSERT_EQ(nc_get_att_text(f.id, NC_GLOBAL, "title", title), NC_NOERR);
    // The title is 256 zero bytes, not an empty attribute. netCDF adds no terminator to text, so
    // the whole buffer is counted instead of compared as a string.
    EXPECT_EQ(std::count(title, title + 256, '\0'), 256);
}

TEST_F(Qel1Example, VectorsMeasureTheKnownShift) {
    ASSERT_EQ(run.status, 0) << run.out;
    nc_file f(dir / "pair.nc");
    const auto x = f.floats("vec_X"), y = f.floats("vec_Y"), u = f.floats("vec_U"), v = f.floats("vec_V"),
               c = f.floats("vec_C"), st = f.floats("vec_F");
    // With no vectors the loop below would pass without checking anything, and the mean would
    // divide by zero.
    ASSERT_GT(u.size(), 100u);
    double sum_sq = 0;
    for (size_t i = 0; i < u.size(); ++i) {
        EXPECT_EQ(st[i], 1.0f) << i;
        EXPECT_GT(c[i], 0.5f) << i;
        // Positions are in cm: at 100 px/cm the 320 x 256 px images span 3.2 by 2.56.
        EXPECT_TRUE(x[i] > 0 && x[i] < 3.2f && y[i] > 0 && y[i] < 2.56f) << i;
        // Velocity times px/cm times dt gives the displacement in px. A perfect vector has u = 2.3
        // / (100 * 0.001) = 23, and 23 * 100 * 0.001 - 2.3 = 0; likewise v = -16.
        const double ex = u[i] * pixcm * dt - shift_x, ey = v[i] * pixcm * dt - shift_y;
        EXPECT_LT(std::abs(ex), 0.3) << i;
        EXPECT_LT(std::abs(ey), 0.3) << i;
        sum_sq += ex * ex + ey * ey;
    }
    // The 5 x 5 spline fit pulls each peak toward the whole-pixel displacement: some hundredths of a pixel.
    const double rms = std::sqrt(sum_sq / static_cast<double>(u.size()));
    // The rms joins both axes: an error of 0.05 px on each gives about 0.07. The lower bound makes
    // a result more exact than this fit gives fail too, so a change of the peak fit is noticed in
    // either direction.
    EXPECT_GT(rms, 0.01);
    EXPECT_LT(rms, 0.12);
}

TEST_F(Qel1Example, KeldmarkMarksTheResult) {
    ASSERT_EQ(run.status, 0) << run.out;
    const auto k = e2e::run_in(dir, e2e::program("sources/keldmark/keldmark") +
                                        " -f pair.nc -fi1 1 -fi2 1 -threshC 0.3 -threshV 0.1");
    ASSERT_EQ(k.status, 0) << k.out;
    // Opened only after keldmark has ended, because keldmark puts its result under the same name.
    // The checks below tell the two states apart: "fix" is there and "qel1" is gone.
    nc_file f(dir / "pair.nc");
    EXPECT_EQ(f.int_att("fix"), 1);
    EXPECT_FALSE(f.has_att("qel1"));
    EXPECT_EQ(f.int_att("convect_flow"), 1);  // kept as qel1 wrote it
    const auto marks = f.floats("vec_Keldmark");
    EXPECT_EQ(marks.size(), f.floats("vec_X").size());
    // Both thresholds lie far below the data: the known shift gives a velocity near (23, -16), a
    // length of about 28 against 0.1, and the correlations checked above exceed 0.5 against 0.3.
    for (float m : marks) EXPECT_EQ(m, 0.0f);  // every vector of the example is valid and fast enough
}

TEST(Qel1Errors, BadInputStopsInOrder) {
    const fs::path dir = e2e::example_dir("qel1_errors");
    const std::string qel1 = e2e::program("sources/correlation/qel1");
    {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before qel1 runs. The inner blocks below close their named streams for the same reason.
        std::ofstream(dir / "short.cmx") << "# only three lines\nimage_a  = pair_a.png\nimage_b = pair_b.png\n";
    }
    {
        std::ifstream in(dir / "pair.cmx");
        std::ofstream out(dir / "missing.cmx");
        std::string line;
        for (int i = 1; std::getline(in, line); ++i) out << (i == 2 ? "image_a  = nothere.png" : line) << "\n";
    }
    {
        // The first 200 bytes have room for the PNG signature and header chunk, so this image
        // opens and starts like a real one, unlike the missing file, and fails later in the
        // reading.
        std::ofstream(dir / "trunc_a.png") << read_file(dir / "pair_a.png").substr(0, 200);
        std::ifstream in(dir / "pair.cmx");
        std::ofstream out(dir / "trunc.cmx");
        std::string line;
        for (int i = 1; std::getline(in, line); ++i) out << (i == 2 ? "image_a  = trunc_a.png" : line) << "\n";
    }
    struct {
        const char* args;
        int status;
        const char* expect;
    } cases[] = {
        {"-f none.cmx", 1, " Error while opening :none.cmx"},
        {"-f short.cmx", 2, "qel1: "},
        {"-f missing.cmx", 1, "Can not read image :"},
        {"-f trunc.cmx", 1, "Can not read image :"},
        {"", 0, " Usage -f configfile; -V version"},
        {"-V", 0, " QEL1 version :"},
    };
    // The runs share one folder and the four result names are checked after each, so a file left
    // by an earlier case would also fail the later ones.
    for (const auto& c : cases) {
        const auto r = e2e::run_in(dir, qel1 + " " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.expect), std::string::npos) << c.args << "\n" << r.out;
        EXPECT_FALSE(fs::exists(dir / "none.nc") || fs::exists(dir / "short.nc") || fs::exists(dir / "missing.nc") ||
                     fs::exists(dir / "trunc.nc"))
            << c.args;
    }
    fs::remove_all(dir);
}

TEST(Qel1Errors, FailedWriteLeavesTheOldResult) {
    const fs::path dir = e2e::example_dir("qel1_write");
    const std::string qel1 = e2e::program("sources/correlation/qel1");
    ASSERT_EQ(e2e::run_in(dir, qel1 + " -f pair.cmx").status, 0);
    // The good result and the folder listing are taken before the limited run; they are what the
    // failed run must leave as it was.
    const std::string before = read_file(dir / "pair.nc");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // No block may be written: the new file fails at its first write.
    const auto r = e2e::run_in(dir, "(ulimit -f 0 && exec " + qel1 + " -f pair.cmx)");
    // The limit holds only in the subshell, and exec lets qel1's own status come back. Passing a
    // file size limit raises SIGXFSZ, which kills a process by default; status 1 with the error
    // text shows that the write returned an error instead.
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(r.out.ends_with(fixed_text<80>("File too large").str() + "\nSTOP Stopped\n")) << r.out;
    EXPECT_EQ(read_file(dir / "pair.nc"), before);
    std::vector<std::string> after;
    for (const auto& e : fs::directory_iterator(dir)) after.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so both lists are sorted before comparing. Equal
    // lists mean that no partial or temporary file stayed behind and none vanished.
    std::sort(names.begin(), names.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, names);
    fs::remove_all(dir);
}
