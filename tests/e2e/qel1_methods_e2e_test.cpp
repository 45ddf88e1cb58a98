// qel1 with the FFT correlation, both methods, and the intensity band, on synthetic pairs with a
// known uniform shift.
#include <netcdf.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "kit/cdf.hpp"
#include "kit/programs.hpp"
#include "synthpair.hpp"

namespace {

namespace fs = std::filesystem;

constexpr double pixcm = 100.0, dt = 0.001;

using cdf_fixture::variable;
using e2e::read_file;

// Names of the file's dimensions and variables, in order.
std::vector<std::string> layout(const fs::path& file) {
    std::vector<std::string> names;
    int id = -1, ndims = 0, nvars = 0;
    if (nc_open(file.c_str(), NC_NOWRITE, &id) != NC_NOERR) return names;
    nc_inq(id, &ndims, &nvars, nullptr, nullptr);
    char name[NC_MAX_NAME + 1];
    for (int i = 0; i < ndims; ++i)
        if (nc_inq_dimname(id, i, name) == NC_NOERR) names.push_back(std::string("dim ") + name);
    for (int i = 0; i < nvars; ++i)
        if (nc_inq_varname(id, i, name) == NC_NOERR) names.push_back(name);
    nc_close(id);
    return names;
}

struct field {
    std::vector<float> u, v, c, f;
};

field read_field(const fs::path& file) {
    return {variable(file, "vec_U"), variable(file, "vec_V"), variable(file, "vec_C"), variable(file, "vec_F")};
}

// RMS error of the measured displacement (pixels) against the known shift; every vector valid.
double rms_error(const field& r, double dx, double dy) {
    double sum = 0;
    for (std::size_t i = 0; i < r.u.size(); ++i) {
        EXPECT_EQ(r.f[i], 1.0f) << i;
        const double ex = r.u[i] * pixcm * dt - dx, ey = r.v[i] * pixcm * dt - dy;
        sum += ex * ex + ey * ey;
    }
    return r.u.empty() ? 1e9 : std::sqrt(sum / static_cast<double>(r.u.size()));
}

// The example's configuration file with some of its lines replaced.
void write_config(const fs::path& from, const fs::path& to,
                  const std::vector<std::pair<std::string, std::string>>& edits) {
    std::string text = read_file(from);
    for (const auto& [old_text, new_text] : edits) {
        const std::size_t at = text.find(old_text);
        ASSERT_NE(at, std::string::npos) << old_text;
        text.replace(at, old_text.size(), new_text);
    }
    std::ofstream(to) << text;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class Qel1Methods : public ::testing::Test {
protected:
    void SetUp() override { dir = e2e::example_dir("qel1_methods"); }
    void TearDown() override { fs::remove_all(dir); }

    // A 320 x 256 pair moved by (dx, dy), as name_a.png and name_b.png.
    void make_pair(const std::string& name, double dx, double dy, uint64_t seed) {
        synth::pair_options o;
        o.nx = 320;
        o.ny = 256;
        o.seed = seed;
        o.noise = 3;
        const synth::image_pair p = synth::make_pair(o, dx, dy);
        synth::write_png((dir / (name + "_a.png")).string(), p.a);
        synth::write_png((dir / (name + "_b.png")).string(), p.b);
    }
    // qel1 on the pair `name` with the XML configuration and corrMod m; the result is name_m<m>.nc.
    e2e::result run_xml(const std::string& name, int m) {
        const std::string base = name + "_m" + std::to_string(m);
        write_config(dir / "pair.xml", dir / (base + ".xml"),
                     {{"pair_a.png", name + "_a.png"},
                      {"pair_b.png", name + "_b.png"},
                      {"pair_xml.nc", base + ".nc"},
                      {"<corrMod>0<", "<corrMod>" + std::to_string(m) + "<"}});
        return e2e::run_in(dir, e2e::program("sources/correlation/qel1") + " -f " + base + ".xml");
    }
    // qel1 on the example pair with the ".cmx" configuration and the band [l1, l2]; the result is
    // band_<l1>_ab.nc.
    e2e::result run_band(int l1, int l2) {
        const std::string base = "band_" + std::to_string(l1);
        write_config(
            dir / "pair.cmx", dir / (base + "_x.cmx"),
            {{"band       n", "band       y"},
             {"band levels         0 255", "band levels         " + std::to_string(l1) + " " + std::to_string(l2)},
             {"letters    x y", "letters    a b"}});
        return e2e::run_in(dir, e2e::program("sources/correlation/qel1") + " -f " + base + "_x.cmx");
    }
    fs::path dir;
};

}  // namespace

// corrMod 1 recovers a uniform sub-pixel shift about as well as the direct method.
TEST_F(Qel1Methods, FftRecoversTheUniformShift) {
    const struct {
        const char* name;
        double dx, dy;
        uint64_t seed;
    } pairs[] = {{"p1", 1.35, -0.7, 11}, {"p2", -2.6, 1.45, 12}};
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.name);
        make_pair(p.name, p.dx, p.dy, p.seed);
        double rms[2];
        for (const int m : {0, 1}) {
            const e2e::result r = run_xml(p.name, m);
            ASSERT_EQ(r.status, 0) << r.out;
            EXPECT_NE(r.out.find("\n RETURN :  0\n"), std::string::npos);
            const field f = read_field(dir / (std::string(p.name) + "_m" + std::to_string(m) + ".nc"));
            EXPECT_EQ(f.u.size(), 221u);
            rms[m] = rms_error(f, p.dx, p.dy);
        }
        std::cout << "  shift (" << p.dx << ", " << p.dy << "): RMS error direct " << rms[0] << " px, FFT " << rms[1]
                  << " px\n";
        RecordProperty(std::string(p.name) + "_rms_direct", std::to_string(rms[0]));
        RecordProperty(std::string(p.name) + "_rms_fft", std::to_string(rms[1]));
        EXPECT_LT(rms[0], 0.12);
        EXPECT_LT(rms[1], 0.12);
        EXPECT_LT(rms[1], rms[0] + 0.03);
    }
}

// corrMod 2 prints the two comparison lines per node and writes the direct result; another value
// (7) runs both methods without the lines and also writes the direct result.
TEST_F(Qel1Methods, BothMethodsWriteTheDirectResult) {
    make_pair("p", 2.3, -1.6, 5);
    ASSERT_EQ(run_xml("p", 0).status, 0);
    const field direct = read_field(dir / "p_m0.nc");
    for (const int m : {2, 7}) {
        SCOPED_TRACE(m);
        const e2e::result r = run_xml("p", m);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(count(r.out, "\n Xcorr "), m == 2 ? 221u : 0u);
        EXPECT_EQ(count(r.out, "\n FFT "), m == 2 ? 221u : 0u);
        // The shift (2.3, -1.6) in whole pixels: direct placement (17 + 2, 17 - 2), FFT index (3, 64 - 1).
        EXPECT_EQ(count(r.out, "\n Xcorr  19 15\n FFT  3 63\n"), m == 2 ? 221u : 0u);
        const field both = read_field(dir / ("p_m" + std::to_string(m) + ".nc"));
        EXPECT_EQ(both.u, direct.u);
        EXPECT_EQ(both.v, direct.v);
        EXPECT_EQ(both.c, direct.c);
        EXPECT_EQ(both.f, direct.f);
    }
}

// The band mode writes the file of the direct method's layout with the band fit's vectors: a band
// of every grey level gives the direct result within float precision; a narrower band still
// measures the shift.
TEST_F(Qel1Methods, BandRunWritesItsVectors) {
    const std::vector<std::string> expected = {"dim nb_vectors", "vec_X", "vec_Y", "vec_U", "vec_V", "vec_C", "vec_F"};
    ASSERT_EQ(e2e::run_in(dir, e2e::program("sources/correlation/qel1") + " -f pair.cmx").status, 0);
    const field direct = read_field(dir / "pair.nc");

    const e2e::result full = run_band(0, 255);
    ASSERT_EQ(full.status, 0) << full.out;
    EXPECT_NE(full.out.find("\n SEUILLAGE ACTIF ENTRE  0 ET  255\n"), std::string::npos) << full.out;
    EXPECT_NE(full.out.find("\n test seuil T\n"), std::string::npos);
    EXPECT_EQ(layout(dir / "band_0_ab.nc"), expected);
    const field band = read_field(dir / "band_0_ab.nc");
    ASSERT_EQ(band.u.size(), direct.u.size());
    // The peak fit's finest search step is 1/512 pixel: float noise in a plane moves its peak by a step.
    const double step = 1.0 / 512 + 1e-4;
    for (std::size_t i = 0; i < band.u.size(); ++i) {
        EXPECT_NEAR(band.u[i] * pixcm * dt, direct.u[i] * pixcm * dt, step) << i;
        EXPECT_NEAR(band.v[i] * pixcm * dt, direct.v[i] * pixcm * dt, step) << i;
        EXPECT_NEAR(band.c[i], direct.c[i], 1e-4) << i;
        EXPECT_EQ(band.f[i], direct.f[i]) << i;
    }

    const e2e::result narrow = run_band(20, 255);
    ASSERT_EQ(narrow.status, 0) << narrow.out;
    EXPECT_EQ(layout(dir / "band_20_ab.nc"), expected);
    EXPECT_LT(rms_error(read_field(dir / "band_20_ab.nc"), 2.3, -1.6), 0.25);
}

// The direct method alone fits each plane as it is computed; with both methods (corrMod 3) the
// planes are kept and fitted after. Both give the same vectors and the same fit lines, after the
// correlation's lines. A shift beyond the search range makes fits unstable.
TEST_F(Qel1Methods, FitsAsComputedMatchFitsOfKeptPlanes) {
    make_pair("far", 14.0, -13.0, 13);
    std::vector<std::string> fit_lines[2];
    field f[2];
    for (const int m : {0, 3}) {
        const int i = m == 0 ? 0 : 1;
        const std::string base = "far" + std::to_string(m);
        write_config(dir / "pair.xml", dir / (base + ".xml"),
                     {{"pair_a.png", "far_a.png"},
                      {"pair_b.png", "far_b.png"},
                      {"pair_xml.nc", base + ".nc"},
                      {"<corrMod>0<", "<corrMod>" + std::to_string(m) + "<"},
                      {"<correlationBoxesSize_X>31<", "<correlationBoxesSize_X>15<"},
                      {"<correlationBoxesSize_Y>31<", "<correlationBoxesSize_Y>15<"},
                      {"<searchBoxesSize_X>63<", "<searchBoxesSize_X>31<"},
                      {"<searchBoxesSize_Y>63<", "<searchBoxesSize_Y>31<"},
                      {"<gridSpacing_X>16<", "<gridSpacing_X>8<"},
                      {"<gridSpacing_Y>16<", "<gridSpacing_Y>8<"}});
        const e2e::result r = e2e::run_in(dir, e2e::program("sources/correlation/qel1") + " -f " + base + ".xml");
        ASSERT_EQ(r.status, 0) << r.out;
        const std::size_t end = r.out.find(" Time of operation 1 was ");
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(r.out.find(" instable found at"), r.out.find(" instable found at", end))
            << "fit line before the end of the correlation";
        std::istringstream lines(r.out.substr(end));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(" instable found at", 0) == 0) fit_lines[i].push_back(line);
        f[i] = read_field(dir / (base + ".nc"));
    }
    EXPECT_GT(fit_lines[0].size(), 0u);
    EXPECT_EQ(fit_lines[0], fit_lines[1]);
    EXPECT_EQ(f[0].u, f[1].u);
    EXPECT_EQ(f[0].v, f[1].v);
    EXPECT_EQ(f[0].c, f[1].c);
    EXPECT_EQ(f[0].f, f[1].f);
}
