// Node grid and mask selection: the regular grid, the user grid file and the mask rule.
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "console.hpp"
#include "defaultmesh.hpp"
#include "qel1_state.hpp"
#include "rd_grille.hpp"
#include "kit/scratch.hpp"
#include "stage_run.hpp"
#include "stop.hpp"
#include "synthpair.hpp"

using namespace qel1;

namespace fs = std::filesystem;

namespace {

// Equality is exact on both floats, so expected lists must use the same float literals as the grid
// files or coordinates that a float holds exactly, such as 2.5f or 3.9f.
struct node {
    float x, y;
    bool operator==(const node&) const = default;
};

// Fixture with a fresh state and a scratch directory per test. Tests that loop over cases may
// replace s, so that tables and counts of one case can't satisfy the checks of the next.
class grid : public ::testing::Test {
protected:
    void SetUp() override { s = std::make_unique<qel1_state>(); }
    std::string path(const std::string& name) const { return dir / name; }

    // Sets a regular grid without a mask, with square boxes and one spacing for both axes. Tests
    // that need uneven spacing, a mask or a user grid overwrite those fields afterwards, so this
    // call has to come first.
    void params(int32_t nx, int32_t ny, int32_t box, int32_t search, int32_t spacing) {
        modmek& m = s->mek;
        m.nx = nx;
        m.ny = ny;
        m.ibsx = m.ibsy = box;
        m.isrx = m.isry = search;
        m.dxshift = m.dyshift = spacing;
        m.yorn = "n";
        s->grid.new_default = 1;
    }
    // Runs both stages in one capture: defaultmesh builds the node table, then rd_grille applies
    // the mask and border to it. The order matters because the second stage works on the first
    // one's counts, and r.out holds both outputs in sequence.
    run_result mesh_and_select() {
        return run([&] {
            defaultmesh(*s);
            rd_grille(*s);
        });
    }
    // Reads the first mg rows of grille, which after rd_grille are the nodes that survived the
    // selection.
    std::vector<node> kept() const {
        std::vector<node> r;
        for (int32_t k = 1; k <= s->grid.mg; ++k) r.push_back({s->grid.grille(k, 1), s->grid.grille(k, 2)});
        return r;
    }
    // Reads the hard-masked nodes. The bound is cpt2 and not the row count, since the table can
    // have more rows than it has filled ones.
    std::vector<node> hard() const {
        std::vector<node> r;
        for (int32_t k = 1; k <= s->grid.cpt2; ++k) r.push_back({s->grid.grilletmp2(k, 1), s->grid.grilletmp2(k, 2)});
        return r;
    }
    void write_text(const std::string& name, const std::string& text) { std::ofstream(path(name)) << text; }

    scratch_dir dir{"piv_grid"};
    std::unique_ptr<qel1_state> s;
};

// With a search box of 63 the nodes start at 63 / 2 + 1 = 32 and may reach 640 - 31 = 609 and 480
// - 31 = 449. In steps of 15 the last ones are 602 and 437, giving 39 x 28 = 1092 nodes.
TEST_F(grid, regular_grid_runs_in_rows_of_increasing_y) {
    params(640, 480, 31, 63, 15);
    s->mek.xoffset = 3;
    s->mek.yoffset = -2;
    const run_result r = mesh_and_select();
    ASSERT_FALSE(r.stopped) << r.out;
    const modgrille& g = s->grid;
    ASSERT_EQ(g.mg, 1092);  // 39 columns x 28 rows
    EXPECT_EQ(g.ng, 1);
    EXPECT_EQ(g.grille.n2(), 7);
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((node{g.grille(1, 1), g.grille(1, 2)}), (node{32, 32}));
    EXPECT_EQ((node{g.grille(2, 1), g.grille(2, 2)}), (node{47, 32}));
    EXPECT_EQ((node{g.grille(39, 1), g.grille(39, 2)}), (node{602, 32}));
    EXPECT_EQ((node{g.grille(40, 1), g.grille(40, 2)}), (node{32, 47}));
    EXPECT_EQ((node{g.grille(1092, 1), g.grille(1092, 2)}), (node{602, 437}));
    // First, inner and last row: the start values have to reach the whole table. Columns 4 and 5
    // take xoffset and yoffset.
    for (int32_t k : {1, 500, 1092}) {
        EXPECT_EQ(g.grille(k, 3), -1.0f);
        EXPECT_EQ(g.grille(k, 4), 3.0f);
        EXPECT_EQ(g.grille(k, 5), -2.0f);
        EXPECT_EQ(g.grille(k, 6), 0.0f);
        EXPECT_EQ(g.grille(k, 7), 0.0f);
        EXPECT_EQ(g.ib(k, 1), 31);
        EXPECT_EQ(g.ib(k, 2), 31);
        EXPECT_EQ(g.is(k, 1), 63);
        EXPECT_EQ(g.is(k, 2), 63);
    }
    EXPECT_EQ(g.cpt2, 0);
    // The three numbers after "noeud in et out" are the nodes dropped, kept and in total; without
    // a mask none is dropped here.
    EXPECT_EQ(r.out,
              "  31 31 63 63 T 15 15\n"
              " default grid generated \n"
              " GRID: new_default\n"
              " noeud in et out  0 1092 1092\n"
              " IB & IS allocated 1092\n"
              " ***OFFSET*** 3 -2\n");
}

TEST_F(grid, spacing_decides_the_node_count) {
    struct spacing_case {
        int32_t nx, ny, search, dx, dy;
        int32_t nodes;
    };
    // A search box of 5 puts the first node at 3 and the bounds at nx - 2 and ny - 2, so a 20 x 10
    // image allows x from 3 to 18 and y from 3 to 8. With nx = 4 the bound 2 lies below the start.
    const spacing_case cases[] = {
        {20, 10, 5, 5, 5, 4 * 2},   // x 3, 8, 13, 18; y 3, 8 (bound 8 reached exactly)
        {20, 10, 5, 15, 6, 2 * 1},  // x 3, 18; y 3 (9 > 8 is not a node)
        {20, 10, 5, -5, 5, 0},      // negative spacing: no node
        {20, 10, 5, 5, -1, 0},
        {4, 10, 5, 1, 1, 0},        // search box wider than the image
    };
    for (const spacing_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << " " << c.dy << " " << c.nx);
        s = std::make_unique<qel1_state>();
        params(c.nx, c.ny, 3, c.search, 1);
        s->mek.dxshift = c.dx;
        s->mek.dyshift = c.dy;
        const run_result r = mesh_and_select();
        ASSERT_FALSE(r.stopped) << r.out;
        EXPECT_EQ(s->grid.mg, c.nodes);
        // The tables have exactly as many rows as there are nodes, and an empty grid gives tables
        // of zero rows, not a stop.
        EXPECT_EQ(s->grid.grille.n1(), c.nodes);
        EXPECT_EQ(s->grid.ib.n1(), c.nodes);
    }
}

TEST_F(grid, zero_spacing_stops) {
    // Each axis is tried alone, since one zero spacing is enough to stop.
    for (auto [dx, dy] : {std::pair{0, 5}, {5, 0}}) {
        params(20, 10, 3, 5, 5);
        s->mek.dxshift = dx;
        s->mek.dyshift = dy;
        const run_result r = run([&] { defaultmesh(*s); });
        EXPECT_TRUE(r.stopped);
        EXPECT_EQ(r.word, "");
        EXPECT_TRUE(has_line(r.out, " Grid spacing must not be 0")) << r.out;
    }
}

// Sizes no image has confirmed: the readers' early call announces the grid and builds nothing.
TEST_F(grid, early_call_with_absurd_sizes_builds_no_table) {
    struct absurd {
        int32_t nx, ny, search, spacing;
    };
    // The third case has a count that an int holds, 19969 x 19969 or about 399 million nodes, so
    // only skipping the table keeps this call cheap. The others combine huge or negative sizes.
    const absurd cases[] = {
        {320, 256, -50000000, 16},
        {320, 256, -2147483647, 16},
        {40000, 40000, 63, 2},
        {2147483647, 2147483647, -2147483647, 1},
    };
    for (const absurd& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nx << " " << c.search << " " << c.spacing);
        s = std::make_unique<qel1_state>();
        params(c.nx, c.ny, 31, c.search, c.spacing);
        const run_result r = run([&] { defaultmesh(*s, mesh_sizes::unconfirmed); });
        ASSERT_FALSE(r.stopped) << r.out;
        // Even absurd sizes are printed as given: box, search box and spacing, with each value
        // written once per axis.
        EXPECT_EQ(r.out, "  31 31 " + std::to_string(c.search) + " " + std::to_string(c.search) + " T " +
                             std::to_string(c.spacing) + " " + std::to_string(c.spacing) +
                             "\n default grid generated \n");
        EXPECT_FALSE(s->grid.grille.allocated());
        EXPECT_EQ(s->grid.mg, 0);
    }
}

// A grid whose node count no int32_t holds ends as an io_failure, its count never overflowing.
TEST_F(grid, node_count_beyond_an_int_is_too_many_grid_nodes) {
    struct huge {
        int32_t n, search;
        const char* what;
    };
    // At spacing 1 an axis has n - search + 1 nodes, for example 2147483647 - 63 + 1 = 2147483585.
    // In the last case each axis fits an int, but 65536 x 65536 is 2^32, which would wrap to 0 in
    // 32 bits.
    const huge cases[] = {
        {2147483647, -2147483647, "allocate the node table: too many grid nodes (4294967295 x 4294967295)"},
        {2147483647, 63, "allocate the node table: too many grid nodes (2147483585 x 2147483585)"},
        {65536, 1, "allocate the node table: too many grid nodes (65536 x 65536)"},
    };
    for (const huge& c : cases) {
        SCOPED_TRACE(c.what);
        s = std::make_unique<qel1_state>();
        params(c.n, c.n, 1, c.search, 1);
        // The output is captured directly and the call sits in a try block, because the
        // exception's text is checked as well as its type.
        console::capture cap;
        try {
            defaultmesh(*s);
            ADD_FAILURE() << "no failure";
        } catch (const io_failure& e) {
            EXPECT_EQ(std::string(e.what()), c.what);
        }
        // The failure has to come before the allocation, leaving no table behind.
        EXPECT_FALSE(s->grid.grille.allocated());
    }
}

// Mask levels at the 12 nodes of a 12 x 3 image (search box 1, spacing 2: x = 1, 3, ..., 11 and y = 1, 3).
class masked_grid : public grid {
protected:
    // Also called by hand in the middle of a test, to restore the parameters and the mask after
    // the state is replaced.
    void SetUp() override {
        grid::SetUp();
        params(12, 3, 1, 1, 2);
        mask.nx = 12;
        mask.ny = 3;
        mask.samples.assign(36, 255);
        // The levels sit on both sides of each threshold: 200 and above keeps a node, 20 to 199
        // drops it as soft, 19 and below makes it hard. The second row is the first one reversed,
        // so reading the mask upside down would select other nodes.
        const int32_t row1[] = {255, 200, 199, 20, 19, 0};
        const int32_t row3[] = {0, 19, 20, 199, 200, 255};
        for (int32_t i = 0; i < 6; ++i) {
            mask.at(1 + 2 * i, 1) = static_cast<uint16_t>(row1[i]);
            mask.at(1 + 2 * i, 3) = static_cast<uint16_t>(row3[i]);
        }
        mask.at(2, 2) = 7;  // not a node: only the minimum changes
        s->mek.yorn = "Y";
    }
    synth::grey_image mask;
};

TEST_F(masked_grid, mask_keeps_drops_and_zeroes) {
    synth::write_png(path("mask.png"), mask);
    s->mek.maskname = path("mask.png");
    const run_result r = mesh_and_select();
    ASSERT_FALSE(r.stopped) << r.out;
    EXPECT_EQ(kept(), (std::vector<node>{{1, 1}, {3, 1}, {9, 3}, {11, 3}}));
    // Soft-masked nodes appear in neither list, so the 12 nodes split into 4 kept, 4 hard and 4
    // that just vanish.
    EXPECT_EQ(hard(), (std::vector<node>{{9, 1}, {11, 1}, {1, 3}, {3, 3}}));
    EXPECT_EQ(s->grid.cpt2, 4);
    // The hard-mask table has a row for each node of the grid, although only cpt2 of them are
    // filled.
    EXPECT_EQ(s->grid.grilletmp2.n1(), 12);
    EXPECT_EQ(s->grid.ng, 1);
    const std::string legend =
        " MASK DEFINITION : gray level > 200 no masked\n"
        " \tundefined velocity : level > 20  soft mask \n"
        " \tnulle velocity     : level < 20  hard mask\n"
        "  USE 8 bits images only, no 16bits png please \n"
        " \n";
    EXPECT_NE(r.out.find(" reading png mask " + path("mask.png") + "\n"), std::string::npos) << r.out;
    // The 8 nodes dropped are the 4 hard and the 4 soft ones together.
    EXPECT_NE(r.out.find(" minmax du mask 0 255\n" + legend + " GRID: new_default\n noeud in et out  8 4 12\n"),
              std::string::npos)
        << r.out;
}

TEST_F(masked_grid, raw_mask_and_png_fallback) {
    synth::write_raw8(path("rawmask"), mask);
    s->mek.maskname = path("rawmask");
    run_result r = mesh_and_select();
    ASSERT_FALSE(r.stopped) << r.out;
    EXPECT_EQ(kept(), (std::vector<node>{{1, 1}, {3, 1}, {9, 3}, {11, 3}}));
    EXPECT_EQ(s->grid.cpt2, 4);
    EXPECT_TRUE(has_line(r.out, " 8 bits image ")) << r.out;
    EXPECT_TRUE(has_line(r.out, " MASK DEFINITION : gray level > 200 no masked")) << r.out;

    s = std::make_unique<qel1_state>();
    SetUp();
    synth::write_png(path("m.png"), mask);
    // The name in the state is changed as well, so later code sees the file that was really read.
    s->mek.maskname = path("m");  // no file "m": read as "m.png"
    r = mesh_and_select();
    ASSERT_FALSE(r.stopped) << r.out;
    EXPECT_EQ(s->mek.maskname, path("m.png"));
    EXPECT_EQ(s->grid.cpt2, 4);

    // ".png" beyond the name's field: a stop, not a cut name.
    s = std::make_unique<qel1_state>();
    SetUp();
    // The whole path is 117 characters long, so adding ".png" makes 121, one more than the field
    // holds. The image is written under that long name, so a missing file can't be the cause of
    // the stop.
    const std::string m = path(std::string(117 - path("").size(), 'm'));
    synth::write_png(m + ".png", mask);
    s->mek.maskname = m;
    r = mesh_and_select();
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.word, "read_input");
    EXPECT_TRUE(r.out.ends_with(" file name longer than 120 characters: " + m + ".png\n")) << r.out;
}

TEST_F(masked_grid, mask_of_every_node_soft_leaves_no_node) {
    // Level 100 lies in the soft range, so the nodes are neither kept nor listed as hard. The
    // stage has to finish with empty tables, here in intensity band mode too.
    mask.samples.assign(36, 100);
    synth::write_png(path("mask.png"), mask);
    s->mek.maskname = path("mask.png");
    s->mek.test_seuil = 1;
    const run_result r = mesh_and_select();
    ASSERT_FALSE(r.stopped) << r.out;
    EXPECT_EQ(s->grid.mg, 0);
    EXPECT_EQ(s->grid.cpt2, 0);
    EXPECT_EQ(s->grid.grille.n1(), 0);
    EXPECT_TRUE(has_line(r.out, " IB & IS allocated 0")) << r.out;
}

// The band mode adds columns 8 to 10 to the usual seven. They start at 0 and are checked in the
// last row, while column 3 still starts at -1.
TEST_F(grid, intensity_band_mode_gets_ten_columns) {
    params(20, 10, 3, 5, 5);
    s->mek.test_seuil = 1;
    ASSERT_FALSE(mesh_and_select().stopped);
    ASSERT_EQ(s->grid.grille.n2(), 10);
    for (int32_t c = 8; c <= 10; ++c) EXPECT_EQ(s->grid.grille(s->grid.mg, c), 0.0f);
    EXPECT_EQ(s->grid.grille(1, 3), -1.0f);
}

TEST_F(masked_grid, unusable_masks_stop) {
    struct bad_mask {
        const char* label;
        std::vector<std::string> lines;
    };
    // 6 x 6 has the same 36 samples as 12 x 3, so comparing only the number of samples would miss
    // the wrong shape. The message lists mask width, image width, mask height and image height.
    synth::grey_image wrong = mask;
    wrong.nx = 6;
    wrong.ny = 6;
    synth::write_png(path("size.png"), wrong);
    synth::grey_image deep = mask;
    deep.bits = 16;
    synth::write_png(path("deep.png"), deep);
    // Twelve pixels of 4 bits take 6 bytes a row, 18 in all; the RGB image below needs 12 x 3 x 3
    // = 108.
    synth::write_png_rows(path("four.png"), 12, 3, 4, PNG_COLOR_TYPE_GRAY, std::vector<unsigned char>(18, 0xFF));
    synth::write_png_rows(path("rgb.png"), 12, 3, 8, PNG_COLOR_TYPE_RGB, std::vector<unsigned char>(108, 0xFF));
    // One byte short of the 36 that a raw 12 x 3 mask needs.
    synth::write_bytes(path("short"), std::vector<unsigned char>(35, 255));
    const bad_mask cases[] = {
        {"size.png", {" Error in mask image size", "  6 12 6 3"}},
        {"deep.png", {" Mask MUST be code in 8 bits", " QEL1 STOPPED"}},
        {"four.png", {" Mask MUST be code in 8 bits", " QEL1 STOPPED"}},
        {"rgb.png", {" Only grey PNG images are supported :" + path("rgb.png")}},
        {"none.png", {" Can't open file " + path("none.png") + "!!!"}},
        {"short", {" Error reading image"}},
    };
    for (const bad_mask& c : cases) {
        SCOPED_TRACE(c.label);
        s->mek.maskname = path(c.label);
        const run_result r = mesh_and_select();
        EXPECT_TRUE(r.stopped);
        EXPECT_EQ(r.word, "");
        for (const std::string& l : c.lines) EXPECT_TRUE(has_line(r.out, l)) << l << "\n" << r.out;
        // The grid line is printed after the mask has been read, so its absence shows that the
        // stop came before any node was selected.
        EXPECT_FALSE(has_line(r.out, " GRID: new_default"));
    }
}

// User grid: file order, the search-box border (bounds inside), values beyond the second ignored.
TEST_F(grid, user_grid_file_nodes_in_file_order_inside_the_border) {
    params(20, 10, 3, 5, 5);
    s->grid.new_default = 0;
    // The first line gives the counts, 2 x 3 = 6 nodes. The last node, written with a Fortran
    // style d exponent, is (10, 8.5) and falls outside the upper bound 8.
    write_text("nodes.grd",
               "2 3 extra\n"
               "3 3\n"
               "2.5 3\n"           // half a pixel outside: dropped silently
               "18, 8 ignored\n"   // the upper bounds nx - 2 and ny - 2 are inside
               "18.5 8\n"
               "\n"
               "  10.75\n 4.25\n"  // one read may span lines
               "1e1 8.5d0\n");
    // The leading blanks are not part of the name: both stages print and open the trimmed path.
    s->mek.fgrille = "  " + path("nodes.grd");
    // The stages run separately here to show the state between them: defaultmesh keeps the file's
    // two counts and loads all 6 nodes, even those outside the border.
    run_result r = run([&] { defaultmesh(*s); });
    ASSERT_FALSE(r.stopped) << r.out;
    EXPECT_EQ(s->grid.mg, 2);
    EXPECT_EQ(s->grid.ng, 3);
    ASSERT_EQ(s->grid.grille.n1(), 6);
    EXPECT_EQ(s->grid.grille(2, 1), 2.5f);
    EXPECT_EQ(s->grid.grille(5, 2), 4.25f);
    EXPECT_TRUE(has_line(r.out, " open user grid" + path("nodes.grd"))) << r.out;

    r = run([&] { rd_grille(*s); });
    ASSERT_FALSE(r.stopped) << r.out;
    EXPECT_EQ(kept(), (std::vector<node>{{3, 3}, {18, 8}, {10.75f, 4.25f}}));
    // After the selection mg is the plain number of kept nodes and ng becomes 1, so the file's 2 x
    // 3 layout is gone.
    EXPECT_EQ(s->grid.mg, 3);
    EXPECT_EQ(s->grid.ng, 1);
    // Searching backwards from position 0 can only match at the start, so this tests that the
    // output begins with the text.
    EXPECT_EQ(r.out.rfind(" GRID: NOT new_default\n Open file grid: " + path("nodes.grd") + "\n Size is: 2 3 6\n", 0),
              0u)
        << r.out;
}

TEST_F(grid, user_grid_nodes_read_the_mask_at_their_truncated_index) {
    params(12, 3, 1, 1, 2);
    s->grid.new_default = 0;
    synth::grey_image mask;
    mask.nx = 12;
    mask.ny = 3;
    mask.samples.assign(36, 255);
    // The one black pixel has index 3 + (3 - 2) * 12 = 15. Rounding 3.9 instead of truncating it
    // would read pixel (4, 2) and keep the node.
    mask.at(3, 2) = 0;
    synth::write_png(path("mask.png"), mask);
    s->mek.yorn = "y";
    s->mek.maskname = path("mask.png");
    // index int(x + (3 - y) * 12): (3.9, 2) -> 15 = pixel (3, 2); (4, 2) -> pixel (4, 2);
    // (2.5, 2.5) -> int(8.5) = 8 = pixel (8, 3).
    write_text("g", "3 1\n3.9 2\n4 2\n2.5 2.5\n");
    s->mek.fgrille = path("g");
    ASSERT_FALSE(mesh_and_select().stopped);
    EXPECT_EQ(kept(), (std::vector<node>{{4, 2}, {2.5f, 2.5f}}));
    EXPECT_EQ(hard(), (std::vector<node>{{3.9f, 2}}));
}

// Without a mask every node reads 255 inside the table and 0 beyond its end: index int(x + (3 - y) * 12)
// of (0.5, 2) is 12, of (11, 1) 35, of (0, 0) 36 (the last entry), of (1, 0) 37 and of (11, 0) 47.
TEST_F(grid, without_a_mask_nodes_beyond_the_table_are_hard_masked) {
    params(12, 3, 1, 1, 2);
    s->mek.power4_dist = 1;  // the border reaches x = 0 and y = 0
    s->grid.new_default = 0;
    // "5 1" is the count line, not a node; the five nodes follow it.
    write_text("g", "5 1\n0.5 2\n11 1\n0 0\n1 0\n11 0\n");
    s->mek.fgrille = path("g");
    const run_result r = mesh_and_select();
    ASSERT_FALSE(r.stopped) << r.out;
    EXPECT_EQ(kept(), (std::vector<node>{{0.5f, 2}, {11, 1}, {0, 0}}));
    EXPECT_EQ(hard(), (std::vector<node>{{1, 0}, {11, 0}}));
}

TEST_F(grid, unreadable_grid_files_are_io_failures) {
    params(20, 10, 3, 5, 5);
    s->grid.new_default = 0;
    // Four nodes are announced, but the file ends after the x of the third.
    write_text("short", "2 2\n3 3\n4 4\n5\n");
    write_text("bad", "1 1\n3 x\n");
    // The numbers in the first line must be integers, while "nan" in the next file is refused as a
    // coordinate.
    write_text("realcount", "1.5 1\n3 3\n");
    write_text("nan", "1 1\nnan 3\n");
    for (const char* name : {"missing", "short", "bad", "realcount", "nan"}) {
        SCOPED_TRACE(name);
        s->mek.fgrille = path(name);
        EXPECT_THROW(run([&] { defaultmesh(*s); }), io_failure);
        // rd_grille has to fail by itself too, without relying on defaultmesh having refused the
        // file. The exception passes through run and is not turned into a stop.
        EXPECT_THROW(run([&] { rd_grille(*s); }), io_failure);
    }
    // The loop above has already shown that this file throws; here the message must name both the
    // file and the reason.
    try {
        s->mek.fgrille = path("short");
        run([&] { defaultmesh(*s); });
    } catch (const io_failure& e) {
        EXPECT_NE(std::string(e.what()).find(path("short")), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("unexpected end of file"), std::string::npos) << e.what();
    }
}

}  // namespace
