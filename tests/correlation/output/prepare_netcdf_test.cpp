// Conversion of the node table to physical units, and the correlation program's file writer.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console.hpp"
#include "prepare_netcdf.hpp"
#include "qel1_state.hpp"
#include "kit/lines.hpp"
#include "kit/scratch.hpp"
#include "stage_run.hpp"
#include "stop.hpp"
#include "wr_netcdf.hpp"

using namespace qel1;

namespace fs = std::filesystem;

namespace {

// Holds columns 1 to 6 of one grille row: position, status code, displacement and correlation
// value. The displacement has the opposite sign of the motion, so dx = -3 comes out of the
// conversion as a velocity of +3.
struct node {
    float x, y, f, dx, dy, c;
};

// A state with the given nodes (and masked nodes), scales and time step.
void set_nodes(qel1_state& s, const std::vector<node>& nodes, const std::vector<std::pair<float, float>>& masked = {},
               int columns = 7) {
    const int n = static_cast<int>(nodes.size());
    s.grid.mg = n;
    s.grid.ng = 1;
    // The columns argument goes up to 10 when a test needs the intensity-band columns. This
    // function assigns just columns 1 to 6, so a test sets 8 to 10 itself, after this call.
    s.grid.grille.resize(1, n, 1, columns);
    for (int k = 1; k <= n; ++k) {
        const node& d = nodes[static_cast<std::size_t>(k - 1)];
        s.grid.grille(k, 1) = d.x;
        s.grid.grille(k, 2) = d.y;
        s.grid.grille(k, 3) = d.f;
        s.grid.grille(k, 4) = d.dx;
        s.grid.grille(k, 5) = d.dy;
        s.grid.grille(k, 6) = d.c;
    }
    // An empty masked list gives cpt2 = 0 and a table with an empty row range, so no masked rows
    // follow the nodes.
    s.grid.cpt2 = static_cast<int>(masked.size());
    s.grid.grilletmp2.resize(1, s.grid.cpt2, 1, 2);
    for (int i = 1; i <= s.grid.cpt2; ++i) {
        s.grid.grilletmp2(i, 1) = masked[static_cast<std::size_t>(i - 1)].first;
        s.grid.grilletmp2(i, 2) = masked[static_cast<std::size_t>(i - 1)].second;
    }
}

// Reads up to the table's own last column, so comparing the result with a literal vector also
// checks how many columns the conversion made.
std::vector<float> row(const modnetcdf& c, int k) {
    std::vector<float> r;
    for (int j = 1; j <= c.v.hi2(); ++j) r.push_back(c.v(k, j));
    return r;
}

// Runs in a fresh working directory, so that the writer's relative names land there.
class in_scratch_dir {
public:
    // Both members are initialised before this body runs, so old_ has already recorded the
    // directory to return to when the working directory changes.
    in_scratch_dir() { fs::current_path(dir_.path()); }
    // The destructor body runs before the members are destroyed, so the process has left the
    // scratch directory by the time dir_ goes away.
    ~in_scratch_dir() { fs::current_path(old_); }
    std::vector<std::string> entries() const { return dir_.entries(); }

private:
    fs::path old_ = fs::current_path();
    scratch_dir dir_{"prepare_netcdf_test"};
};

// Three converted nodes.
void convert_three_nodes(qel1_state& s) {
    // With unit scales and time step the velocities are the negated displacements: dx of -3, 1 and
    // 0 give 3, -1 and 0, the values the writer test reads back as vec_U.
    s.cdf.pixcmx = s.cdf.pixcmy = s.cdf.dt = 1.0f;
    s.cdf.t0 = 0.5f;
    set_nodes(s, {{100, 50, 1, -3, 2, 0.9f}, {20, 30, -2, 1, 1, 0.5f}, {5, 6, 3.3f, 0, 0, 0.1f}});
    prepare_netcdf(s);
}

std::vector<std::string> out_lines(const std::string& text) { return kit::lines(text); }

}  // namespace

// ---- conversion ----

TEST(PrepareNetcdf, NodePositionAndVelocity) {
    qel1_state s;
    s.cdf.pixcmx = s.cdf.pixcmy = s.cdf.dt = 1.0f;
    set_nodes(s, {{100, 50, 1, -3, 2, 0.75f}});
    s.cdf.convect_flow = 0;
    prepare_netcdf(s);
    EXPECT_EQ(s.cdf.nb_vectors, 1);
    EXPECT_EQ(s.cdf.nb_coord, 2);
    EXPECT_EQ(s.cdf.nb_dim, 2);
    EXPECT_EQ(s.cdf.constant_pixcm, 1);
    // The row holds x, y, the two velocity components, the correlation value and a flag that is 1
    // for a node and 0 for a masked one.
    EXPECT_EQ(row(s.cdf, 1), (std::vector<float>{100, 50, 3, -2, 0.75f, 1}));

    // At mid-displacement.
    s.cdf.convect_flow = 1;
    prepare_netcdf(s);
    // Half the stored displacement is subtracted from the node: 100 - 0.5 * (-3) = 101.5 and 50 -
    // 0.5 * 2 = 49. The velocities do not change.
    EXPECT_EQ(row(s.cdf, 1), (std::vector<float>{101.5f, 49, 3, -2, 0.75f, 1}));
    // Any other value keeps the node.
    s.cdf.convect_flow = 2;
    prepare_netcdf(s);
    EXPECT_EQ(row(s.cdf, 1)[0], 100.0f);
}

TEST(PrepareNetcdf, ScalesAndTimeStepDivideInFloatInOrder) {
    qel1_state s;
    s.cdf.pixcmx = 3.0f;
    s.cdf.pixcmy = 7.0f;
    s.cdf.dt = 0.7f;
    set_nodes(s, {{101, 77, 1, 1.3f, -4.3f, 0.5f}});
    prepare_netcdf(s);
    // convect_flow is not set here, so the starting value of the state also gives the
    // mid-displacement position. The shift is applied in pixels first and the sum is then divided
    // by the scale.
    EXPECT_EQ(s.cdf.v(1, 1), (101.0f - 0.5f * 1.3f) / 3.0f);
    EXPECT_EQ(s.cdf.v(1, 2), (77.0f + 0.5f * 4.3f) / 7.0f);
    // -(dy / pixcmy / dt) in float; dividing by the product (0.877551019) or in double (0.877551079) differs.
    EXPECT_EQ(s.cdf.v(1, 4), 0.877551138f);
}

TEST(PrepareNetcdf, HardMaskedNodesGiveZeroVectorsAfterTheNodes) {
    qel1_state s;
    s.cdf.pixcmx = 2.0f;
    s.cdf.pixcmy = 4.0f;
    s.cdf.dt = 1.0f;
    std::vector<node> nodes;
    for (int k = 1; k <= 10; ++k) nodes.push_back({float(10 * k), 8, 1, -2, -2, 0.5f});
    set_nodes(s, nodes, {{30, 40}, {50, 60}});
    prepare_netcdf(s);
    EXPECT_EQ(s.cdf.nb_vectors, 12);
    // An ASSERT, because the row calls below would index past the table if it were shorter.
    ASSERT_EQ(s.cdf.v.hi1(), 12);
    // The last real node has x = 100 and displacement -2 on both axes: (100 + 1) / 2 = 50.5, (8 +
    // 1) / 4 = 2.25, then velocities 2 / 2 = 1 and 2 / 4 = 0.5.
    EXPECT_EQ(row(s.cdf, 10), (std::vector<float>{50.5f, 2.25f, 1, 0.5f, 0.5f, 1}));
    // A masked node is scaled but not shifted, 30 / 2 = 15 and 40 / 4 = 10. It gets zero velocity,
    // correlation 1 and flag 0, and that flag tells it from a real node at rest.
    EXPECT_EQ(row(s.cdf, 11), (std::vector<float>{15, 10, 0, 0, 1, 0}));
    EXPECT_EQ(row(s.cdf, 12), (std::vector<float>{25, 15, 0, 0, 1, 0}));
}

TEST(PrepareNetcdf, EmptyGridGivesNoVectors) {
    qel1_state s;
    s.cdf.pixcmx = s.cdf.pixcmy = s.cdf.dt = 1.0f;
    set_nodes(s, {});
    prepare_netcdf(s);
    EXPECT_EQ(s.cdf.nb_vectors, 0);
    EXPECT_EQ(s.cdf.v.n1(), 0);
}

TEST(PrepareNetcdf, IntensityBandColumns) {
    qel1_state s;
    s.mek.test_seuil = 1;
    s.cdf.pixcmx = s.cdf.pixcmy = s.cdf.dt = 1.0f;
    set_nodes(s, {{100, 50, 1, -3, 2, 0.75f}}, {{7, 9}}, 10);
    s.grid.grille(1, 8) = 4;
    s.grid.grille(1, 9) = -6;
    s.grid.grille(1, 10) = 0.25f;
    prepare_netcdf(s);
    ASSERT_EQ(s.cdf.v.hi2(), 11);
    // Columns 7 to 11 repeat position, velocity and correlation for the band displacement (4, -6):
    // 100 - 2 = 98, 50 + 3 = 53, then -4, 6 and 0.25.
    EXPECT_EQ(row(s.cdf, 1), (std::vector<float>{101.5f, 49, 3, -2, 0.75f, 1, 98, 53, -4, 6, 0.25f}));
    // For a masked node the five band columns are all zero, the position included, while columns 1
    // and 2 still hold it.
    EXPECT_EQ(row(s.cdf, 2), (std::vector<float>{7, 9, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
}

// ---- writer ----

TEST(Qel1WrNetcdf, LinesNameAndLayout) {
    const in_scratch_dir d;
    qel1_state s;
    convert_three_nodes(s);
    console::capture cap;
    wr_netcdf(s, "field");
    // The 8 before the name is the length of the finished name "field.nc", extension included.
    EXPECT_EQ(out_lines(cap.text()),
              (std::vector<std::string>{" wr_cdf_finale v0.1", " Writing netcdf file  8+**field.nc**",
                                        " nombre de vecteurs:  3", " field.ncCREATED", " defining attributes",
                                        " netcdf done"}));
    EXPECT_EQ(d.entries(), (std::vector<std::string>{"field.nc"}));

    int id = -1, format = 0, ndims = 0, nvars = 0, natts = 0;
    ASSERT_EQ(nc_open("field.nc", NC_NOWRITE, &id), NC_NOERR);
    nc_inq_format(id, &format);
    nc_inq(id, &ndims, &nvars, &natts, nullptr);
    EXPECT_EQ(format, NC_FORMAT_CLASSIC);
    EXPECT_EQ(ndims, 1);
    EXPECT_EQ(nvars, 6);
    EXPECT_EQ(natts, 11);
    std::vector<float> u(3);
    int var = -1;
    ASSERT_EQ(nc_inq_varid(id, "vec_U", &var), NC_NOERR);
    nc_get_var_float(id, var, u.data());
    EXPECT_EQ(u, (std::vector<float>{3, -1, 0}));
    int fix = 0;
    // This state leads to no global attribute "fix", so the library must answer NC_ENOTATT rather
    // than return a value.
    EXPECT_EQ(nc_get_att_int(id, NC_GLOBAL, "fix", &fix), NC_ENOTATT);
    nc_close(id);
}

TEST(Qel1WrNetcdf, NameRules) {
    struct name_case {
        const char* given;
        const char* file;
        // Length of the finished file name, as printed before the "+": "x.nc." gives 5.
        int position;
    };
    const name_case cases[] = {
        {"field.nc", "field.nc", 8},
        {"  lead", "lead.nc", 7},      // leading blanks removed before ".nc" is appended
        {"x.nc.old", "x.nc.", 5},      // cut after the last '.', 'n' or 'c'
        {"a.ncx", "a.nc", 4},
    };
    for (const name_case& k : cases) {
        SCOPED_TRACE(k.given);
        // A new directory for each case, so that the entries check sees the one file that this
        // case wrote.
        const in_scratch_dir d;
        qel1_state s;
    convert_three_nodes(s);
        console::capture cap;
        wr_netcdf(s, k.given);
        EXPECT_EQ(out_lines(cap.text())[1],
                  " Writing netcdf file  " + std::to_string(k.position) + "+**" + k.file + "**");
        EXPECT_EQ(d.entries(), (std::vector<std::string>{k.file}));
    }
}

TEST(Qel1WrNetcdf, ReplacesAnOldFileAndStopsOnFailure) {
    const in_scratch_dir d;
    std::ofstream("old.nc") << "old contents";
    qel1_state s;
    convert_three_nodes(s);
    {
        console::capture cap;
        wr_netcdf(s, "old");
    }
    int id = -1;
    // The old contents were plain text, which nc_open would reject, so a successful open shows
    // that the file was replaced.
    ASSERT_EQ(nc_open("old.nc", NC_NOWRITE, &id), NC_NOERR);
    nc_close(id);

    const run_result r = run([&] { wr_netcdf(s, "no/such/dir/f"); });
    EXPECT_TRUE(r.stopped) << "no stop";
    EXPECT_EQ(r.word, "Stopped");
    // The netCDF library passes system errors on as positive errno values, so the missing
    // directory shows up as ENOENT, and nc_strerror turns it into the expected text.
    EXPECT_EQ(out_lines(r.out).back(), " netcdf_handle_error:" + fixed_text<80>(nc_strerror(ENOENT)).str());
}
