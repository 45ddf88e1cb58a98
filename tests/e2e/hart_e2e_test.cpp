// qel1 with the neighbour-product correction ("hart" y) on a synthetic vortex pair.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "qel1.hpp"
#include "kit/cdf.hpp"
#include "kit/programs.hpp"
#include "kit/scratch.hpp"
#include "stage_run.hpp"
#include "synthpair.hpp"

using namespace qel1;

namespace {

namespace fs = std::filesystem;

// Lamb-Oseen vortex at the image centre, core radius 40 px, largest displacement about 3 px.
constexpr double centre = 128.5, core = 40.0, strength = 188.0;

// The velocity is at right angles to the radius, so the flow is pure rotation. Its size is
// strength * (1 - exp(-r2 / core^2)) / r; at r = 40 that is 188 * 0.632 / 40, about 2.97 px. At
// the centre the quotient would be 0 / 0, so f takes its limit strength / core^2 = 0.1175 there.
void vortex(double x, double y, double& u, double& v) {
    const double rx = x - centre, ry = y - centre, r2 = rx * rx + ry * ry;
    const double f = r2 > 1e-12 ? strength * (1.0 - std::exp(-r2 / (core * core))) / r2 : strength / (core * core);
    u = -ry * f;
    v = rx * f;
}

using cdf_fixture::variable;

// The count printed after a label, -1 when the line is missing.
int count_after(const std::string& out, const std::string& label, const std::string& tail = "") {
    // The newline in front ties the label to the start of a line, so the caller must put one
    // before the first line of out. Label and tail enter the pattern unescaped.
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("\n" + label + " +(-?[0-9]+)" + tail + "\n"))) return -1;
    return std::stoi(m[1]);
}

// Signed root of a product: powf of a negative base with a fractional exponent is NaN, so the sign
// is taken out first. For p = -32 and e = 0.2 the result is -2. The product is narrowed to float
// before the root, which matters for the exact comparisons below.
float root(long double p, float e) {
    const float pf = static_cast<float>(p);
    if (pf == 0.0f) return 0.0f;
    return pf < 0 ? -powf(-pf, e) : powf(pf, e);
}

class HartRun : public ::testing::Test {
protected:
    void SetUp() override {
        synth::pair_options o;
        o.nx = 256;
        o.ny = 256;
        o.seed = 11;
        o.noise = 2;
        const synth::image_pair pair = synth::make_pair(o, vortex);
        synth::write_png(dir / "A.png", pair.a);
        synth::write_png(dir / "B.png", pair.b);
    }
    // XML configuration with absolute names: boxes 31 / 63, spacing 16 (13 x 13 nodes), 1 px/cm, dt 1.
    std::string config(const std::string& name, const std::string& mask, int corrmod = 0) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the program reads it.
        std::ofstream(dir / name) << "<qel1>\n"
                                     "  <image1>" << dir / "A.png" << "</image1>\n"
                                     "  <image2>" << dir / "B.png" << "</image2>\n"
                                     "  <outputFileName>" << dir / "vortex.nc" << "</outputFileName>\n"
                                     "  <mask>" << mask << "</mask>\n"
                                     "  <imageSize_X>256</imageSize_X><imageSize_Y>256</imageSize_Y>\n"
                                     "  <correlationBoxesSize_X>31</correlationBoxesSize_X>\n"
                                     "  <correlationBoxesSize_Y>31</correlationBoxesSize_Y>\n"
                                     "  <searchBoxesSize_X>63</searchBoxesSize_X>\n"
                                     "  <searchBoxesSize_Y>63</searchBoxesSize_Y>\n"
                                     "  <ro>1.0</ro>\n"
                                     "  <gridSpacing_X>16</gridSpacing_X><gridSpacing_Y>16</gridSpacing_Y>\n"
                                     "  <dt>1</dt><pixcmx>1</pixcmx><pixcmy>1</pixcmy>\n"
                                     "  <grid>n</grid><convectFlow>0</convectFlow>"
                                     "<corrMod>" << corrmod << "</corrMod>\n"
                                     "  <hart>y</hart>\n"
                                     "</qel1>\n";
        return dir / name;
    }
    scratch_dir dir{"piv_hart"};
};

}  // namespace

// The program runs the correction, prints its status counts, and the file's status codes and
// vectors agree with them and with the vortex: on the direct planes and, with corrMod 1, on the
// rearranged FFT planes.
TEST_F(HartRun, VortexPairPrintsTheStatusCounts) {
  for (const int corrmod : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "corrMod " << corrmod);
    const std::string xml = config("vortex.xml", "n", corrmod);
    const e2e::result r = e2e::run_in(dir.path(), e2e::program("sources/correlation/qel1") + " -f " + xml);
    ASSERT_EQ(r.status, 0) << r.out;
    // Gives the first printed line the leading newline that the searches below and count_after ask
    // for.
    const std::string out = "\n" + r.out;
    const std::size_t hart = out.find("\n HART\n BEGIN PEAK hart\n");
    const std::size_t end = out.find("\n END  PEAK\n HART USED FOR :");
    const std::size_t stats = out.find("\n rd_corr\n");
    ASSERT_NE(hart, std::string::npos) << r.out;
    ASSERT_NE(end, std::string::npos) << r.out;
    EXPECT_LT(hart, end);
    EXPECT_LT(end, stats);
    EXPECT_EQ(out.find("CORR NULLE"), std::string::npos);

    const int preferred = count_after(out, " HART USED FOR :", " VECTORS");
    const int too_small = count_after(out, " IS TOO SMALL FOR :", " VECTORS");
    EXPECT_EQ(count_after(out, "  OVER :", " VECTORS"), 169);

    const fs::path file = dir.path() / "vortex.nc";
    const auto x = variable(file, "vec_X"), y = variable(file, "vec_Y"), u = variable(file, "vec_U"),
               v = variable(file, "vec_V"), f = variable(file, "vec_F");
    ASSERT_EQ(f.size(), 169u);
    int valid = 0, two = 0, minus_two = 0, nine = 0, nine_one = 0;
    double sum_sq = 0;
    for (std::size_t i = 0; i < f.size(); ++i) {
        // With 1 px per cm and dt 1 the file's positions and velocities are in pixels, so they go
        // straight into vortex. The codes are compared as floats, hence 9.1f: the double 9.1 would
        // not match.
        if (f[i] == 1.0f) {
            ++valid;
            double eu = 0, ev = 0;
            vortex(x[i], y[i], eu, ev);
            sum_sq += (u[i] - eu) * (u[i] - eu) + (v[i] - ev) * (v[i] - ev);
        } else if (f[i] == 2.0f) {
            ++two;
            double eu = 0, ev = 0;
            vortex(x[i], y[i], eu, ev);
            // The product peak, kept where the two peaks round to different pixels.
            EXPECT_LT(std::hypot(u[i] - eu, v[i] - ev), 0.6) << i;
        } else if (f[i] == -2.0f) {
            ++minus_two;
        } else if (f[i] == 9.0f) {
            ++nine;
        } else if (f[i] == 9.1f) {
            ++nine_one;
        } else {
            ADD_FAILURE() << "status " << f[i] << " at vector " << i;
        }
    }
    EXPECT_EQ(preferred, two);
    EXPECT_EQ(too_small, minus_two);
    // These lines are expected only for a count above zero; for zero, count_after must find none
    // and return -1.
    EXPECT_EQ(count_after(out, " nbHartPrefered ="), two > 0 ? two : -1);
    EXPECT_EQ(count_after(out, " nbIsTooSmall ="), minus_two > 0 ? minus_two : -1);
    EXPECT_EQ(count_after(out, " nbInstableHart ="), nine > 0 ? nine : -1);
    EXPECT_EQ(count_after(out, " nbInstableHartBis ="), nine_one > 0 ? nine_one : -1);
    EXPECT_GT(valid, 140) << r.out;
    EXPECT_GT(two, 0);  // a vortex gives some displacements close to half a pixel
    // Both components count towards the error of a valid vector. Without valid vectors this is 0 /
    // 0, a NaN, and the comparison below fails.
    const double rms = std::sqrt(sum_sq / valid);
    EXPECT_LT(rms, 0.3) << valid << " valid vectors";
  }
}

// On the whole regular grid the product planes are formed from the grid neighbours; once the mask
// drops a node the node list is no grid and the correction keeps the planes as they are.
TEST_F(HartRun, ProductsOnlyOnTheWholeGrid) {
    // Runs in this process and not as a program, because the planes before and after the
    // correction are read from the state.
    auto s = std::make_unique<qel1_state>();
    const run_result whole = run([&] { qel1_run(*s, {"-f", config("vortex.xml", "n")}); });
    ASSERT_FALSE(whole.stopped) << whole.out;
    const plane_table& h = s->hart.corr_tab_hart;
    const plane_table& c = s->corr.corr_tab;
    ASSERT_EQ(h.nodes(), 169);
    const int mg = 13;
    // Expected value at plane point (k, j): the node's own plane times those of its neighbours,
    // then the fifth root for four neighbours or the fourth root for three. The product is formed
    // in long double and in the order listed, as the comparison is exact.
    const auto product = [&](int n, std::initializer_list<int> others, int k, int j) {
        long double p = c(n, k, j);
        for (int o : others) p *= c(o, k, j);
        return root(p, others.size() == 4 ? 0.2f : 0.25f);
    };
    // Node numbers rise by 1 along x and by mg along y: inner = 71 is column 6 of row 6, left = 40
    // is column 1 of row 4 and top = 160 is column 4 of the last row. These edge nodes have three
    // neighbours; 169 is a corner with two and keeps its plane.
    const int inner = 6 + 5 * mg, left = 1 + 3 * mg, top = 4 + 12 * mg;
    // Planes are 63 - 31 + 1 = 33 wide; steps of 4 visit 1, 5 and so on to 33, so both edges and
    // the centre 17 are covered.
    for (int j = 1; j <= 33; j += 4)
        for (int k = 1; k <= 33; k += 4) {
            EXPECT_EQ(h(inner, k, j), product(inner, {inner - 1, inner + 1, inner - mg, inner + mg}, k, j));
            EXPECT_EQ(h(left, k, j), product(left, {left + mg, left - mg, left + 1}, k, j));
            EXPECT_EQ(h(top, k, j), product(top, {top - 1, top + 1, top - mg}, k, j));
            EXPECT_EQ(h(169, k, j), c(169, k, j));
        }
    // Shows at the plane centre that the product differs from the plain plane, so unchanged planes
    // cannot pass.
    EXPECT_NE(h(inner, 17, 17), c(inner, 17, 17));

    // A grey 100 under node 2 (48, 32) drops it.
    synth::grey_image mask;
    mask.nx = mask.ny = 256;
    mask.samples.assign(256 * 256, 255);
    mask.at(48, 32) = 100;
    synth::write_png(dir / "mask.png", mask);
    auto t = std::make_unique<qel1_state>();
    const run_result dropped = run([&] { qel1_run(*t, {"-f", config("masked.xml", dir / "mask.png")}); });
    ASSERT_FALSE(dropped.stopped) << dropped.out;
    // One node dropped, 168 kept, 169 in all.
    EXPECT_TRUE(has_line(dropped.out, " noeud in et out  1 168 169")) << dropped.out;
    EXPECT_TRUE(has_line(dropped.out, "  OVER : 168 VECTORS"));
    const plane_table& h2 = t->hart.corr_tab_hart;
    ASSERT_EQ(h2.nodes(), 168);
    // ASSERT stops at the first difference; 168 * 33 * 33 points could otherwise print about
    // 183000 failures.
    for (int n = 1; n <= 168; ++n)
        for (int j = 1; j <= 33; ++j)
            for (int k = 1; k <= 33; ++k) ASSERT_EQ(h2(n, k, j), t->corr.corr_tab(n, k, j)) << n;
}
