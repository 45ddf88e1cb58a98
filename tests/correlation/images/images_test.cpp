// Image loading: PNG and raw pairs, orientation and margin, the readers' failures, and the
// synthetic pair generator the other tests rely on.
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "console.hpp"
#include "qel1_state.hpp"
#include "rd_i12.hpp"
#include "rd_images.hpp"
#include "read_png.hpp"
#include "kit/scratch.hpp"
#include "stage_run.hpp"
#include "stop.hpp"
#include "synthpair.hpp"

using namespace qel1;

namespace fs = std::filesystem;

namespace {

// Samples are filled in file order, top row first, sample k holding first + step * k: ramp(5, 3,
// 8, 10, 1) runs from 10 to 24. The value is cast to 16 bits whatever bits says, so callers pick
// first and step to suit the depth.
synth::grey_image ramp(int32_t nx, int32_t ny, int32_t bits, int32_t first, int32_t step) {
    synth::grey_image g;
    g.nx = nx;
    g.ny = ny;
    g.bits = bits;
    for (int32_t k = 0; k < nx * ny; ++k) g.samples.push_back(static_cast<uint16_t>(first + step * k));
    return g;
}

// Writes the first half of the file from into to: a PNG cut short.
void write_first_half(const std::string& from, const std::string& to) {
    // Integer division drops the odd byte. What stays is the start of the file, so the PNG
    // signature and header survive and the damage only shows once the rows are decoded.
    std::vector<unsigned char> half(fs::file_size(from) / 2);
    std::FILE* fp = std::fopen(from.c_str(), "rb");
    // A fatal assertion leaves only this helper, which must return void for it; the calling test
    // goes on and meets the missing output file later.
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(std::fread(half.data(), 1, half.size(), fp), half.size());
    std::fclose(fp);
    synth::write_bytes(to, half);
}

// Gives each test a scratch directory and a state of its own. A test writes its files under
// path(), enters them with names() and calls load(), then checks both the transcript and the
// tables in s.
class images : public ::testing::Test {
protected:
    void SetUp() override { s = std::make_unique<qel1_state>(); }
    std::string path(const std::string& name) const { return dir / name; }
    void names(const std::string& a, const std::string& b) {
        s->mek.namea = a;
        s->mek.nameb = b;
    }
    // Goes through run(), so an orderly stop comes back as stopped, with the printed text in out
    // and the stop's word in word, instead of ending the test program.
    run_result load() {
        return run([&] { rd_images(*s); });
    }

    scratch_dir dir{"piv_images"};
    // Held by pointer so that loops over several cases can swap in a new state and no case sees
    // the tables, names or sizes of the one before.
    std::unique_ptr<qel1_state> s;
};

// The reference case for the loader: pixel values, table bounds, margin, the sizes copied into the
// state and the whole transcript of a good pair.
TEST_F(images, png_pair_is_turned_upside_down_inside_a_zero_margin) {
    const auto a = ramp(5, 3, 8, 10, 1), b = ramp(5, 3, 8, 100, 2);
    synth::write_png(path("a.png"), a);
    synth::write_png(path("b.png"), b);
    // Only the first name gets leading blanks; the check on namea below expects the loader to
    // strip them from the stored name.
    names("  " + path("a.png"), path("b.png"));
    const run_result r = load();
    ASSERT_FALSE(r.stopped) << r.out;

    const modimage& img = s->img;
    for (int32_t y = 1; y <= 3; ++y)
        for (int32_t x = 1; x <= 5; ++x) {
            // File row 0 is the highest y, so pixel (x, y) is sample (3 - y) * 5 + x - 1. For (2,
            // 2) that is sample 6, which holds 16 in A and 112 in B.
            EXPECT_EQ(img.imagea(x, y), 10 + (x - 1) + (3 - y) * 5) << x << "," << y;
            EXPECT_EQ(img.imageb(x, y), 100 + 2 * ((x - 1) + (3 - y) * 5)) << x << "," << y;
        }
    EXPECT_EQ(img.imagea(1, 3), 10);  // first byte of the file
    EXPECT_EQ(img.imagea(5, 1), 24);  // last byte
    // The margin is 100 cells wide on every side: 1 - 100 = -99 below, and 5 + 100 = 105 and 3 +
    // 100 = 103 above.
    EXPECT_EQ(img.imagea.lo1(), -99);
    EXPECT_EQ(img.imagea.hi1(), 105);
    EXPECT_EQ(img.imagea.lo2(), -99);
    EXPECT_EQ(img.imagea.hi2(), 103);
    // The two extreme corners of the table and the cells that touch the image on its left, right,
    // upper and lower side, where an orientation or offset error would leave a sample.
    for (auto [x, y] : {std::pair{0, 1}, {-99, -99}, {105, 103}, {6, 3}, {1, 4}, {1, 0}}) {
        EXPECT_EQ(img.imagea(x, y), 0);
        EXPECT_EQ(img.imageb(x, y), 0);
    }
    // The configured size was still 0 x 0; for PNG the size in the file replaces it, which is also
    // why the transcript reports a size error and yet the run goes on.
    EXPECT_EQ(s->mek.nx, 5);
    EXPECT_EQ(s->mek.ny, 3);
    EXPECT_EQ(img.nxa, 5);
    EXPECT_EQ(img.nyb, 3);
    EXPECT_EQ(s->mek.namea, path("a.png"));  // leading blanks removed

    // Compared as a whole, so wording, spacing and order all count. The last figures follow from
    // the ramps: A runs from 10 to 24 with mean 17, B from 100 to 128 with mean 114.
    const std::string expected = " rd_images" + path("a.png") + " & " + path("b.png") + "\n" +
                                 " reading png\n"
                                 " reading " + path("a.png") + ":::\n"
                                 " Image size  5 3 8 5 3 8\n"
                                 " Error in .qel, image size\n"
                                 " Real image size is  5  3 instead of  0  0\n"
                                 " nbpp 8\n"
                                 " reading png\n"
                                 " reading " + path("b.png") + ":::\n"
                                 " Image size  5 3 8 5 3 8\n"
                                 " Error in .qel, image size\n"
                                 " Real image size is  5  3\n"
                                 " Allocating imageB size  5 3\n"
                                 " nbpp 8\n"
                                 // min A, max A, mean A, min B / max B, mean B
                                 "  10 24 17 100\n"
                                 "  128 114\n";
    EXPECT_EQ(r.out, expected);
}

TEST_F(images, png_16_bit_samples_are_most_significant_byte_first) {
    // 0x1234 must give 4660; with the bytes swapped it would be 13330. 0xFFFF must stay 65535 and
    // not turn into -1, and 0x00FF tells a swap apart at the low end, as 65280.
    synth::write_grey_png(path("a.png"), 3, 1, 16, {0x1234, 0xFFFF, 0x00FF});
    synth::write_grey_png(path("b.png"), 3, 1, 16, {0, 1, 256});
    names(path("a.png"), path("b.png"));
    const run_result r = load();
    ASSERT_FALSE(r.stopped) << r.out;
    EXPECT_TRUE(has_line(r.out, " nbpp 16")) << r.out;
    EXPECT_EQ(s->img.imagea(1, 1), 4660);
    EXPECT_EQ(s->img.imagea(2, 1), 65535);
    EXPECT_EQ(s->img.imagea(3, 1), 255);
    EXPECT_EQ(s->img.imageb(3, 1), 256);
}

TEST_F(images, interlaced_png_reads_like_the_plain_one) {
    // The largest sample is 1 + 3 * 62 = 187, so narrowing the 16-bit samples to bytes on the next
    // line loses nothing.
    const auto a = ramp(9, 7, 8, 1, 3);
    std::vector<unsigned char> rows(a.samples.begin(), a.samples.end());
    // The same samples are written interlaced for A and plain for B, so comparing the two tables
    // is enough and no expected values are needed.
    synth::write_png_rows(path("a.png"), 9, 7, 8, PNG_COLOR_TYPE_GRAY, rows, true);
    synth::write_png(path("b.png"), a);
    names(path("a.png"), path("b.png"));
    ASSERT_FALSE(load().stopped);
    for (int32_t y = 1; y <= 7; ++y)
        for (int32_t x = 1; x <= 9; ++x) EXPECT_EQ(s->img.imagea(x, y), s->img.imageb(x, y));
}

// Every sample of 8- and 16-bit PNGs, plain and interlaced, lands at its pixel and the margin
// stays 0; sizes below, at and across the 8-pixel interlace block, and single rows and columns.
TEST_F(images, png_samples_of_every_shape_land_at_their_pixel) {
    struct shape {
        uint32_t nx, ny;
        int bits;
        bool interlaced;
    };
    // In a 1 x 1 image, or a single row or column, some interlace passes hold no pixels at all; 9,
    // 17 and 33 each end one pixel past a multiple of 8.
    const shape shapes[] = {{1, 1, 8, true},   {1, 1, 16, true},  {9, 7, 8, false}, {9, 7, 16, false},
                            {9, 7, 16, true},  {17, 3, 8, true},  {3, 17, 16, true}, {1, 12, 8, true},
                            {12, 1, 16, true}, {33, 21, 8, true}, {33, 21, 16, true}};
    for (const shape& c : shapes) {
        SCOPED_TRACE(std::to_string(c.nx) + "x" + std::to_string(c.ny) + " bits " + std::to_string(c.bits) +
                     (c.interlaced ? " interlaced" : ""));
        std::vector<unsigned char> rows;
        std::vector<int32_t> samples;
        // The seed depends only on the shape, so a failure repeats with the same samples on every
        // run.
        uint32_t seed = 12345 + c.nx * 7 + c.ny;
        for (uint32_t k = 0; k < c.nx * c.ny; ++k) {
            // Unsigned arithmetic wraps modulo 2^32 by definition, which the generator relies on.
            // The low bits of such a sequence repeat quickly, so the sample is taken from bit 8
            // upwards.
            seed = seed * 1103515245u + 12345u;
            const int32_t v = static_cast<int32_t>((seed >> 8) & (c.bits == 8 ? 0xFFu : 0xFFFFu));
            samples.push_back(v);
            // PNG stores 16-bit samples high byte first, so the high byte has to be pushed before
            // the low one.
            if (c.bits == 16) rows.push_back(static_cast<unsigned char>(v >> 8));
            rows.push_back(static_cast<unsigned char>(v & 0xFF));
        }
        synth::write_png_rows(path("a.png"), c.nx, c.ny, c.bits, PNG_COLOR_TYPE_GRAY, rows, c.interlaced);
        // B always holds the same samples without interlacing, so a failure in A alone points to
        // the interlaced path.
        synth::write_png_rows(path("b.png"), c.nx, c.ny, c.bits, PNG_COLOR_TYPE_GRAY, rows, false);
        s = std::make_unique<qel1_state>();
        names(path("a.png"), path("b.png"));
        const run_result r = load();
        ASSERT_FALSE(r.stopped) << r.out;
        const int32_t nx = static_cast<int32_t>(c.nx), ny = static_cast<int32_t>(c.ny);
        for (const table2<int32_t>* t : {&s->img.imagea, &s->img.imageb}) {
            // These are fatal because the loops below index right up to the bounds; with a smaller
            // table they would read outside it.
            ASSERT_EQ(t->lo1(), -99);
            ASSERT_EQ(t->hi1(), nx + 100);
            ASSERT_EQ(t->lo2(), -99);
            ASSERT_EQ(t->hi2(), ny + 100);
            for (int32_t y = -99; y <= ny + 100; ++y)
                for (int32_t x = -99; x <= nx + 100; ++x) {
                    const bool inside = x >= 1 && x <= nx && y >= 1 && y <= ny;
                    // Undoes the flip to find the sample in file order. For 9 x 7, pixel (1, 7) is
                    // sample 0 and pixel (9, 1) is sample 6 * 9 + 8 = 62. Outside the image the
                    // margin value 0 is expected.
                    const int32_t want = inside ? samples[static_cast<std::size_t>((ny - y) * nx + x - 1)] : 0;
                    if ((*t)(x, y) != want) {
                        ADD_FAILURE() << "pixel " << x << " " << y << ": " << (*t)(x, y) << " instead of " << want;
                        // Stops at the first wrong pixel: one misplaced row would otherwise print
                        // a failure for each of its pixels.
                        return;
                    }
                }
        }
    }
}

// Depths other than 8 and 16, plain or interlaced, leave the image at 0 after a full image.
TEST_F(images, grey_png_of_1_2_4_bits_leaves_the_image_at_zero_after_a_full_one) {
    for (const int bits : {1, 2, 4})
        for (const bool interlaced : {false, true}) {
            SCOPED_TRACE("bits " + std::to_string(bits) + (interlaced ? " interlaced" : ""));
            const uint32_t nx = 11, ny = 9;
            // Rows are padded to whole bytes: 11 pixels take 2 bytes at 1 bit, 3 bytes at 2 bits
            // and 6 bytes at 4 bits.
            const std::size_t rowbytes = (nx * static_cast<uint32_t>(bits) + 7) / 8;
            // A step of 0 makes A a flat 200. If samples of the first image were carried over into
            // the second, they would show up as 200 in B.
            synth::write_png(path("full.png"), ramp(11, 9, 8, 200, 0));
            synth::write_png_rows(path("odd.png"), nx, ny, bits, PNG_COLOR_TYPE_GRAY,
                                  std::vector<unsigned char>(rowbytes * ny, 0xA5), interlaced);
            s = std::make_unique<qel1_state>();
            names(path("full.png"), path("odd.png"));
            const run_result r = load();
            ASSERT_FALSE(r.stopped) << r.out;
            EXPECT_TRUE(has_line(r.out, " nbpp " + std::to_string(bits))) << r.out;
            EXPECT_EQ(s->img.imagea(1, 1), 200);
            // Covers the margin too: the bounds are 11 + 100 and 9 + 100.
            for (int32_t y = -99; y <= 109; ++y)
                for (int32_t x = -99; x <= 111; ++x) ASSERT_EQ(s->img.imageb(x, y), 0) << x << " " << y;
        }
}

// Here the unsupported depth comes first: A stays at 0, the run is not stopped, and B is still
// read normally.
TEST_F(images, grey_png_of_4_bits_leaves_the_image_at_zero) {
    // Two pixels share a byte, so each row of 4 takes 2 bytes. All the pixels are nonzero, so a 0
    // in the table cannot have come from the file.
    synth::write_png_rows(path("a.png"), 4, 2, 4, PNG_COLOR_TYPE_GRAY, {0x12, 0x34, 0xFF, 0xEE});
    synth::write_png(path("b.png"), ramp(4, 2, 8, 1, 1));
    names(path("a.png"), path("b.png"));
    const run_result r = load();
    ASSERT_FALSE(r.stopped) << r.out;
    EXPECT_TRUE(has_line(r.out, " nbpp 4")) << r.out;
    for (int32_t y = 1; y <= 2; ++y)
        for (int32_t x = 1; x <= 4; ++x) EXPECT_EQ(s->img.imagea(x, y), 0);
    EXPECT_EQ(s->img.imageb(1, 2), 1);
}

TEST_F(images, name_without_extension_falls_back_to_png) {
    synth::write_png(path("a.png"), ramp(2, 2, 8, 5, 1));
    synth::write_png(path("b.png"), ramp(2, 2, 8, 9, 1));
    names(path("a"), path("b"));
    const run_result r = load();
    ASSERT_FALSE(r.stopped) << r.out;
    // The fallback stores the extended name only for the second image; the first keeps the name as
    // it was given.
    EXPECT_EQ(s->mek.nameb, path("b.png"));
    EXPECT_EQ(s->mek.namea, path("a"));
    EXPECT_EQ(s->img.imagea(1, 2), 5);
    // Sample 3 of the ramp, 9 + 3 = 12, is the last in the file and so lands at the lower right.
    EXPECT_EQ(s->img.imageb(2, 1), 12);

    // A second name that ".png" takes beyond its field stops instead of opening a cut name.
    const std::string b = path(std::string(117 - path("").size(), 'b'));
    // The name is padded to 117 characters, which fits the 120 of the field; ".png" brings it to
    // 121, one too many. The file does exist under the long name, so the stop cannot be put down
    // to a missing file.
    synth::write_png(b + ".png", ramp(2, 2, 8, 9, 1));
    s = std::make_unique<qel1_state>();
    names(path("a"), b);
    const run_result r2 = load();
    EXPECT_TRUE(r2.stopped);
    // This stop carries a word, unlike the refusals of unreadable pairs further down, where it is
    // empty.
    EXPECT_EQ(r2.word, "read_input");
    EXPECT_TRUE(r2.out.ends_with(" file name longer than 120 characters: " + b + ".png\n")) << r2.out;
}

// Raw camera files: the file length decides between 8 and 12 bits.
TEST_F(images, raw_pair_depth_follows_the_file_length) {
    struct raw_case {
        const char* label;
        std::vector<unsigned char> bytes;  // of a 2 x 2 image
        const char* depth_line;
        std::vector<int32_t> pixels;  // file order
    };
    // With 4 pixels the limit lies at 8 bytes: 7 bytes are still read as 8-bit, 8 or more as two
    // bytes per pixel, and surplus bytes are ignored. Here the low byte comes first, the opposite
    // of PNG: 0x34, 0x12 gives 4660. That is more than 12 bits can hold, so the value is not cut
    // to 12 bits.
    const raw_case cases[] = {
        {"exactly npix bytes", {1, 2, 3, 250}, " 8 bits image ", {1, 2, 3, 250}},
        {"between npix and 2 npix", {1, 2, 3, 250, 7, 7, 7}, " 8 bits image ", {1, 2, 3, 250}},
        {"2 npix bytes", {0x34, 0x12, 0xFF, 0x0F, 0, 0, 1, 0}, "  Image 12 bits", {4660, 4095, 0, 1}},
        {"longer than 2 npix", {0x34, 0x12, 0xFF, 0x0F, 0, 0, 1, 0, 9, 9, 9}, "  Image 12 bits", {4660, 4095, 0, 1}},
    };
    for (const raw_case& c : cases) {
        SCOPED_TRACE(c.label);
        s = std::make_unique<qel1_state>();
        synth::write_bytes(path("a.raw"), c.bytes);
        synth::write_bytes(path("b.raw"), c.bytes);
        names(path("a.raw"), path("b.raw"));
        // A raw file carries no size, so it has to be configured before loading.
        s->mek.nx = 2;
        s->mek.ny = 2;
        const run_result r = load();
        ASSERT_FALSE(r.stopped) << r.out;
        EXPECT_TRUE(has_line(r.out, " allocating image A & B  2 2")) << r.out;
        EXPECT_TRUE(has_line(r.out, " Reading image " + path("a.raw"))) << r.out;
        EXPECT_TRUE(has_line(r.out, c.depth_line)) << r.out;
        // Raw images are flipped like PNG ones: the first sample in the file is the upper left
        // pixel (1, 2).
        EXPECT_EQ(s->img.imagea(1, 2), c.pixels[0]);
        EXPECT_EQ(s->img.imagea(2, 2), c.pixels[1]);
        EXPECT_EQ(s->img.imagea(1, 1), c.pixels[2]);
        EXPECT_EQ(s->img.imageb(2, 1), c.pixels[3]);
        EXPECT_EQ(s->img.imagea(0, 2), 0);
        EXPECT_EQ(s->img.nxb, 2);
        EXPECT_EQ(s->img.nya, 2);
    }
}

TEST_F(images, raw_reader_prints_the_range_and_fails_on_a_short_first_record) {
    synth::write_bytes(path("a.raw"), {9, 3, 200, 4});
    // Filled with -1, a value no sample of these files can give, so an element left unwritten
    // would show.
    std::vector<int32_t> px(4, -1);
    const run_result ok = run([&] { EXPECT_EQ(rd_i12(fixed_text<120>(path("a.raw")), 4, px, "px"), 0); });
    EXPECT_TRUE(has_line(ok.out, " Intensite min/max:  3 200")) << ok.out;
    EXPECT_EQ(px, (std::vector<int32_t>{9, 3, 200, 4}));

    std::vector<int32_t> more(5, -1);
    // Asks for 5 pixels from a file of 4 bytes. The reader reports this through its return value,
    // 1, and a printed line; it does not stop the run itself.
    const run_result short_file = run([&] { EXPECT_EQ(rd_i12(fixed_text<120>(path("a.raw")), 5, more, "more"), 1); });
    EXPECT_TRUE(has_line(short_file.out, " Error reading image")) << short_file.out;
    const run_result missing = run([&] { EXPECT_EQ(rd_i12(fixed_text<120>(path("none.raw")), 4, px, "px"), 1); });
    EXPECT_EQ(missing.out, " Error reading image\n");
}

TEST_F(images, raw_reader_without_conversion_keeps_signed_bytes) {
    // The name field holds 64 characters: keep the path short.
    const std::string raw = (fs::temp_directory_path() / "piv_r12only.raw").string();
    ASSERT_LE(raw.size(), 64u);
    synth::write_bytes(raw, {0x01, 0xFF, 0x80, 0x7F});
    // The buffer length sets the pixel count, two bytes per pixel, so 4 bytes mean 2 pixels. The
    // bytes keep their bit pattern as signed values: 0xFF becomes -1 and 0x80 becomes -128.
    std::vector<int8_t> b(4, 0);
    const run_result two = run([&] { EXPECT_EQ(rd_i12_only(fixed_text<64>(raw), b), 0); });
    EXPECT_EQ(b, (std::vector<int8_t>{1, -1, -128, 127}));
    EXPECT_FALSE(has_line(two.out, " problems during read operation"));

    std::vector<int8_t> c(6, 5);  // npix 3: the second record is incomplete
    // Returns 0 although data is missing; only the printed line tells the caller that the second
    // record was not read.
    const run_result one = run([&] { EXPECT_EQ(rd_i12_only(fixed_text<64>(raw), c), 0); });
    EXPECT_TRUE(has_line(one.out, " problems during read operation")) << one.out;
    // The first record of 3 bytes arrives. The fourth byte, 0x7F, belongs to the incomplete record
    // and is not stored, so the rest keeps its 5.
    EXPECT_EQ(c, (std::vector<int8_t>{1, -1, -128, 5, 5, 5}));

    fs::remove(raw);
    const run_result none = run([&] { EXPECT_EQ(rd_i12_only(fixed_text<64>(raw), c), 1); });
    EXPECT_TRUE(has_line(none.out, " Error reading image"));
    EXPECT_FALSE(fs::exists(raw));  // a missing file is not created
}

TEST(test_png, finds_the_last_png) {
    // The result is the position of the last ".png" counted from 1, which leaves 0 free to mean
    // that there is none: in "x.png/y.png" it starts at the eighth character.
    EXPECT_EQ(test_png(fixed_text<120>("a.png")), 2);
    EXPECT_EQ(test_png(fixed_text<120>("x.png/y.png")), 8);
    EXPECT_EQ(test_png(fixed_text<120>("mask.tif")), 0);
    EXPECT_EQ(test_png(fixed_text<120>("")), 0);
}

// The two files of a pair are decoded at once: whichever fails, in its header or in its rows, the
// transcript is that of reading one file after the other, up to the stop.
TEST_F(images, failing_png_of_a_pair_keeps_the_reading_order) {
    synth::write_png(path("ok.png"), ramp(4, 3, 8, 0, 1));
    synth::write_png(path("big.png"), ramp(64, 64, 8, 0, 1));
    synth::write_bytes(path("text.png"), {'h', 'e', 'l', 'l', 'o', '\n'});
    write_first_half(path("big.png"), path("cut.png"));
    synth::write_png_rows(path("rgb.png"), 2, 2, 8, PNG_COLOR_TYPE_RGB, std::vector<unsigned char>(12, 7));
    // The lines printed once the header has been read. They are expected for cut.png and rgb.png,
    // but not for text.png, whose header already fails before a size is known.
    const auto opened = [&](const std::string& n, const std::string& size) {
        return " reading png\n reading " + path(n) + ":::\n Image size " + size + "\n";
    };
    // The full transcript of a good first image. It must come out complete before any line about
    // the second, even if the second has already failed.
    const std::string ok_a = opened("ok.png", " 4 3 8 4 3 8") +
                             " Error in .qel, image size\n Real image size is  4  3 instead of  0  0\n nbpp 8\n";
    const auto refused = [&](const std::string& n) { return " Can not read image :" + path(n) + "\n"; };
    struct failure {
        std::string a, b, transcript;
    };
    // In the last three cases A fails, so nothing about B may be printed, whether B is good, cut
    // short or no PNG at all.
    const failure cases[] = {
        {"ok.png", "cut.png",
         ok_a + opened("cut.png", " 64 64 8 64 64 8") + " Error reading file\n" + refused("cut.png")},
        {"ok.png", "text.png",
         ok_a + " reading png\n reading " + path("text.png") + ":::\n Error reading file\n" + refused("text.png")},
        {"ok.png", "rgb.png",
         ok_a + opened("rgb.png", " 2 2 8 2 2 8") + " Only grey PNG images are supported :" + path("rgb.png") + "\n" +
             refused("rgb.png")},
        {"ok.png", "none.png",
         ok_a + " reading png\n reading " + path("none.png") + ":::\n Can't open file " + path("none.png") + "!!!\n" +
             refused("none.png")},
        {"cut.png", "ok.png", opened("cut.png", " 64 64 8 64 64 8") + " Error reading file\n" + refused("cut.png")},
        {"cut.png", "cut.png", opened("cut.png", " 64 64 8 64 64 8") + " Error reading file\n" + refused("cut.png")},
        {"cut.png", "text.png", opened("cut.png", " 64 64 8 64 64 8") + " Error reading file\n" + refused("cut.png")},
    };
    for (const failure& c : cases) {
        SCOPED_TRACE(c.a + " & " + c.b);
        s = std::make_unique<qel1_state>();
        names(path(c.a), path(c.b));
        const run_result r = load();
        EXPECT_TRUE(r.stopped);
        // Equality rather than a search for single lines: an extra, missing or swapped line fails
        // the case.
        EXPECT_EQ(r.out, " rd_images" + path(c.a) + " & " + path(c.b) + "\n" + c.transcript);
    }
}

// Every way an image pair can be refused: the lines printed and a silent orderly stop.
TEST_F(images, unreadable_pairs_stop_with_their_message) {
    synth::write_png(path("ok.png"), ramp(4, 3, 8, 0, 1));
    synth::write_png(path("small.png"), ramp(3, 3, 8, 0, 1));
    synth::write_bytes(path("text.png"), {'h', 'e', 'l', 'l', 'o', '\n'});
    synth::write_png(path("full.png"), ramp(64, 64, 8, 0, 1));
    write_first_half(path("full.png"), path("cut.png"));
    synth::write_png_rows(path("rgb.png"), 2, 2, 8, PNG_COLOR_TYPE_RGB, std::vector<unsigned char>(12, 7));
    synth::write_png_rows(path("pal.png"), 2, 2, 8, PNG_COLOR_TYPE_PALETTE, std::vector<unsigned char>(4, 1));
    synth::write_png_rows(path("ga.png"), 2, 2, 8, PNG_COLOR_TYPE_GRAY_ALPHA, std::vector<unsigned char>(8, 1));
    synth::write_bytes(path("a.raw"), std::vector<unsigned char>(16, 1));

    // nx and ny are the configured size. It matters for the raw pairs; the PNG cases leave it at
    // 0. lines need only appear somewhere in the output, in any order.
    struct refusal {
        std::string a, b;
        int32_t nx, ny;
        std::vector<std::string> lines;
    };
    const std::string grey = "Only grey PNG images are supported :";
    // a.raw holds 16 bytes, just enough for 4 x 4. short.raw is not written in this test, so the
    // last case is a second file that does not exist.
    const refusal cases[] = {
        {path("a.tif"), path("b.tif"), 4, 4, {" TIFF images are not supported :" + path("a.tif")}},
        {path("none"), path("none2"), 4, 4, {" CANNOT FIND IMAGE FILES"}},
        {path("none.png"), path("ok.png"), 0, 0,
         {" Can't open file " + path("none.png") + "!!!", " Can not read image :" + path("none.png")}},
        {path("ok.png"), path("none.png"), 0, 0,
         {" Can't open file " + path("none.png") + "!!!", " Can not read image :" + path("none.png")}},
        {path("text.png"), path("ok.png"), 0, 0, {" Error reading file", " Can not read image :" + path("text.png")}},
        {path("cut.png"), path("ok.png"), 0, 0, {" Error reading file", " Can not read image :" + path("cut.png")}},
        {path("rgb.png"), path("ok.png"), 0, 0,
         {" " + grey + path("rgb.png"), " Can not read image :" + path("rgb.png")}},
        {path("pal.png"), path("ok.png"), 0, 0, {" " + grey + path("pal.png")}},
        {path("ga.png"), path("ok.png"), 0, 0, {" " + grey + path("ga.png")}},
        {path("ok.png"), path("small.png"), 0, 0, {" Images of different size : 4 3 3 3"}},
        {path("a.raw"), path("a.raw"), 0, 4, {" Raw image size must be at least 1 x 1 :" + path("a.raw") + " 0 4"}},
        {path("a.raw"), path("short.raw"), 4, 4, {" Error reading image"}},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.a + " & " + c.b);
        s = std::make_unique<qel1_state>();
        names(c.a, c.b);
        s->mek.nx = c.nx;
        s->mek.ny = c.ny;
        const run_result r = load();
        EXPECT_TRUE(r.stopped);
        // An empty word is what makes the stop silent: the reason is in the printed lines alone.
        EXPECT_EQ(r.word, "");
        for (const std::string& l : c.lines) EXPECT_TRUE(has_line(r.out, l)) << l << "\n" << r.out;
    }
}

// A configured raw size whose table (margin included) no table can hold is an io_failure, not a crash;
// a sparse file is long enough for the size.
TEST_F(images, raw_pair_too_large_for_any_table_is_an_io_failure) {
    synth::write_bytes(path("a.raw"), std::vector<unsigned char>(16, 1));
    // 2^31 bytes cover the 2147483600 pixels, so the length check passes and the run gets as far
    // as the table. Its upper bound, nx + 100 = 2147483700, is beyond the largest int32_t,
    // 2147483647.
    fs::resize_file(path("a.raw"), std::uintmax_t{1} << 31);
    names(path("a.raw"), path("a.raw"));
    s->mek.nx = 2147483600;
    s->mek.ny = 1;
    // rd_images is called directly here, with only the console captured, so that the exception
    // reaches the catch below and its text can be compared.
    console::capture cap;
    try {
        rd_images(*s);
        ADD_FAILURE() << "no failure";
    } catch (const io_failure& e) {
        EXPECT_EQ(std::string(e.what()), "allocate table imagea: image size 2147483600 x 1 too large");
    }
    // The line comes out before the allocation is tried, so the user sees the size that failed.
    EXPECT_TRUE(has_line(cap.text(), " allocating image A & B  2147483600 1")) << cap.text();
}

// A raw file shorter than the configured image stops the run before any table is sized from the
// configuration: nothing is read and no image is allocated.
TEST_F(images, raw_files_shorter_than_the_configured_size_stop_before_any_table) {
    synth::write_bytes(path("k.raw"), std::vector<unsigned char>(1000, 1));
    synth::write_bytes(path("16.raw"), std::vector<unsigned char>(16, 1));
    synth::write_bytes(path("15.raw"), std::vector<unsigned char>(15, 1));
    struct short_case {
        std::string a, b;
        int32_t nx, ny;
    };
    // 46341 is the smallest side whose square, 2147488281, no longer fits an int32_t; a pixel
    // count computed in 32 bits would overflow and could let the file pass. 2000000000 squared is
    // 4 * 10^18, which still fits 64 bits, as does twice that.
    const short_case cases[] = {
        {path("k.raw"), path("k.raw"), 20000, 20000},
        {path("k.raw"), path("k.raw"), 46341, 46341},
        {path("16.raw"), path("16.raw"), 2000000000, 2000000000},
        {path("16.raw"), path("15.raw"), 4, 4},  // only the second one is short
        {path("16.raw"), path("none.raw"), 4, 4},
    };
    for (const short_case& c : cases) {
        SCOPED_TRACE(c.a + " & " + c.b + " " + std::to_string(c.nx) + " x " + std::to_string(c.ny));
        s = std::make_unique<qel1_state>();
        names(c.a, c.b);
        s->mek.nx = c.nx;
        s->mek.ny = c.ny;
        const run_result r = load();
        EXPECT_TRUE(r.stopped);
        EXPECT_EQ(r.word, "");
        // There is no "Reading image" line: both lengths are checked before the first file is
        // read, even when only the second is short.
        EXPECT_EQ(r.out, " rd_images" + c.a + " & " + c.b + "\n allocating image A & B  " + std::to_string(c.nx) +
                             " " + std::to_string(c.ny) + "\n Error reading image\n");
        EXPECT_FALSE(s->img.imagea.allocated());
        EXPECT_FALSE(s->img.imageb.allocated());
    }
}

// The exchange buffer holds 33,554,432 bytes: a 4096 x 4096 16-bit image fits exactly.
TEST_F(images, png_larger_than_the_exchange_buffer_is_refused) {
    std::vector<unsigned char> rows(2 * 4096 * 4096, 0);
    // Two marker bytes show that the buffer holds the samples as they stand in the file, high byte
    // first, not yet turned into numbers.
    rows[0] = 0x12;
    rows[1] = 0x34;
    synth::write_png_rows(path("fits.png"), 4096, 4096, 16, PNG_COLOR_TYPE_GRAY, rows);
    // One more column adds 2 * 4096 = 8192 bytes, which takes the image just past the capacity.
    rows.resize(2 * 4097 * 4096);
    synth::write_png_rows(path("big.png"), 4097, 4096, 16, PNG_COLOR_TYPE_GRAY, rows);
    rows = {};

    modexchg ex;
    run([&] { from_png(path("fits.png"), ex); });
    EXPECT_EQ(ex.nbpp, 16);
    ASSERT_EQ(ex.in.size(), modexchg::capacity);
    EXPECT_EQ(ex.in[0], 0x12);
    EXPECT_EQ(ex.in[1], 0x34);

    // The same buffer is used again, so nbpp has to change from 16 to -1: that value is how
    // from_png tells its caller about the refusal.
    const run_result r = run([&] { from_png(path("big.png"), ex); });
    EXPECT_EQ(ex.nbpp, -1);
    EXPECT_TRUE(has_line(r.out, " PNG image larger than the exchange buffer :" + path("big.png"))) << r.out;
}

// The generator's convention is the one the correlation measures: a particle at (x, y) in A is at
// (x + dx, y + dy) in B, y upwards.
TEST(synthpair, integer_shift_moves_the_pattern_along_x_and_up) {
    synth::pair_options o;
    o.nx = 64;
    o.ny = 48;
    o.seed = 3;
    const synth::image_pair p = synth::make_pair(o, 3.0, 2.0);
    ASSERT_EQ(p.a.samples.size(), 64u * 48u);
    int differing = 0;
    // The loops end at 64 - 3 and 48 - 2, so that the shifted pixel (x + 3, y + 2) stays inside B.
    for (int32_t y = 1; y <= 46; ++y)
        for (int32_t x = 1; x <= 61; ++x) {
            ASSERT_EQ(p.b.at(x + 3, y + 2), p.a.at(x, y)) << x << "," << y;
            // Counts the pixels that differ without the shift. On a flat image the equality above
            // would hold for any shift and prove nothing.
            differing += p.a.at(x, y) != p.b.at(x, y);
        }
    EXPECT_GT(differing, 500);  // the images hold particles, not a flat background

    // (x, y) with y upwards is file row ny - y: the pattern of A one row lower in the file is B's.
    const synth::image_pair q = synth::make_pair(o, 0.0, 1.0);
    // With a shift of one pixel up, the top row of B is the second row of A, which starts at
    // sample nx in file order.
    EXPECT_EQ(q.b.samples[0], q.a.samples[static_cast<std::size_t>(o.nx)]);

    modimage img;
    // fill_table must use the loader's layout, first sample at upper left and a zero margin of
    // 100, so that tests can skip the files and still get the same table.
    synth::fill_table(img.imagea, p.a);
    EXPECT_EQ(img.imagea(1, 48), p.a.samples[0]);
    EXPECT_EQ(img.imagea(64, 1), p.a.samples.back());
    EXPECT_EQ(img.imagea(-99, 148), 0);
}

TEST(synthpair, seeded_field_with_noise_is_reproducible) {
    synth::pair_options o;
    o.nx = 40;
    o.ny = 30;
    o.noise = 4;
    o.seed = 11;
    // The displacement changes from pixel to pixel, so this goes through the overload that takes a
    // field instead of a constant shift.
    const auto field = [](double x, double y, double& u, double& v) {
        u = 0.05 * y;
        v = -0.02 * x;
    };
    const synth::image_pair p1 = synth::make_pair(o, field), p2 = synth::make_pair(o, field);
    EXPECT_EQ(p1.a.samples, p2.a.samples);
    EXPECT_EQ(p1.b.samples, p2.b.samples);
    o.seed = 12;
    // Guards against a generator that ignores its seed, which the two equalities above would not
    // notice.
    EXPECT_NE(synth::make_pair(o, field).a.samples, p1.a.samples);

    o.noise = 0;
    o.bits = 16;
    // With no noise and no displacement the two images must be identical.
    const synth::image_pair still = synth::make_pair(o, [](double, double, double& u, double& v) { u = v = 0; });
    EXPECT_EQ(still.a.samples, still.b.samples);
    // 8-bit samples end at 255, so a peak above 20000 shows that the brightness follows bits.
    EXPECT_GT(*std::max_element(still.a.samples.begin(), still.a.samples.end()), 20000);
}

}  // namespace
