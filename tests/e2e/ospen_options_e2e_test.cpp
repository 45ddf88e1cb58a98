// The built ospen and keldmark on bad command lines and on fields they cannot smooth: each stops with
// status 1 before it touches a file, and the file stays as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/cdf.hpp"
#include "kit/programs.hpp"
#include "kit/scratch.hpp"

namespace {

namespace fs = std::filesystem;

const std::string keldmark = e2e::program("sources/keldmark/keldmark");
const std::string ospen = e2e::program("sources/smoothing/ospen");

// The lines of "-ro 0.5": the conversion's two, then the driver's.
const std::string ro_lines = "  5 0.5 1\n  0.5:::\n smooth coefficient set to : 0.5\n";
const std::string usage_tail = " " + std::string(39, '*') + "\nSTOP Enter valids parameters please\n";

// A field of n by n vectors on a jittered lattice, velocity (1 + x, 2 - y); marks from mark(i), 0 when
// not given; vectors big_at and big_at + 1, when given, have V = big_v and -big_v.
struct field {
    int n = 10;
    float (*mark)(int) = nullptr;
    int big_at = -1;
    float big_v = 0;
    float dt = 0.01f;
};

void write_field(const std::string& path, const field& f) {
    const int count = f.n * f.n;
    std::vector<float> x, y, u, v, c(static_cast<std::size_t>(count), 0.9f), s(static_cast<std::size_t>(count), 1.0f),
        k;
    for (int i = 0; i < count; ++i) {
        const double px = (i % f.n) + 0.2 * std::sin(1.3 * i), py = (i / f.n) + 0.2 * std::cos(2.1 * i);
        x.push_back(static_cast<float>(px));
        y.push_back(static_cast<float>(py));
        u.push_back(static_cast<float>(1.0 + px));
        v.push_back(i == f.big_at ? f.big_v : i == f.big_at + 1 ? -f.big_v : static_cast<float>(2.0 - py));
        k.push_back(f.mark ? f.mark(i) : 0.0f);
    }
    cdf_fixture::builder b(path);
    b.dim("nb_vectors", static_cast<std::size_t>(count));
    const std::pair<const char*, const std::vector<float>*> vars[] = {
        {"vec_X", &x}, {"vec_Y", &y}, {"vec_U", &u}, {"vec_V", &v}, {"vec_C", &c}, {"vec_F", &s}, {"vec_Keldmark", &k}};
    for (const auto& [name, values] : vars) b.floats(name, "nb_vectors", *values);
    cdf_fixture::field_atts(b, {.pixcmx = 10.0f, .pixcmy = 10.0f, .dt = f.dt});
    b.att("fix", 1);
    b.finish();
}

std::vector<std::string> with(std::vector<std::string> args, const std::string& file) {
    args.insert(args.begin(), {"-f", file});
    return args;
}

}  // namespace

// A name that does not fit its field, as given or completed with ".nc", is refused before anything is
// opened: the neighbour that the cut name would be is left alone.
TEST(OspenNames, LongNamesNeverReachAnotherFile) {
    const scratch_dir d("ospen_names");
    fs::create_directories(d.path() / "D");
    const std::string stem120 = "D/" + std::string(120 - 5, 's');  // "D/<stem>.nc" of exactly 120 characters
    const std::string stem118 = std::string(118, 't');              // "<stem>.nc" would be 121 characters
    write_field(d / (stem120 + ".nc"), {});
    write_field(d / (stem118 + ".n"), {});
    const std::string bytes120 = e2e::read_file(d / (stem120 + ".nc"));
    const std::string bytes118 = e2e::read_file(d / (stem118 + ".n"));

    const struct {
        std::string name, shown;
    } cases[] = {
        {stem120 + ".nczzzzz", stem120 + ".nczzzzz"},
        {stem118, stem118 + ".nc"},
        {std::string(119, 'u'), std::string(119, 'u') + ".nc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size());
        const e2e::result r = e2e::run(ospen, {"-f", c.name, "-ro", "0.5", "-m", "10", "-n", "10"}, d.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, ro_lines + " file name longer than 120 characters: " + c.shown +
                             "\nSTOP Stopped\n");
        EXPECT_TRUE(e2e::read_file(d / (stem120 + ".nc")) == bytes120);
        EXPECT_TRUE(e2e::read_file(d / (stem118 + ".n")) == bytes118);
        EXPECT_EQ(d.entries(), (std::vector<std::string>{"D", stem118 + ".n"}));
    }

    // 120 characters with ".nc", and 117 completed to 120, are taken whole.
    const e2e::result whole = e2e::run(ospen, {"-f", stem120 + ".nc", "-ro", "0.5", "-m", "10", "-n", "10"}, d.path());
    EXPECT_EQ(whole.status, 0) << whole.out;
    EXPECT_FALSE(e2e::read_file(d / (stem120 + ".nc")) == bytes120);
    const std::string stem117 = std::string(117, 'v');
    write_field(d / (stem117 + ".nc"), {});
    const e2e::result completed = e2e::run(ospen, {"-f", stem117, "-ro", "0", "-m", "10", "-n", "10"}, d.path());
    EXPECT_EQ(completed.status, 0) << completed.out;
    EXPECT_TRUE(e2e::read_file(d / (stem118 + ".n")) == bytes118);
}

// Option values that are not plain numbers as written, and incomplete command lines: status 1, nothing
// opened. Only the bare program and "-V" end normally.
TEST(OspenOptions, BadValuesStopBeforeAnyFileIsOpened) {
    const scratch_dir d("ospen_values");
    write_field(d / "run.nc", {});
    const std::string bytes = e2e::read_file(d / "run.nc");
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-ro", "5e-3"}, " value of -ro is not a plain decimal number: 5e-3\n"},
        {{"-ro", "1,5"}, " value of -ro is not a plain decimal number: 1,5\n"},
        {{"-ro", "abc"}, " value of -ro is not a plain decimal number: abc\n"},
        {{"-ro", ""}, " value of -ro is not a plain decimal number: \n"},
        {{"-ro", "."}, " value of -ro is not a plain decimal number: .\n"},
        {{"-ro", "1.2.3"}, " value of -ro is not a plain decimal number: 1.2.3\n"},
        {{"-ro", "--1"}, " value of -ro is not a plain decimal number: --1\n"},
        {{"-ro", "-m", "20"}, " value of -ro is not a plain decimal number: -m\n"},
        {{"-ro", "0.5", "-kc", "1/4"}, ro_lines + " value of -kc is not a plain decimal number: 1/4\n"},
        {{"-ro", "0.12345678901"}, " value of -ro is out of range: 0.12345678901\n"},
        {{"-ro", "0.5", "-nopt", "abc"}, ro_lines + " value of -nopt is not a plain decimal number: abc\n"},
        {{"-ro", "0.5", "-n", "1e2"}, ro_lines + " value of -n is not a plain decimal number: 1e2\n"},
        {{"-ro", "0.5", "-nopt", "99999999999"}, ro_lines + " value of -nopt is out of range: 99999999999\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const e2e::result r = e2e::run(ospen, with(c.args, "run.nc"), d.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out + "STOP Enter valids parameters please\n");
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(e2e::read_file(d / "run.nc") == bytes);
        EXPECT_EQ(d.entries(), std::vector<std::string>{"run.nc"});
    }

    // Incomplete: the usage text, status 1.
    const std::vector<std::vector<std::string>> incomplete = {
        {"-f", "run.nc"}, {"-f", "run.nc", "-ro", "0.5", "-nopt", "0"}, {"-f", "run.nc", "-ro", "0.5", "-nopt", "-3"},
        {"-ro", "0.5"},   {"-f", "run.nc", "-ro"},                       {"-f", "run.nc", "-ro", "0.5", "-m"}};
    for (const auto& args : incomplete) {
        SCOPED_TRACE(args.back());
        const e2e::result r = e2e::run(ospen, args, d.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.out.ends_with(usage_tail)) << r.out;
        EXPECT_EQ(r.out.find("Reading netcdf file"), std::string::npos);
        EXPECT_TRUE(e2e::read_file(d / "run.nc") == bytes);
    }
    const e2e::result bare = e2e::run(ospen, {}, d.path());
    EXPECT_EQ(bare.status, 0);
    EXPECT_TRUE(bare.out.ends_with(usage_tail)) << bare.out;
    const e2e::result version = e2e::run(ospen, {"-f", "run.nc", "-m", "20", "-V", "-ro", "x"}, d.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, " OsPEN VERSION:  20070112\n");
}

// A point before or after the digits is read as a careful user means it: ".5" and "-.5" as 0.5 and -0.5
// with their leading 0, "5." as 5, "+2" as 2; the results are those of the values written in full.
TEST(OspenOptions, PointsAndSignsAreReadAsWritten) {
    const scratch_dir d("ospen_points");
    const struct {
        std::vector<std::string> given, full;
        double ro;
        float kc;
    } cases[] = {
        {{"-ro", ".5", "-kc", "-.25"}, {"-ro", "0.5", "-kc", "-0.25"}, 0.5, -0.25f},
        {{"-ro", "5.", "-m", "+12", "-n", " 11 "}, {"-ro", "5", "-m", "12", "-n", "11"}, 5.0, 0.0f},
        {{"-ro", "0.5", "-nopt", "+2147483647"}, {"-ro", "0.5", "-nopt", "2147483647"}, 0.5, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given[1]);
        write_field(d / "a.nc", {});
        write_field(d / "b.nc", {});
        std::vector<std::string> given = with(c.given, "a.nc"), full = with(c.full, "b.nc");
        for (auto* args : {&given, &full})
            if (args->size() < 8) args->insert(args->end(), {"-m", "10", "-n", "10"});
        const e2e::result a = e2e::run(ospen, given, d.path());
        const e2e::result b = e2e::run(ospen, full, d.path());
        ASSERT_EQ(a.status, 0) << a.out;
        ASSERT_EQ(b.status, 0) << b.out;
        EXPECT_TRUE(e2e::read_file(d / "a.nc") == e2e::read_file(d / "b.nc"));
        const cdf_fixture::reader f(d / "a.nc");
        EXPECT_EQ(f.att_double("ro_patch"), c.ro);
        EXPECT_EQ(f.att_float("kc_patch"), c.kc);
    }
}

// A grid the passes refuse stops the run right after the command line: the file is not even opened.
TEST(OspenOptions, GridLimitsAreCheckedBeforeTheFileIsRead) {
    const scratch_dir d("ospen_limits");
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-ro", "0.5", "-m", "500"}, " m,n,gmaxx,gmaxy 500 300 200 200\nSTOP  ERROR --- X grid too large ---\n"},
        {{"-ro", "0.5", "-m", "20"}, " m,n,gmaxx,gmaxy 20 300 200 200\nSTOP  ERROR --- Y grid too large ---\n"},
        {{"-ro", "0.5", "-m", "1", "-n", "20"},
         " m,n,gmaxx,gmaxy 1 20 200 200\nSTOP  ERROR --- X grid too small ---\n"},
        {{"-ro", "0.5", "-m", "20", "-n", "-4"},
         " m,n,gmaxx,gmaxy 20 -4 200 200\nSTOP  ERROR --- Y grid too small ---\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        const e2e::result r = e2e::run(ospen, with(c.args, "nothere.nc"), d.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, ro_lines + c.out);
        EXPECT_EQ(d.entries(), std::vector<std::string>{});
    }
}

// Fields that no partition or no fit can serve: one clear stop, status 1, the file unchanged and no
// other file left beside it.
TEST(OspenFields, UnsmoothableFieldsStopAndLeaveTheFile) {
    const scratch_dir d("ospen_fields");
    write_field(d / "marked.nc", {10, [](int) { return 10.0f; }});
    write_field(d / "two.nc", {10, [](int i) { return i < 2 ? 0.0f : 10.0f; }});
    write_field(d / "nine.nc", {3});
    // V of 3e38 and -3e38 one cm apart: the slope between them overflows.
    write_field(d / "huge.nc", {10, nullptr, 44, 3e38f, 0.0f});
    const std::vector<std::string> names = {"huge.nc", "marked.nc", "nine.nc", "two.nc"};
    std::vector<std::string> bytes;
    for (const auto& n : names) bytes.push_back(e2e::read_file(d / n));

    const struct {
        std::vector<std::string> args;
        std::string stop;
        std::size_t passes;
    } cases[] = {
        {{"-f", "marked.nc", "-ro", "0.5", "-m", "10", "-n", "10"},
         " ERROR --- the file has 0 valid vectors, a patch needs at least 10 ---", 1},
        {{"-f", "two.nc", "-ro", "0.5", "-m", "10", "-n", "10", "-nopt", "2147483647"},
         " ERROR --- the file has 2 valid vectors, a patch needs at least 10 ---", 1},
        {{"-f", "nine.nc", "-ro", "0", "-m", "10", "-n", "10"},
         " ERROR --- the file has 9 valid vectors, a patch needs at least 10 ---", 1},
        {{"-f", "huge.nc", "-ro", "0", "-m", "60", "-n", "50"}, " ERROR --- V is not finite on the grid ---", 1},
        // The smoothed grid is finite and appended; the interpolating one is not: nothing replaces the file.
        {{"-f", "huge.nc", "-ro", "5", "-m", "10", "-n", "10"}, " ERROR --- V is not finite on the grid ---", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const e2e::result r = e2e::run(ospen, c.args, d.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.out.ends_with("\nSTOP " + c.stop + "\n")) << r.out;
        EXPECT_EQ(r.err, "");
        // No rerun with another nopt.
        std::size_t passes = 0;
        for (std::size_t p = r.out.find(" m,n,gmaxx,gmaxy"); p != std::string::npos;
             p = r.out.find(" m,n,gmaxx,gmaxy", p + 1))
            ++passes;
        EXPECT_EQ(passes, c.passes);
        EXPECT_EQ(r.out.find("N_PATCH"), std::string::npos);
        EXPECT_EQ(d.entries(), names);
        for (std::size_t k = 0; k < names.size(); ++k)
            EXPECT_TRUE(e2e::read_file(d / names[k]) == bytes[k]) << names[k];
    }
}

// Enough vectors, but in two far clusters: every partition that nopt gives leaves patches empty, so the
// pass is run again 20 times with nopt raised by 5 % and the run stops blaming N_PATCH.
TEST(OspenFields, ClustersRunTwentyTimesThenStop) {
    const scratch_dir d("ospen_clusters");
    write_field(
        d / "split.nc",
        {50, [](int i) { return (i % 50 < 20 && i / 50 < 20) || (i % 50 >= 30 && i / 50 >= 30) ? 0.0f : 1.0f; }});
    const std::string bytes = e2e::read_file(d / "split.nc");
    const e2e::result r =
        e2e::run(ospen, {"-f", "split.nc", "-ro", "0.5", "-m", "10", "-n", "10", "-nopt", "100"}, d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with("\nSTOP Too few points per patch.  Try decreasing N_PATCH\n")) << r.out;
    std::size_t reruns = 0;
    for (std::size_t p = r.out.find("\n Too few points per patch."); p != std::string::npos;
         p = r.out.find("\n Too few points per patch.", p + 1))
        ++reruns;
    EXPECT_EQ(reruns, 20u);
    EXPECT_TRUE(e2e::read_file(d / "split.nc") == bytes);
    EXPECT_EQ(d.entries(), std::vector<std::string>{"split.nc"});
}

// keldmark's values: a plain decimal number for every option (the integer ones rounded, as they always
// were); anything else stops with status 1 before the file is read.
TEST(KeldmarkOptions, BadValuesStopBeforeTheFileIsRead) {
    const scratch_dir d("keldmark_values");
    write_field(d / "run.nc", {});
    const std::string bytes = e2e::read_file(d / "run.nc");
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-fi3", "one"}, " value of -fi3 is not a plain decimal number: one\n"},
        {{"-iter", "2x"}, " value of -iter is not a plain decimal number: 2x\n"},
        {{"-fi1", "99999999999"}, " value of -fi1 is out of range: 99999999999\n"},
        {{"-threshC", "5e-3"}, " value of -threshC is not a plain decimal number: 5e-3\n"},
        {{"-threshV", "1,5"}, " value of -threshV is not a plain decimal number: 1,5\n"},
        {{"-threshV", "0." + std::string(79, '1')},
         " value of -threshV is out of range: 0." + std::string(79, '1') + "\n"},
        {{"-threshC", "0." + std::string(79, '0')}, " value of -threshC is too long: 0." + std::string(79, '0') + "\n"},
        {{"-threshC"}, " missing value for -threshC\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const e2e::result r = e2e::run(keldmark, with(c.args, "run.nc"), d.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out + "Enter valids parameters please\n");
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(e2e::read_file(d / "run.nc") == bytes);
        EXPECT_EQ(d.entries(), std::vector<std::string>{"run.nc"});
    }

    // ".5" and "5." are plain numbers: the thresholds of "0.5" and "5".
    write_field(d / "a.nc", {});
    write_field(d / "b.nc", {});
    const e2e::result a =
        e2e::run(keldmark, {"-f", "a.nc", "-threshC", ".95", "-threshV", "5.", "-fi1", "+1"}, d.path());
    const e2e::result b =
        e2e::run(keldmark, {"-f", "b.nc", "-threshC", "0.95", "-threshV", "5", "-fi1", "1"}, d.path());
    ASSERT_EQ(a.status, 0) << a.out;
    ASSERT_EQ(b.status, 0) << b.out;
    EXPECT_TRUE(e2e::read_file(d / "a.nc") == e2e::read_file(d / "b.nc"));
    EXPECT_NE(a.out.find(" flagmagenta 100\n"), std::string::npos) << a.out;  // C = 0.9 < 0.95
}
