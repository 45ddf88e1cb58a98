// Older configuration style: records, keyword lines, the grid-file test and the mask-list file.
#include "read_mek_info.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console.hpp"
#include "output_name.hpp"
#include "kit/scratch.hpp"
#include "stage_run.hpp"
#include "stop.hpp"

using namespace qel1;

namespace {

namespace fs = std::filesystem;

// A valid configuration without a mask; tests replace single lines (numbered from 1). Line 7, the grid
// file, names a file of the scratch directory that does not exist.
const std::vector<std::string> base_lines = {
    "img/run01a",
    "img/run01b",
    "run01.pix",
    "n",
    "768 576 31 31 63 63 1.0 16 16",
    "0 0.001 0 100 100 0 0 0",
    "<grid>",
    "n",
    "0 1.0 0",
    "0 0 0 0",
    "correlation min 0",
    "intensity min 0",
    "no",
};

// Fixture for tests that write a configuration into a scratch directory, run read_mek_info on it
// and compare the printed text and the fields of the state. The write helper makes the file, read
// runs the reader on a new state held by s, and failure turns a thrown io_failure into its text. A
// reference into s, such as s->mek, has to be taken after the read it belongs to, because the next
// read destroys that state.
class ReadMekInfo : public ::testing::Test {
protected:
    void SetUp() override { s = std::make_unique<qel1_state>(); }

    // Writes the base lines with the given ones replaced (a replacement may hold several lines), the
    // first `count` lines only.
    std::string write(const std::map<int, std::string>& changes = {}, std::size_t count = base_lines.size()) {
        // Each call rewrites the same file, so a configuration has to be read before the next one
        // is written.
        const std::string name = dir / "run01.cfg";
        std::ofstream out(name);
        for (std::size_t k = 0; k < count; ++k) {
            const auto it = changes.find(static_cast<int>(k + 1));
            std::string line = it != changes.end() ? it->second : base_lines[k];
            // The path depends on the scratch directory of the running test, so the constant list
            // holds a placeholder that is filled in here.
            if (line == "<grid>") line = missing_grid();
            out << line << '\n';
        }
        return name;
    }

    run_result read(const std::string& name) {
        // A new state for each read keeps the values of an earlier case out of the next one, so a
        // field the reader leaves alone shows its initial value.
        s = std::make_unique<qel1_state>();
        s->mek.configfilename = name;
        // A stop comes back in the run_result as stopped and word, while an io_failure passes
        // through run to the caller; failure() relies on that.
        return run([&] { read_mek_info(*s); });
    }

    // The io_failure text of a read, or "" when there is none.
    std::string failure(const std::string& name) {
        // The run_result is dropped, so "" tells that no io_failure was thrown. It does not tell
        // whether the run stopped.
        try {
            read(name);
        } catch (const io_failure& e) {
            return e.what();
        }
        return "";
    }

    std::string missing_grid() const { return dir / "nogrid.grd"; }

    scratch_dir dir{"piv_read_mek"};
    std::unique_ptr<qel1_state> s;
};

TEST_F(ReadMekInfo, WholeConfigurationAndItsLines) {
    const std::string name = write({{5, "768 576 32 32 64 64 0.5 16 8"},
                                    {6, "7 0.002 1.5 120.5 80 1 5 -3"},
                                    {9, "3 0.25 4"},
                                    {10, "1 1 0 0"},
                                    {11, "correlation min 40"},
                                    {12, "intensity min 20"},
                                    {13, "seuil 10 200"}});
    const run_result r = read(name);
    ASSERT_FALSE(r.stopped) << r.out;
    // Comparing the whole text also fixes the order: image letters, corrections of even sizes, the
    // sizes, the grid, then the minima and the band. The sizes 32 32 64 64 are printed as 31 31 63
    // 63, so the corrections come first.
    EXPECT_EQ(r.out, " reading config file: " + name +
                         "\n ab\n"
                         "  Ibsx is even, Ibsx->Ibsx-1 \n"
                         "  Ibsy is even, Ibsy->Ibsy-1 \n"
                         "  Isrx is even, Isrx->Isrx-1 \n"
                         "  Isry is even, Isry->Isry-1 \n"
                         "  31 31 63 63\n"
                         " creating default grid\n"
                         "  31 31 63 63 T 16 8\n"
                         " default grid generated \n"
                         " CORRELATION MINIMAL SET TO:  40\n"
                         " INTENSITY MINIMAL SET TO:  50\n"
                         " SEUILLAGE ACTIF ENTRE  10 ET  200\n");
    const modmek& m = s->mek;
    const modnetcdf& c = s->cdf;
    EXPECT_EQ(m.namea, "img/run01a");
    EXPECT_EQ(m.nameb, "img/run01b");
    EXPECT_EQ(m.fpix, "run01.pix");
    EXPECT_EQ(m.yorn, "n");
    EXPECT_EQ(m.maskname, "");
    EXPECT_EQ(m.nx, 768);
    EXPECT_EQ(m.ny, 576);
    EXPECT_EQ(m.roi, 0.5f);
    EXPECT_EQ(m.dxshift, 16);
    EXPECT_EQ(m.dyshift, 8);
    // The reals are compared without a tolerance: 0.002 from the file must become the same single
    // precision value as the literal.
    EXPECT_EQ(c.dt, 0.002f);
    EXPECT_EQ(c.t0, 1.5f);
    EXPECT_EQ(c.pixcmx, 120.5f);
    EXPECT_EQ(c.pixcmy, 80.0f);
    EXPECT_EQ(m.xoffset, 5);
    EXPECT_EQ(m.yoffset, -3);  // the sign of the file
    EXPECT_EQ(m.fgrille, "n");
    EXPECT_EQ(s->grid.new_default, 1);
    EXPECT_EQ(s->grid.mg, 0);  // the early grid builds no table from unconfirmed sizes
    EXPECT_EQ(m.ratiodt, 0.25f);
    EXPECT_EQ(m.ppasse, 1);
    EXPECT_EQ(c.hart, 1);
    EXPECT_EQ(m.correlation_min, 40);
    // The file says 20; for an image of 768 by 576 the stored minimum is 50. KeywordLines holds
    // the other sizes.
    EXPECT_EQ(m.intensity_min, 50);
    EXPECT_EQ(m.test_seuil, 1);
    EXPECT_EQ(m.level1, 10);
    EXPECT_EQ(m.level2, 200);
    EXPECT_EQ(c.img1, "a");
    EXPECT_EQ(c.img2, "b");
    // Left as they were: no second time step, the direct method, convect_flow set by the driver.
    EXPECT_EQ(c.dt2, 0.0f);
    EXPECT_EQ(c.t02, 0.0f);
    EXPECT_EQ(s->corr.corrmod, 0);
    EXPECT_EQ(m.ratio, 0);
    EXPECT_EQ(output_base_name(*s), "run01_ab");
}

TEST_F(ReadMekInfo, OddSizesAndOffsetSwitch) {
    const struct {
        const char* sizes;
        const char* times;
        const char* messages;
        int32_t ibsx, ibsy, isrx, isry, xoffset, yoffset;
    } cases[] = {
        {"768 576 31 31 63 63 1.0 16 16", "0 1 0 1 1 1 5 -3", "", 31, 31, 63, 63, 5, -3},
        {"768 576 31 31 63 63 1.0 16 16", "0 1 0 1 1 0 5 -3", "", 31, 31, 63, 63, 0, 0},
        {"768 576 32 31 64 63 1.0 16 16", "0 1 0 1 1 2 -4 7",
         "  Ibsx is even, Ibsx->Ibsx-1 \n  Isrx is even, Isrx->Isrx-1 \n", 31, 31, 63, 63, -4, 7},
        {"768 576 31 0 63 -2 1.0 16 16", "0 1 0 1 1 1 0 0",
         "  Ibsy is even, Ibsy->Ibsy-1 \n  Isry is even, Isry->Isry-1 \n", 31, -1, 63, -3, 0, 0},
    };
    for (const auto& k : cases) {
        const run_result r = read(write({{5, k.sizes}, {6, k.times}}));
        const std::string sizes = "  " + std::to_string(k.ibsx) + " " + std::to_string(k.ibsy) + " " +
                                  std::to_string(k.isrx) + " " + std::to_string(k.isry) + "\n";
        // The letters, the messages and the sizes are searched as one piece, so an empty messages
        // entry also proves that nothing was printed between the letters and the sizes.
        EXPECT_NE(r.out.find(" ab\n" + std::string(k.messages) + sizes), std::string::npos) << k.sizes << "\n"
                                                                                            << r.out;
        const modmek& m = s->mek;
        EXPECT_EQ(m.ibsx, k.ibsx) << k.sizes;
        EXPECT_EQ(m.ibsy, k.ibsy) << k.sizes;
        EXPECT_EQ(m.isrx, k.isrx) << k.sizes;
        EXPECT_EQ(m.isry, k.isry) << k.sizes;
        EXPECT_EQ(m.xoffset, k.xoffset) << k.times;
        EXPECT_EQ(m.yoffset, k.yoffset) << k.times;
    }
}

TEST_F(ReadMekInfo, GridFileThatExistsIsLeftForTheGridStages) {
    const std::string grid = dir / "nodes.grd";
    std::ofstream(grid) << "1 1\n40 50\n";
    const run_result r = read(write({{7, "  " + grid + "  "}, {8, "replacement"}}));
    ASSERT_FALSE(r.stopped) << r.out;
    EXPECT_TRUE(has_line(r.out, " Grid file exist: " + grid)) << r.out;
    EXPECT_EQ(r.out.find("creating default grid"), std::string::npos);
    EXPECT_EQ(s->mek.fgrille, "  " + grid);
    EXPECT_EQ(s->grid.new_default, 0);
    EXPECT_EQ(s->grid.mg, 0);  // no grid is built here

    // A directory of that name is not a grid file.
    const run_result d = read(write({{7, dir.path().string()}, {8, "replacement"}}));
    EXPECT_TRUE(has_line(d.out, " creating default grid")) << d.out;
    EXPECT_EQ(s->mek.fgrille, "replacement");
    EXPECT_EQ(s->grid.new_default, 1);
}

TEST_F(ReadMekInfo, KeywordLines) {
    const struct {
        const char* correlation;
        const char* intensity;
        const char* size;
        int32_t correlation_min, intensity_min;
    } cases[] = {
        {"correlation min 40", "intensity min 20", "768 576", 40, 50},
        {"correlation 7", "intensity 100", "1024 1024", 7, 4095},
        {"cor 12 min 40", "intensity min 20", "320 256", 40, 20},  // the first "m", "i" or "n" counts
        {"n2 40", "i5 20", "320 256", 40, 20},                     // the number after the next blank
        {"xyz 40", "zz 9", "768 576", 0, 0},                       // none of them: 0
        {"min", "intensity   ", "768 576", 0, 0},                  // no number behind
        {"", "", "768 576", 0, 0},
    };
    for (const auto& k : cases) {
        const run_result r =
            read(write({{5, std::string(k.size) + " 31 31 63 63 1.0 16 16"}, {11, k.correlation}, {12, k.intensity}}));
        EXPECT_EQ(s->mek.correlation_min, k.correlation_min) << k.correlation;
        EXPECT_EQ(s->mek.intensity_min, k.intensity_min) << k.intensity;
        // Both directions are tested: a value other than 0 must be announced, and a value of 0
        // must leave the line out.
        EXPECT_EQ(has_line(r.out, " CORRELATION MINIMAL SET TO:  " + std::to_string(k.correlation_min)),
                  k.correlation_min != 0)
            << r.out;
        EXPECT_EQ(has_line(r.out, " INTENSITY MINIMAL SET TO:  " + std::to_string(k.intensity_min)),
                  k.intensity_min != 0)
            << r.out;
    }
}

// A band needs a key character, no "o" anywhere in the line, and takes the two numbers that
// follow. Text behind them is ignored, and a missing second number leaves level2 at 0 with the
// band still on. When the band is off, both levels stay 0.
TEST_F(ReadMekInfo, BandLine) {
    const struct {
        const char* line;
        int32_t on, level1, level2;
    } cases[] = {
        {"seuil 10 200", 1, 10, 200},
        {"level  5    70 rest", 1, 5, 70},
        {"  s 12 34", 1, 12, 34},
        {"seuil 10", 1, 10, 0},
        {"no", 0, 0, 0},
        {"threshold 10 200", 0, 0, 0},  // an "o" switches it off
        {"seuil 10 200 on", 0, 0, 0},
        {"xyz 1 2", 0, 0, 0},           // none of the key characters
        {"", 0, 0, 0},
    };
    for (const auto& k : cases) {
        const run_result r = read(write({{13, k.line}}));
        const modmek& m = s->mek;
        EXPECT_EQ(m.test_seuil, k.on) << k.line;
        EXPECT_EQ(m.level1, k.level1) << k.line;
        EXPECT_EQ(m.level2, k.level2) << k.line;
        const std::string message =
            " SEUILLAGE ACTIF ENTRE  " + std::to_string(k.level1) + " ET  " + std::to_string(k.level2) + "\n";
        if (k.on != 0) {
            // The band line is the last record, so its message has to be the very end of the
            // output.
            EXPECT_EQ(r.out.substr(r.out.size() - message.size()), message) << k.line;
        } else {
            EXPECT_EQ(r.out.find("SEUILLAGE"), std::string::npos) << k.line;
        }
    }
}

// The letter of an image is the last character of the first word of its name, extension included:
// "run01a.tif extra" gives "f" and "  lead x" gives "d". The output name is the pix name without
// its extension, an underscore and both letters; a blank letter at the end drops out, as in "r_x".
TEST_F(ReadMekInfo, LettersAndOutputName) {
    // 120 characters fill the name field completely, so no blank marks the end of the word.
    const std::string full = std::string(119, 'p') + "x";
    const struct {
        std::string namea, nameb, fpix, letters, base;
    } cases[] = {
        {"img/run01a", "img/run01b", "run01.pix", "ab", "run01_ab"},
        {"run01a.tif", "run01b.tif", "../data/run.pix", "ff", "../data/run_ff"},
        {"run01a.tif extra", "b", "run", "fb", "run_fb"},
        {"  lead x", "   a", "../data/run", "da", "../data/run_da"},  // leading blanks skipped
        {full, "", "r.pix", "x ", "r_x"},                    // a full name: its last character; blank: a blank
    };
    for (const auto& k : cases) {
        const run_result r = read(write({{1, k.namea}, {2, k.nameb}, {3, k.fpix}}));
        ASSERT_FALSE(r.stopped) << r.out;
        EXPECT_EQ(s->cdf.img1.str() + s->cdf.img2.str(), k.letters) << k.namea;
        EXPECT_NE(r.out.find("\n " + k.letters + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(output_base_name(*s), k.base) << k.fpix;
        // The last "." of the last path component, or none.
        const std::size_t dot = k.fpix.rfind('.'), slash = k.fpix.rfind('/');
        // A dot in a directory name is no extension: in "../data/run" the last dot is at 1 and the
        // last slash at 7, so indx must be -1.
        const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
        EXPECT_EQ(s->mek.indx, extension ? static_cast<int32_t>(s->mek.fpix.index_last(".")) - 1 : -1);
    }
}

TEST_F(ReadMekInfo, MaskNameAndMaskList) {
    // Record 4 "y": the next line names the mask; any other first character reads no mask line.
    read(write({{4, "y\n" + (dir / "mask.png")}}));
    EXPECT_EQ(s->mek.yorn, "y");
    EXPECT_EQ(s->mek.maskname, dir / "mask.png");
    // The mask name takes a line of its own, so a right nx shows that the sizes were read from the
    // line after it.
    EXPECT_EQ(s->mek.nx, 768);
    read(write({{4, "Y"}, {10, "0 0 0 1"}}));
    EXPECT_EQ(s->mek.yorn, "Y");
    EXPECT_EQ(s->mek.maskname, "");
    // If "Y" also read a mask line, it would swallow the sizes and nx could not be 768.
    EXPECT_EQ(s->mek.nx, 768);

    // The list is searched by the first five characters of the first image name.
    const std::string list = dir / "masks.lst";
    // The key run01 occurs twice, and the first record wins. The run00 record before it checks
    // that the search goes on past other keys.
    std::ofstream(list) << "run00  zero.png\nrun01  /m/one.png\nrun01  later.png\n";
    const run_result r = read(write({{1, "run01a.png"}, {4, "y\n" + list}, {10, "0 1 0 1"}}));
    ASSERT_FALSE(r.stopped) << r.out;
    EXPECT_EQ(s->mek.maskname, "/m/one.png");
    EXPECT_TRUE(has_line(r.out, " maskname for serie :run01 is " + fixed_text<120>("/m/one.png").str())) << r.out;
    EXPECT_EQ(s->cdf.hart, 1);

    // Without a record for the key, or without the list, the run ends; nothing is created.
    EXPECT_EQ(failure(write({{1, "run07a.png"}, {4, "y\n" + list}, {10, "0 0 0 1"}})),
              "mask list " + list + ": no record for run07");
    const std::string none = dir / "none.lst";
    EXPECT_EQ(failure(write({{1, "run01a.png"}, {4, "y\n" + none}, {10, "0 0 0 1"}})),
              "mask list " + none + ": no record for run01");
    EXPECT_FALSE(fs::exists(none));

    // The switch without a mask, or a mask without the switch, reads no list.
    EXPECT_EQ(failure(write({{4, "n"}, {10, "0 0 0 1"}})), "");
    EXPECT_EQ(failure(write({{4, "y\n" + none}, {10, "0 0 0 2"}})), "");
    EXPECT_EQ(s->mek.maskname, none);
}

// Numbers may be separated by blanks, tabs, commas and line ends, with empty lines between them.
// The reader goes on until it has the nine values of the sizes record or the eight of the next,
// then drops the rest of that line. Exponents may use "d" as well as "e": 2d-3 is 0.002.
TEST_F(ReadMekInfo, NumberRecordsSpanLinesAndIgnoreTheRestOfTheirLastLine) {
    const run_result r = read(write({{5, "768,576,\n\n  32\t32 64 64\n 1.5E-1 16 16 sizes, fit, spacing"},
                                     {6, "0 2d-3 -1.5e0 +100. .5 1 +5 -3 trailing words"}}));
    ASSERT_FALSE(r.stopped) << r.out;
    const modmek& m = s->mek;
    EXPECT_EQ(m.nx, 768);
    EXPECT_EQ(m.ny, 576);
    EXPECT_EQ(m.ibsx, 31);
    EXPECT_EQ(m.isry, 63);
    EXPECT_EQ(m.roi, 0.15f);
    EXPECT_EQ(m.dyshift, 16);
    EXPECT_EQ(s->cdf.dt, 0.002f);
    EXPECT_EQ(s->cdf.t0, -1.5f);
    EXPECT_EQ(s->cdf.pixcmx, 100.0f);
    EXPECT_EQ(s->cdf.pixcmy, 0.5f);
    EXPECT_EQ(m.xoffset, 5);
    EXPECT_EQ(m.yoffset, -3);
    EXPECT_EQ(m.fgrille, "n");  // the text records follow on the next lines
    EXPECT_EQ(m.test_seuil, 0);
}

TEST_F(ReadMekInfo, BadNumbersAndEarlyEndsNameTheLine) {
    const struct {
        std::map<int, std::string> changes;
        std::size_t count;
        std::string what;  // without " of <file>"
    } cases[] = {
        {{{5, "768 576 x 31 63 63 1.0 16 16"}}, 13, "bad integer \"x\" at line 5"},
        {{{5, "768 576 31.0 31 63 63 1.0 16 16"}}, 13, "bad integer \"31.0\" at line 5"},
        {{{5, "768 576 99999999999 31 63 63 1.0 16 16"}}, 13, "integer out of range \"99999999999\" at line 5"},
        {{{6, "0 1e 0 100 100 0 0 0"}}, 13, "bad real value \"1e\" at line 6"},
        {{{6, "0 inf 0 100 100 0 0 0"}}, 13, "bad real value \"inf\" at line 6"},
        {{{6, "0 1e50 0 100 100 0 0 0"}}, 13, "real value out of range \"1e50\" at line 6"},
        {{{10, "0 0 0 /"}}, 13, "bad integer \"/\" at line 10"},
        {{}, 0, "unexpected end of file at line 1"},
        {{}, 4, "unexpected end of file at line 5"},
        {{{5, "768 576 31"}}, 5, "unexpected end of file at line 6"},
        {{}, 12, "unexpected end of file at line 13"},
    };
    for (const auto& k : cases) {
        const std::string name = write(k.changes, k.count);
        EXPECT_EQ(failure(name), "read_mek_info: " + k.what + " of " + name);
    }
}

// A missing configuration is a stop with an empty word, not an io_failure, and the name is already
// printed before the attempt to open it.
TEST_F(ReadMekInfo, ConfigurationThatCannotBeOpened) {
    const std::string name = dir / "missing.cfg";
    const run_result r = read(name);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.word, "");
    EXPECT_EQ(r.out, " reading config file: " + name + "\n Error while opening :" + fixed_text<120>(name).str() + "\n");
}

TEST_F(ReadMekInfo, NamesLongerThanTheirFieldStopBeforeAnyFileIsOpened) {
    const std::string grid = dir / "nodes.grd";
    std::ofstream(grid) << "1 1\n40 50\n";
    // The same file under names of 121 and 120 characters.
    const std::string base = dir.path().string();
    // Keeps the two subtractions below, which are unsigned, from wrapping, and leaves at least 12
    // slashes to pad with.
    ASSERT_LT(base.size(), 100u);
    // The file name has 9 characters, so the slashes fill the path up to 121. Repeated slashes
    // count as one, so both paths lead to the file written above, and the longer one must be
    // refused although it exists.
    const std::string grid121 = base + std::string(121 - base.size() - 9, '/') + "nodes.grd";
    const std::string grid120 = base + std::string(120 - base.size() - 9, '/') + "nodes.grd";
    const std::string list = dir / "masks.lst";
    const std::string too_long = "/" + std::string(120, 'n');
    // "img/r" is the key because the first image of the base lines is "img/run01a".
    std::ofstream(list) << "img/r  " << too_long << "\n";
    const struct {
        int line;
        std::string text;
        std::string name;
    } cases[] = {
        {1, too_long + "  ", too_long},
        {2, too_long, too_long},
        {3, too_long, too_long},
        {4, "y\n" + too_long, too_long},
        {7, grid121, grid121},
        {10, "0 0 0 1", too_long},  // with line 4 naming the list
    };
    for (const auto& k : cases) {
        std::map<int, std::string> changes = {{k.line, k.text}};
        if (k.line == 10) changes[4] = "y\n" + list;
        const run_result r = read(write(changes));
        EXPECT_TRUE(r.stopped) << k.line;
        EXPECT_EQ(r.word, "read_input");
        const std::string message = " file name longer than 120 characters: " + k.name + "\n";
        // Guards the unsigned subtraction in the next line.
        ASSERT_GE(r.out.size(), message.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - message.size()), message) << k.line;
        // The name from the mask list is found after the grid step, so grid messages are expected
        // in that case.
        if (k.line <= 7) {
            EXPECT_EQ(r.out.find("grid"), std::string::npos) << k.line;  // the grid file was not tried
        }
    }

    // A name of 120 characters fits, trailing blanks aside.
    ASSERT_TRUE(fs::exists(grid120));
    // The name and its blanks make 123 characters, but the blanks at the end do not count against
    // the field.
    const run_result r = read(write({{7, grid120 + "   "}}));
    EXPECT_FALSE(r.stopped) << r.out;
    EXPECT_TRUE(has_line(r.out, " Grid file exist: " + grid120)) << r.out;
}

}  // namespace
