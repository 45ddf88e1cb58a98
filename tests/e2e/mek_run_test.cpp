// qel1 driven by the older line-oriented configuration style on the example pair.
#include <netcdf.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "kit/programs.hpp"

namespace {

namespace fs = std::filesystem;

// The example pair: particles moved by (2.3, -1.6) px; 100 px/cm; dt = 0.001.
constexpr double shift_x = 2.3, shift_y = -1.6, pixcm = 100.0, dt = 0.001;

// The order matters: read_contents stores values in file order, so the tests reach vec_U, vec_V
// and vec_F as values[2], values[3] and values[5].
const char* const variables[] = {"vec_X", "vec_Y", "vec_U", "vec_V", "vec_C", "vec_F"};

// Works for one-dimensional variables only: nc_inq_vardimid writes one id per dimension, and there
// is room for one. A failed lookup is reported without stopping, and n then stays 0, so the result
// is empty.
std::vector<float> variable(int id, const char* name) {
    int var = -1, dim = -1;
    size_t n = 0;
    EXPECT_EQ(nc_inq_varid(id, name, &var), NC_NOERR) << name;
    EXPECT_EQ(nc_inq_vardimid(id, var, &dim), NC_NOERR);
    EXPECT_EQ(nc_inq_dimlen(id, dim, &n), NC_NOERR);
    std::vector<float> v(n);
    if (n > 0) {
        EXPECT_EQ(nc_get_var_float(id, var, v.data()), NC_NOERR);
    }
    return v;
}

// Everything the file holds: dimensions, variables with their values, global attributes with theirs.
struct contents {
    // One descriptive string per item, such as "nb_vectors 3" for a dimension. The entries of vars
    // and values run in parallel.
    std::vector<std::string> dims, vars, atts;
    std::vector<std::vector<float>> values;
    // Compares member by member and floats exactly, so a NaN anywhere makes two otherwise
    // identical files unequal.
    bool operator==(const contents&) const = default;
};

// An unreadable file gives empty contents and a recorded failure, but the calling test carries on.
// Callers therefore check the sizes before they index.
contents read_contents(const fs::path& file) {
    contents c;
    int id = -1;
    if (nc_open(file.c_str(), NC_NOWRITE, &id) != NC_NOERR) {
        ADD_FAILURE() << "cannot open " << file;
        return c;
    }
    int format = -1, ndims = 0, nvars = 0, natts = 0, unlim = 0;
    EXPECT_EQ(nc_inq_format(id, &format), NC_NOERR);
    EXPECT_EQ(format, NC_FORMAT_CLASSIC);
    EXPECT_EQ(nc_inq(id, &ndims, &nvars, &natts, &unlim), NC_NOERR);
    // NC_MAX_NAME leaves out the terminating null. All three loops reuse this buffer, so each name
    // is copied into a string before the next inquiry.
    char name[NC_MAX_NAME + 1];
    for (int i = 0; i < ndims; ++i) {
        size_t len = 0;
        EXPECT_EQ(nc_inq_dim(id, i, name, &len), NC_NOERR);
        c.dims.push_back(std::string(name) + " " + std::to_string(len));
    }
    for (int i = 0; i < nvars; ++i) {
        nc_type type;
        int nd = 0, na = 0;
        EXPECT_EQ(nc_inq_var(id, i, name, &type, &nd, nullptr, &na), NC_NOERR);
        c.vars.push_back(std::string(name) + " type " + std::to_string(type) + " dims " + std::to_string(nd) +
                         " atts " + std::to_string(na));
        c.values.push_back(variable(id, name));
    }
    for (int i = 0; i < natts; ++i) {
        nc_type type;
        size_t len = 0, size = 0;
        EXPECT_EQ(nc_inq_attname(id, NC_GLOBAL, i, name), NC_NOERR);
        EXPECT_EQ(nc_inq_att(id, NC_GLOBAL, name, &type, &len), NC_NOERR);
        EXPECT_EQ(nc_inq_type(id, type, nullptr, &size), NC_NOERR);
        // The raw bytes are kept whatever the attribute's type: two floats take 2 * 4 = 8 bytes.
        // The string carries its own length, so zero bytes inside a number don't cut the
        // comparison short.
        std::string bytes(len * size, '\0');
        EXPECT_EQ(nc_get_att(id, NC_GLOBAL, name, bytes.data()), NC_NOERR);
        c.atts.push_back(std::string(name) + " type " + std::to_string(type) + " " + bytes);
    }
    nc_close(id);
    return c;
}

// The example run in the older style: no mask, global shift (2, 2) as this style writes it, hence
// (2, -2) in the ".cmx" style, which negates y.
std::string configuration(const std::string& mask_lines, const std::string& grid, const std::string& switches) {
    // mask_lines must bring its own line ends, because it can be one line ("n\n") or two
    // ("y\nmasks.lst\n"). grid and switches get theirs here.
    return "pair_a.png\n"
           "pair_b.png\n"
           "pair.pix\n" +
           mask_lines +
           "320 256 31 31 63 63 1.0 16 16\n"
           "0 0.001 0 100 100 1 2 2\n" +
           grid +
           "\n"
           "n\n"
           "0 1.0 0\n" +
           switches +
           "\n"
           "correlation min 0\n"
           "intensity min 0\n"
           "no\n";
}

class MekRun : public ::testing::Test {
protected:
    void SetUp() override { dir = e2e::example_dir("mek"); }
    void TearDown() override { fs::remove_all(dir); }
    e2e::result qel1(const std::string& config) {
        return e2e::run_in(dir, e2e::program("sources/correlation/qel1") + " -f " + config);
    }
    // The temporary stream closes at the end of the statement, so the text is on disk before qel1
    // starts.
    void write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }
    fs::path dir;
};

// Runs both styles with the same shift and compares the two files part by part, so that a mismatch
// shows which part differs. The vectors are then checked against the known displacement, which
// agreement between the styles alone would not prove.
TEST_F(MekRun, WritesTheFieldOfTheEquivalentCmxRun) {
    write("pair.mek", configuration("n\n", "nogrid.grd", "0 0 0 0"));
    const e2e::result mek = qel1("pair.mek");
    ASSERT_EQ(mek.status, 0) << mek.out;
    EXPECT_NE(
        mek.out.find("\n MEK style\n reading config file: pair.mek\n gg\n  31 31 63 63\n creating default grid\n"),
        std::string::npos)
        << mek.out;
    EXPECT_NE(mek.out.find("\n ***OFFSET*** 2 2\n"), std::string::npos) << mek.out;
    EXPECT_NE(mek.out.find("\n pair_gg**\n"), std::string::npos);
    EXPECT_NE(mek.out.find("\n RETURN :  0\n"), std::string::npos);

    {
        std::ifstream in(dir / "pair.cmx");
        std::ofstream out(dir / "shift.cmx");
        std::string line;
        for (int i = 1; std::getline(in, line); ++i) out << (i == 16 ? "global shift        2 -2" : line) << "\n";
    }
    const e2e::result cmx = qel1("shift.cmx");
    ASSERT_EQ(cmx.status, 0) << cmx.out;
    const contents a = read_contents(dir / "pair_gg.nc");
    const contents b = read_contents(dir / "shift.nc");
    EXPECT_EQ(a.dims, b.dims);
    EXPECT_EQ(a.vars, b.vars);
    EXPECT_EQ(a.atts, b.atts);
    EXPECT_EQ(a.values, b.values);
    ASSERT_EQ(a.vars.size(), std::size(variables));
    // rfind with position 0 tests for a prefix, since each entry goes on with its type and counts.
    for (std::size_t i = 0; i < a.vars.size(); ++i) EXPECT_EQ(a.vars[i].rfind(variables[i], 0), 0u) << a.vars[i];

    // The vectors measure the pair's displacement.
    const auto& u = a.values[2];
    const auto& v = a.values[3];
    const auto& f = a.values[5];
    // Stops the test on a wrong count, which also keeps the loop from passing on no vectors and
    // the mean below from dividing by zero.
    ASSERT_EQ(u.size(), 221u);
    double sum_sq = 0;
    for (std::size_t i = 0; i < u.size(); ++i) {
        EXPECT_EQ(f[i], 1.0f) << i;
        // Velocities are in cm/s: 23 cm/s * 100 px/cm * 0.001 s = 2.3 px.
        const double ex = u[i] * pixcm * dt - shift_x, ey = v[i] * pixcm * dt - shift_y;
        sum_sq += ex * ex + ey * ey;
    }
    // The sum holds both components, so dividing by the number of vectors gives the rms length of
    // the error in pixels.
    EXPECT_LT(std::sqrt(sum_sq / static_cast<double>(u.size())), 0.12);
}

TEST_F(MekRun, ExampleConfigurationGivesTheVectorsOfTheCmxExample) {
    const e2e::result mek = qel1("pair.mek");
    ASSERT_EQ(mek.status, 0) << mek.out;
    const e2e::result cmx = qel1("pair.cmx");
    ASSERT_EQ(cmx.status, 0) << cmx.out;
    const contents a = read_contents(dir / "pair_gg.nc");
    // Without this check, two files holding no variables could still compare equal.
    EXPECT_EQ(a.values.size(), std::size(variables));
    EXPECT_EQ(a, read_contents(dir / "pair.nc"));
}

// The three x y pairs replace the default grid, one of them with a fractional y, and the output
// must hold exactly three vectors.
TEST_F(MekRun, GridFileGivesItsNodes) {
    write("nodes.grd", "3 1\n100 100\n160 128.5\n200 150\n");
    write("grid.mek", configuration("n\n", "nodes.grd", "0 0 0 0"));
    const e2e::result r = qel1("grid.mek");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\n Grid file exist: nodes.grd\n"), std::string::npos) << r.out;
    const contents c = read_contents(dir / "pair_gg.nc");
    ASSERT_EQ(c.values.size(), std::size(variables));
    EXPECT_EQ(c.dims, std::vector<std::string>{"nb_vectors 3"});
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(c.values[5][i], 1.0f) << i;
        // This bound in pixels applies to every single component, unlike the tighter rms limit
        // over the whole default grid.
        EXPECT_NEAR(c.values[2][i] * pixcm * dt, shift_x, 0.3) << i;
        EXPECT_NEAR(c.values[3][i] * pixcm * dt, shift_y, 0.3) << i;
    }
}

// The list's one record has the key "other", while the run looks for "pair_". That ends with
// status 2, whereas a configuration that can't be opened ends with status 1.
TEST_F(MekRun, MaskListWithoutTheKeyEndsWithoutAFile) {
    write("masks.lst", "other  mask.png\n");
    write("list.mek", configuration("y\nmasks.lst\n", "nogrid.grd", "0 0 0 1"));
    const e2e::result r = qel1("list.mek");
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("\nqel1: mask list masks.lst: no record for pair_\n"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir / "pair_gg.nc"));

    const e2e::result missing = qel1("none.mek");
    EXPECT_EQ(missing.status, 1) << missing.out;
    EXPECT_NE(missing.out.find("\n MEK style\n reading config file: none.mek\n Error while opening :none.mek"),
              std::string::npos)
        << missing.out;
}

}  // namespace
