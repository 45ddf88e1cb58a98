/*
 * Checks how a configuration of 30 records becomes run state, and which contents stop the run.
 * Fixture tests write the base records with a few replaced, then have read_cmx fill the mek, cdf
 * and grid parts of one qel1_state while its console output is captured. Where the output matters
 * after a stop, a test uses run() or its own capture instead of read(), whose result is lost when
 * an exception passes through. Values stay in a state between reads, so most later cases start
 * with a new one. The last test fills states by hand and needs no file.
 */
#include "read_cmx.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "check_run_parameters.hpp"
#include "console.hpp"
#include "output_name.hpp"
#include "stage_run.hpp"
#include "stop.hpp"

using namespace qel1;

namespace {

namespace fs = std::filesystem;

// A valid configuration; tests replace single records (numbered from 1).
const std::vector<std::string> base_records = {
    "# test configuration",
    "image_a  = a001.png",
    "image_b = b001.png",
    "mask",
    "mask n",
    "maskfile mask.png",
    "image size          320 256",
    "correlation box     31 31",
    "search box          63 63",
    "peak fit smoothing  1",
    "grid spacing        16 16",
    "time",
    "time step and start 0.001 0",
    "pixcm   100 100",
    "displacement",
    "global shift        0 0",
    "grid n",
    "gridfile none",
    "options",
    "options",
    "options",
    "hart                0",
    "decimal shift       0",
    "deformation         0",
    "correlation minimum 0",
    "intensity minimum   0",
    "band       n",
    "band levels         0 255",
    "letters    x y",
    "previous result x y",
};

class ReadCmx : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the directory, so tests running side by side do not overwrite
        // each other's exp_12.cmx.
        dir_ = fs::path(::testing::TempDir()) /
               ("read_cmx_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(dir_);
        s_ = std::make_unique<qel1_state>();
    }
    void TearDown() override {
        // With an error_code, remove_all reports a failure instead of throwing out of the
        // teardown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Writes the base records with the given ones replaced, and the first `count` records only.
    std::string write(const std::map<int, std::string>& changes = {}, std::size_t count = 30) {
        // The name is the same on every call, so a second write in one test replaces the first
        // file.
        const std::string name = (dir_ / "exp_12.cmx").string();
        std::ofstream out(name);
        for (std::size_t k = 0; k < count; ++k) {
            // Keys count from 1 and the vector from 0: key 7 replaces base_records[6], the image
            // size. A key beyond count has no effect.
            const auto it = changes.find(static_cast<int>(k + 1));
            out << (it != changes.end() ? it->second : base_records[k]) << '\n';
        }
        return name;
    }

    // Reads the named file; returns the console output.
    std::string read(const std::string& name) {
        s_->mek.configfilename = name;
        // The capture has to be in place before read_cmx prints, and its text is taken before it
        // goes out of scope.
        console::capture cap;
        read_cmx(*s_);
        return cap.text();
    }

    // The slash at the end lets tests append a file name directly, giving the same text as the
    // prefix the reader puts before names.
    std::string dir() const { return dir_.string() + "/"; }

    fs::path dir_;
    // Held by pointer so that a test can swap in a fresh state between two files.
    std::unique_ptr<qel1_state> s_;
};

TEST_F(ReadCmx, ExampleConfigurationParsesAsIntended) {
    const std::string name = std::string(PIV_SOURCE_DIR) + "/examples/pair.cmx";
    const std::string out = read(name);
    const modmek& m = s_->mek;
    const modnetcdf& c = s_->cdf;
    const std::string examples = std::string(PIV_SOURCE_DIR) + "/examples/";
    EXPECT_EQ(m.namea.trim(), examples + "pair_a.png");
    EXPECT_EQ(m.nameb.trim(), examples + "pair_b.png");
    EXPECT_EQ(m.yorn, "n");
    EXPECT_EQ(m.nx, 320);
    EXPECT_EQ(m.ny, 256);
    EXPECT_EQ(m.ibsx, 31);
    EXPECT_EQ(m.ibsy, 31);
    EXPECT_EQ(m.isrx, 63);
    EXPECT_EQ(m.isry, 63);
    EXPECT_EQ(m.dxshift, 16);
    EXPECT_EQ(m.dyshift, 16);
    EXPECT_EQ(m.xoffset, 0);
    EXPECT_EQ(m.yoffset, 0);
    EXPECT_EQ(m.roi, 1.0f);
    EXPECT_EQ(m.intensity_min, 0);
    EXPECT_EQ(m.test_seuil, 0);
    EXPECT_EQ(m.ratio, 1);
    EXPECT_EQ(s_->grid.new_default, 1);
    EXPECT_EQ(c.dt, 0.001f);
    EXPECT_EQ(c.t0, 0.0f);
    // dt2 takes the same value as dt here, as t02 does from t0 in the number record test.
    EXPECT_EQ(c.dt2, 0.001f);
    EXPECT_EQ(c.pixcmx, 100.0f);
    EXPECT_EQ(c.pixcmy, 100.0f);
    EXPECT_EQ(c.hart, 0);
    EXPECT_EQ(c.img1, "x");
    EXPECT_EQ(c.img2, "y");
    // The grid of the configured size is announced, not built: the images have not fixed the size yet.
    EXPECT_EQ(s_->grid.mg, 0);
    EXPECT_FALSE(s_->grid.grille.allocated());
    // The announced line repeats the two box sizes, the two search sizes and, after the T, the
    // grid spacing.
    EXPECT_NE(out.find(" creating default grid...\n  31 31 63 63 T 16 16\n default grid generated \n"),
              std::string::npos)
        << out;

    // Only the time step has a fraction, so only it prints char2real's two lines.
    const std::string expected_start = " Image 1: " + examples + "pair_a.png\n  " +
                                       std::to_string(examples.size() + 11) +
                                       "\n  1 0.1 3\n  0.001:::\n creating default grid...\n";
    // The number after the image name is the position of the first blank behind it, counted from
    // 1: pair_a.png has 10 characters, so the blank is at the directory's length plus 11.
    // Comparing from position 0 also shows that nothing is printed earlier.
    EXPECT_EQ(out.substr(0, expected_start.size()), expected_start);

    // The parsed example must also pass the later parameter check, so the shipped file is one that
    // can be run.
    EXPECT_NO_THROW(check_run_parameters(*s_));
    s_->mek.cmx = 1;
    EXPECT_EQ(output_base_name(*s_), examples + "pair.nc");
}

TEST_F(ReadCmx, NamesTakeTheConfigurationDirectoryUnlessTheyHoldASlash) {
    read(write({{2, "image_a  = img/a001.png"}, {6, "maskfile m.png"}}));
    EXPECT_EQ(s_->mek.namea, "img/a001.png");
    EXPECT_EQ(s_->mek.nameb.trim(), dir() + "b001.png");
    // The mask name gets its directory although record 5 still says "mask n": the prefix does not
    // depend on the mask being used.
    EXPECT_EQ(s_->mek.maskname.trim(), dir() + "m.png");

    // A relative configuration name without a directory leaves the names as they stand.
    write();
    const fs::path cwd = fs::current_path();
    // The name passed to read has no directory, so the file is found only from inside dir_. The
    // old working directory is put back before the checks.
    fs::current_path(dir_);
    read("exp_12.cmx");
    fs::current_path(cwd);
    EXPECT_EQ(s_->mek.namea, "a001.png");
    EXPECT_EQ(s_->mek.nameb, "b001.png");
}

TEST_F(ReadCmx, ValuesOfTheNumberRecords) {
    const std::string out = read(write({{8, "correlation box     32 32"},
                                        {9, "search box          64 64"},
                                        {10, "peak fit smoothing  0.5"},
                                        {13, "time step and start 0.25 -1.5"},
                                        {14, "pix555  12.5 -7"},
                                        {16, "global shift        2.7 -3.5"},
                                        {22, "hart                1"},
                                        {23, "decimal shift       7"},
                                        {24, "deformation         0"},
                                        {25, "correlation minimum 40"},
                                        {29, "letters    b c"}}));
    const modmek& m = s_->mek;
    const modnetcdf& c = s_->cdf;
    // Even sizes go down to the next odd number, 32 to 31 and 64 to 63, for the correlation and
    // search boxes alike.
    EXPECT_EQ(m.ibsx, 31);
    EXPECT_EQ(m.ibsy, 31);
    EXPECT_EQ(m.isrx, 63);
    EXPECT_EQ(m.isry, 63);
    EXPECT_EQ(out.find("even"), std::string::npos);  // the odd rule is silent here
    // The 0.5 of record 10 does not reach roi, which is 1 as with the base record; the value is
    // still parsed, as its printed lines below show.
    EXPECT_EQ(m.roi, 1.0f);
    EXPECT_NE(out.find("  5 0.5 1\n  0.5:::\n"), std::string::npos);
    EXPECT_EQ(c.dt, 0.25f);
    EXPECT_EQ(c.t0, -1.5f);
    EXPECT_EQ(c.t02, -1.5f);
    // The label "pix555 " fills exactly those 7 columns, so its digits must not be taken for the
    // first scale.
    EXPECT_EQ(c.pixcmx, 12.5f);  // the first 7 columns are skipped
    EXPECT_EQ(c.pixcmy, -7.0f);
    // Shifts are cut toward zero, and the vertical one is stored with its sign reversed: 2.7 gives
    // 2, while -3.5 gives -3 and then 3. Rounding down would have given 4.
    EXPECT_EQ(m.xoffset, 2);
    EXPECT_EQ(m.yoffset, 3);
    EXPECT_EQ(c.hart, 1);
    // The record holds 7 but the state holds 1, so corrdec does not keep the number as written.
    EXPECT_EQ(m.corrdec, 1);
    EXPECT_EQ(m.deform, 0);
    EXPECT_EQ(m.correlation_min, 40);
    EXPECT_NE(out.find("\n CORRELATION MINIMAL SET TO:  40\n"), std::string::npos);
    EXPECT_EQ(c.img1, "b");
    EXPECT_EQ(c.img2, "c");
}

TEST_F(ReadCmx, ValuesBeyondTheIntegerRangeSaturate) {
    constexpr int32_t lowest = std::numeric_limits<int32_t>::min();
    constexpr int32_t highest = std::numeric_limits<int32_t>::max();
    read(write({{8, "correlation box     -99999999999 32"}, {16, "global shift        -99999999999 -99999999999"}}));
    const modmek& m = s_->mek;
    // The odd rule would subtract 1 from -2147483648, which an int32_t cannot hold, so the value
    // stays; the 32 beside it still becomes 31.
    EXPECT_EQ(m.ibsx, lowest);  // even, but there is nothing below it
    EXPECT_EQ(m.ibsy, 31);
    EXPECT_EQ(m.xoffset, lowest);
    // The negation would be 2147483648, one more than the largest int32_t, so it saturates as
    // well.
    EXPECT_EQ(m.yoffset, highest);  // the stored negation of -2147483648
    const run_result r = run([&] { check_run_parameters(*s_); });
    // The reader accepts the saturated sizes without complaint; it is the parameter check that
    // refuses a box below 1.
    EXPECT_TRUE(r.stopped) << "no stop";
    EXPECT_EQ(r.word, "read_input");
}

TEST_F(ReadCmx, IntensityMinimumIsScaledByCameraWidth) {
    // The expected values depend on the image width. At 768, 20 becomes 50, a factor of 2.5. At
    // 1024, 100 becomes 4095 and 1 becomes 40, which fits 40.95 per unit with the fraction cut
    // off. At 320 the 20 stays 20, and a minimum of 0 stays 0 and prints nothing.
    const struct {
        const char* size;
        const char* minimum;
        int32_t expected;
    } cases[] = {
        {"image size 768 576", "intensity minimum 20", 50},
        {"image size 1024 1024", "intensity minimum 100", 4095},
        {"image size 1024 1024", "intensity minimum 1", 40},
        {"image size 320 256", "intensity minimum 20", 20},
        {"image size 768 576", "intensity minimum 0", 0},
    };
    for (const auto& k : cases) {
        s_ = std::make_unique<qel1_state>();
        const std::string out = read(write({{7, k.size}, {26, k.minimum}}));
        EXPECT_EQ(s_->mek.intensity_min, k.expected) << k.size << " / " << k.minimum;
        const std::string value = std::to_string(k.expected);
        // The two messages differ by one leading blank, so this search cannot find the second one
        // by mistake, nor the next search the first.
        const auto first = out.find("\n INTENSITY MINIMAL SET TO:  " + value + "\n");
        const auto last = out.rfind("\n  INTENSITY MINIMAL SET TO:  " + value + "\n");
        if (k.expected != 0) {
            EXPECT_NE(first, std::string::npos);
            ASSERT_NE(last, std::string::npos);
            EXPECT_LT(first, last);
            // The 31 is the message without its number: a newline, two blanks, 25 characters of
            // text and two blanks before the value, and the newline after it.
            EXPECT_EQ(last + value.size() + 31, out.size());  // the last line of the reader
        } else {
            EXPECT_EQ(out.find("INTENSITY"), std::string::npos);
        }
    }
}

TEST_F(ReadCmx, IntensityBand) {
    std::string out = read(write({{27, "band       y"}, {28, "band levels 10 200"}}));
    EXPECT_EQ(s_->mek.test_seuil, 1);
    EXPECT_EQ(s_->mek.level1, 10);
    EXPECT_EQ(s_->mek.level2, 200);
    EXPECT_NE(out.find("\n SEUILLAGE ACTIF ENTRE  10 ET  200\n"), std::string::npos);

    // Flags are case-sensitive; without the band, record 28 is not looked at.
    s_ = std::make_unique<qel1_state>();
    // The 10.5 is a probe: a value with a fraction prints a ":::" line when parsed, so reading
    // this record would leave a trace in the output.
    out = read(write({{27, "band       Y"}, {28, "band levels 10.5 200"}}));
    EXPECT_EQ(s_->mek.test_seuil, 0);
    EXPECT_EQ(s_->mek.level1, 0);
    EXPECT_EQ(s_->mek.level2, 0);
    EXPECT_EQ(out.find("SEUILLAGE"), std::string::npos);
    // If the first and the last match are at the same place, there is no second one.
    EXPECT_EQ(out.find(":::"), out.rfind(":::"));  // only the time step's fraction
}

TEST_F(ReadCmx, UpperCaseGridFlagNamesAGridFile) {
    {
        std::ofstream grid(dir_ / "nodes.grd");
        grid << "2 1\n40 50\n60 70\n";
    }
    const std::string out = read(write({{17, "grid N"}, {18, "gridfile nodes.grd"}}));
    // The reader prints the whole 120-character field, so the expected text is built in the same
    // type to get the same trailing blanks.
    const fixed_text<120> record("gridfile nodes.grd");
    const fixed_text<120> expected(dir() + "nodes.grd");
    EXPECT_EQ(s_->mek.fgrille, expected);
    EXPECT_EQ(s_->grid.new_default, 0);
    // The name is printed twice, first as the raw record with its label, then with the label
    // replaced by the configuration's directory.
    EXPECT_NE(out.find(" grid name::" + record.str() + "\n grid name::" + expected.str() + "\n"), std::string::npos);
    EXPECT_EQ(out.find("creating default grid"), std::string::npos);
    // The file is read through (its counts stay), its nodes are left to the driver's call.
    EXPECT_NE(out.find(" open user grid" + dir() + "nodes.grd\n"), std::string::npos) << out;
    EXPECT_EQ(s_->grid.mg * s_->grid.ng, 2);
    EXPECT_FALSE(s_->grid.grille.allocated());

    // A grid file shorter than its counts fails already here.
    {
        std::ofstream grid(dir_ / "nodes.grd");
        // The counts ask for 3 x 1 = 3 nodes but two lines follow, so reading through the file
        // runs out of data.
        grid << "3 1\n40 50\n60 70\n";
    }
    s_ = std::make_unique<qel1_state>();
    EXPECT_THROW(read(write({{17, "grid N"}, {18, "gridfile nodes.grd"}})), io_failure);
}

TEST_F(ReadCmx, LastRecord) {
    read(write());
    EXPECT_EQ(s_->mek.trulm, 0);
    // With nothing after the two letters, they go to img3 and img4, and trulm stays 0.
    EXPECT_EQ(s_->cdf.img3, "x");
    EXPECT_EQ(s_->cdf.img4, "y");

    s_ = std::make_unique<qel1_state>();
    read(write({{30, "previous result x y /old/run.nc"}}));
    EXPECT_EQ(s_->mek.trulm, 1);
    // oldnc holds the whole record, label and letters included, not just the path; img3 and img4
    // are then empty.
    EXPECT_EQ(s_->mek.oldnc, "previous result x y /old/run.nc");
    EXPECT_EQ(s_->cdf.img3, "");
    EXPECT_EQ(s_->cdf.img4, "");
}

TEST_F(ReadCmx, BlankPositionOfAFullSecondName) {
    // The directory prefix and the name fill all 120 characters: no blank, printed as 0. The line is
    // longer than a record: the name is taken whole.
    const std::string long_name(120 - dir().size(), 'b');
    // The three blanks behind the name must not count toward its length, or the exact fit of 120
    // characters would be refused. The subtraction above is unsigned, so dir() has to be shorter
    // than 120 characters.
    const std::string out = read(write({{3, "image_b = " + long_name + "   "}}));
    EXPECT_EQ(s_->mek.nameb, dir() + long_name);
    EXPECT_NE(out.find("\n  0\n"), std::string::npos);
}

// A name that does not fit its 120-character field once the directory prefix is added stops the run
// before any file is opened; it is never cut.
TEST_F(ReadCmx, NamesLongerThanTheirFieldStop) {
    const std::string fill(121 - dir().size(), 'n');  // one character too many with the prefix
    const std::string abs = "/" + std::string(120, 'p');  // a "/": taken as given, too long by itself
    struct long_case {
        std::map<int, std::string> records;
        std::string name;  // as the message shows it
    };
    // Both spellings of the mask flag put the name to use, so "Y" stops just as "y" does, unlike
    // the band flag, where "Y" leaves the band off.
    const long_case cases[] = {
        {{{2, "image_a  = " + fill}}, dir() + fill},
        {{{3, "image_b = " + fill}}, dir() + fill},
        {{{2, "image_a  = " + abs}}, abs},
        {{{5, "mask y"}, {6, "maskfile " + fill}}, dir() + fill},
        {{{5, "mask Y"}, {6, "maskfile " + abs}}, abs},
        {{{17, "grid y"}, {18, "gridfile " + fill}}, dir() + fill},
    };
    for (const long_case& c : cases) {
        SCOPED_TRACE(c.name);
        s_ = std::make_unique<qel1_state>();
        s_->mek.configfilename = write(c.records);
        // run() turns the stop into a result holding its word and the output, which read() would
        // lose.
        const run_result r = run([&] { read_cmx(*s_); });
        EXPECT_TRUE(r.stopped);
        EXPECT_EQ(r.word, "read_input");
        // The newline put in front lets the pattern match even when the message is the very first
        // line printed.
        EXPECT_TRUE(("\n" + r.out).ends_with("\n file name longer than 120 characters: " + c.name + "\n")) << r.out;
        EXPECT_EQ(r.out.find("open user grid"), std::string::npos) << r.out;
    }

    // A mask name that is not used stays as the field holds it; the run goes on.
    s_ = std::make_unique<qel1_state>();
    s_->mek.configfilename = write({{5, "mask n"}, {6, "maskfile " + fill}});
    const run_result unused = run([&] { read_cmx(*s_); });
    EXPECT_FALSE(unused.stopped) << unused.out;
}

TEST_F(ReadCmx, FailuresToOpenOrRead) {
    // Missing file: the message with all 120 characters of the name, then a silent stop.
    const std::string missing = dir() + "missing.cmx";
    {
        s_->mek.configfilename = missing;
        const run_result r = run([&] { read_cmx(*s_); });
        EXPECT_TRUE(r.stopped) << "no stop";
        EXPECT_EQ(r.word, "");
        // str() gives the field with its padding, which is how the message shows the name.
        EXPECT_EQ(r.out, " Error while opening :" + s_->mek.configfilename.str() + "\n");
    }

    // First record not beginning with "#": a silent stop, nothing printed.
    {
        // The "#" must be in the first column; one blank before it is enough to refuse the file.
        const std::string name = write({{1, " # indented"}});
        s_->mek.configfilename = name;
        // The capture is declared outside the throwing call, so its text can still be read after
        // the stop.
        console::capture cap;
        EXPECT_THROW(read_cmx(*s_), stop);
        EXPECT_EQ(cap.text(), "");
    }

    // Early ends: an io_failure naming the line and the file.
    for (const std::size_t count : {std::size_t{0}, std::size_t{17}, std::size_t{29}}) {
        s_ = std::make_unique<qel1_state>();
        const std::string name = write({}, count);
        s_->mek.configfilename = name;
        console::capture cap;
        try {
            read_cmx(*s_);
            // Reached when read_cmx returns normally; without it a short file that was accepted
            // would pass unnoticed.
            ADD_FAILURE() << "no failure for " << count << " records";
        } catch (const io_failure& e) {
            EXPECT_EQ(std::string(e.what()),
                      "read_cmx: unexpected end of file at line " + std::to_string(count + 1) + " of " + name);
        }
    }
}

TEST(CheckRunParameters, StopsOnValuesBoundToFail) {
    // The accepted rows mark the limits: a negative scale is fine, and so are boxes of 1 equal to
    // their search boxes. Negative zero compares equal to 0 and is refused, though printed as -0.
    // Infinity and NaN are not equal to 0, so they need the separate finite check. The last row
    // breaks both rules and expects both messages, scales first: the check goes on after its first
    // finding and stops at the end.
    const struct {
        float dt, pixcmx, pixcmy;
        int32_t ibsx, ibsy, isrx, isry;
        const char* message;  // empty: accepted
    } cases[] = {
        {0.001f, 100.0f, 100.0f, 31, 31, 63, 63, ""},
        {0.001f, -1.0f, 100.0f, 1, 1, 1, 1, ""},
        {0.0f, 100.0f, 100.0f, 31, 31, 63, 63,
         " Time step and pixel scales must not be 0: dt, pixcmx, pixcmy = 0 100 100\n"},
        {0.001f, 100.0f, -0.0f, 31, 31, 63, 63,
         " Time step and pixel scales must not be 0: dt, pixcmx, pixcmy = 0.001 100 -0\n"},
        {std::numeric_limits<float>::infinity(), 100.0f, 100.0f, 31, 31, 63, 63,
         " Time step and pixel scales must be finite: dt, pixcmx, pixcmy = inf 100 100\n"},
        {0.001f, std::numeric_limits<float>::quiet_NaN(), 100.0f, 31, 31, 63, 63,
         " Time step and pixel scales must be finite: dt, pixcmx, pixcmy = 0.001 nan 100\n"},
        {0.001f, 100.0f, 100.0f, 65, 31, 63, 63,
         " Box sizes must satisfy 1 <= ibsx <= isrx and 1 <= ibsy <= isry: ibsx, ibsy, isrx, isry = 65 31 63 63\n"},
        {0.001f, 100.0f, 100.0f, 31, -1, 63, 63,
         " Box sizes must satisfy 1 <= ibsx <= isrx and 1 <= ibsy <= isry: ibsx, ibsy, isrx, isry = 31 -1 63 63\n"},
        {0.0f, 0.0f, 0.0f, 31, 31, 31, 29,
         " Time step and pixel scales must not be 0: dt, pixcmx, pixcmy = 0 0 0\n"
         " Box sizes must satisfy 1 <= ibsx <= isrx and 1 <= ibsy <= isry: ibsx, ibsy, isrx, isry = 31 31 31 29\n"},
    };
    for (const auto& k : cases) {
        // A new state for each row keeps values of an earlier row from deciding a later one.
        auto s = std::make_unique<qel1_state>();
        s->cdf.dt = k.dt;
        s->cdf.pixcmx = k.pixcmx;
        s->cdf.pixcmy = k.pixcmy;
        s->mek.ibsx = k.ibsx;
        s->mek.ibsy = k.ibsy;
        s->mek.isrx = k.isrx;
        s->mek.isry = k.isry;
        const std::string expected = k.message;
        const run_result r = run([&] { check_run_parameters(*s); });
        EXPECT_EQ(r.stopped, !expected.empty()) << expected;
        if (r.stopped) {
            EXPECT_EQ(r.word, "read_input");
        }
        // The whole output is compared, so an accepted row must print nothing and a refused one
        // nothing beyond its messages.
        EXPECT_EQ(r.out, expected);
    }
}

}  // namespace
