// XML configuration reader: keys, defaults, echo lines, stops and the library's failures.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <unistd.h>

#include "console.hpp"
#include "read_xml.hpp"
#include "stop.hpp"

using namespace qel1;

namespace {

// Fixture for tests that put XML text into a file of a private directory and run read_xml on it.
// The read helper builds a new state, lets a preset change it, runs one pass and returns the
// printed text, leaving stopped_ and word_ for the checks. Tests that need a missing file, a
// second file or the text printed before an io_failure call read_xml directly on the state made by
// the constructor.
class ReadXml : public ::testing::Test {
protected:
    ReadXml() {
        // The process id separates test programs running at the same time, the counter separates
        // fixtures within one process.
        static std::atomic<int> counter{0};
        dir_ = std::filesystem::temp_directory_path() /
               ("read_xml_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::create_directories(dir_);
        s_ = std::make_unique<qel1_state>();
        s_->cdf.convect_flow = 1;  // as the driver sets it
    }
    ~ReadXml() override {
        // With an error code a failed removal does not throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::string write(const std::string& content, const std::string& name = "run.xml") {
        const auto path = (dir_ / name).string();
        // The temporary stream is closed at the end of the statement, so the content is on disk
        // before the path is returned.
        std::ofstream(path) << content;
        return path;
    }

    // Reads the pass from the file holding the text into a fresh state (a second read into one state
    // would repeat the list "LIST1"); the printed lines and the stop word, if any.
    std::string read(const std::string& content, int32_t pass = 1,
                     const std::function<void(qel1_state&)>& preset = {}) {
        s_ = std::make_unique<qel1_state>();
        s_->cdf.convect_flow = 1;
        // The preset runs after convect_flow is set, so that a test can override it, and before
        // the file name, which it cannot change.
        if (preset) preset(*s_);
        s_->mek.configfilename = write(content);
        console::capture cap;
        // A test may call read several times, so the result of the previous call is cleared first.
        stopped_ = false;
        word_.clear();
        try {
            read_xml(*s_, pass);
        } catch (const stop& e) {
            stopped_ = true;
            word_ = e.word;
        }
        return cap.text();
    }

    // Supplies the three keys without which the first pass stops, so that a test states just the
    // keys it is about.
    static std::string qel1(const std::string& keys) {
        return "<qel1><image1>a.png</image1><image2>b.png</image2><outputFileName>run7.nc</outputFileName>" + keys +
               "</qel1>";
    }

    std::filesystem::path dir_;
    std::unique_ptr<qel1_state> s_;
    // A stop may carry an empty word, so word_ alone does not tell whether the run stopped.
    bool stopped_ = false;
    std::string word_;
};

// The whole text is compared, which fixes the order of the keys and the wording of each default.
// Some defaults are taken without a line of their own, such as the grid spacing of 15.
TEST_F(ReadXml, OnlyTheRequiredKeys) {
    const std::string out = read(qel1(""));
    EXPECT_FALSE(stopped_);
    EXPECT_EQ(out,
              " read_xml\n"
              " Image1:a.png\n"
              " Image2:b.png\n"
              " outputFileName:run7.nc\n"
              " no mask defined, using default grid\n"
              " No correlation box size defined, using default 31 pixels\n"
              " No correlation box size defined, using default 31 pixels\n"
              " No search box, using default 63 pixels\n"
              " No search box, using default 63 pixels\n"
              " No smooth coeff defined, using default 1.0\n"
              " No delta time defined between image paire, using default 1.0\n"
              " No absolut time defined , using default 0.0\n"
              " No pixcmx defined , using default 1.0\n"
              " No pixcmy defined , using default 1.0\n"
              " No grid are defined, creating a regular one\n"
              " End of read_xml\n");
    const modmek& m = s_->mek;
    const modnetcdf& c = s_->cdf;
    EXPECT_EQ(m.namea, "a.png");
    EXPECT_EQ(m.nameb, "b.png");
    EXPECT_EQ(m.outputfilename, "run7.nc");
    EXPECT_EQ(m.yorn, "n");
    EXPECT_EQ(m.ibsx, 31);
    EXPECT_EQ(m.ibsy, 31);
    EXPECT_EQ(m.isrx, 63);
    EXPECT_EQ(m.isry, 63);
    EXPECT_EQ(m.dxshift, 15);
    EXPECT_EQ(m.dyshift, 15);
    EXPECT_EQ(m.roi, 1.0f);
    EXPECT_EQ(m.fgrille, "n");
    // Without a grid key the name becomes "n" and a regular grid is requested.
    EXPECT_EQ(s_->grid.new_default, 1);
    EXPECT_EQ(c.dt, 1.0f);
    EXPECT_EQ(c.dt2, 1.0f);
    EXPECT_EQ(c.t0, 0.0f);
    EXPECT_EQ(c.pixcmx, 1.0f);
    EXPECT_EQ(c.pixcmy, 1.0f);
    EXPECT_EQ(c.convect_flow, 1);
    EXPECT_EQ(s_->corr.corrmod, 0);
    EXPECT_EQ(c.hart, 0);
    // This reader sets the letters to "Z", where read_mek_info takes them from the image names.
    EXPECT_EQ(c.img1, "Z");
    EXPECT_EQ(c.img4, "Z");
    EXPECT_EQ(m.ratio, 1);
}

// Every key has a value other than its default where that is possible, and the text also holds a
// comment, a repeated dt and an unknown key, which pass without a message. Blanks around a value
// are removed, as the echo of "  a.png " shows.
TEST_F(ReadXml, EveryKey) {
    const std::string out = read(
        "<?xml version=\"1.0\"?>\n"
        "<!-- first pass -->\n"
        "<qel1>\n"
        "  <image1>  a.png </image1>\n"
        "  <image2>b.png</image2>\n"
        "  <outputFileName>out/run7.nc</outputFileName>\n"
        "  <mask>n</mask>\n"
        "  <imageSize_X>512</imageSize_X> <imageSize_Y>384</imageSize_Y>\n"
        "  <correlationBoxesSize_X>32</correlationBoxesSize_X>\n"
        "  <correlationBoxesSize_Y>33</correlationBoxesSize_Y>\n"
        "  <searchBoxesSize_X>64</searchBoxesSize_X>\n"
        "  <searchBoxesSize_Y>65</searchBoxesSize_Y>\n"
        "  <ro>0.5</ro>\n"
        "  <globalShift_X>2.5</globalShift_X>\n"
        "  <globalShift_Y>2.5</globalShift_Y>\n"
        "  <gridSpacing_X>16</gridSpacing_X> <gridSpacing_Y>12</gridSpacing_Y>\n"
        "  <dt>0.002</dt> <dt>9</dt>\n"
        "  <absolut_time_T0>1.5d0</absolut_time_T0>\n"
        "  <pixcmx>12.5</pixcmx> <pixcmy>13</pixcmy>\n"
        "  <grid>n</grid>\n"
        "  <convectFlow>0</convectFlow>\n"
        "  <corrMod>2</corrMod>\n"
        "  <hart>y</hart>\n"
        "  <unknown>ignored</unknown>\n"
        "</qel1>\n",
        1, [](qel1_state& s) {
            // Values other than 0 make it visible that the reader resets both fields.
            s.mek.intensity_min = 7;
            s.mek.test_seuil = 1;
        });
    EXPECT_FALSE(stopped_);
    // The echo shows the values as given: 32 and 64 are printed although 31 and 63 are stored. The
    // keys mask and corrMod are echoed, while grid "n", convectFlow and hart leave no line.
    EXPECT_EQ(out,
              " read_xml\n"
              " Image1:a.png\n"
              " Image2:b.png\n"
              " outputFileName:out/run7.nc\n"
              " maskName:n\n"
              " imageSize_X : 512\n"
              " imageSize_Y : 384\n"
              " correlationBoxesSize_X : 32\n"
              " correlationBoxesSize_Y : 33\n"
              " searchBoxesSize_X : 64\n"
              " searchBoxesSize_Y : 65\n"
              " ro : 0.5\n"
              " globalShift_X : 2.5\n"
              " globalShift_Y : 2.5\n"
              " gridSpacing_X : 16\n"
              " gridSpacing_Y : 12\n"
              " dt : 0.002\n"
              " absolut_time_T0 : 1.5\n"
              " pixcmx : 12.5\n"
              " pixcmy : 13\n"
              " corrMod : 2\n"
              " End of read_xml\n");
    const modmek& m = s_->mek;
    const modnetcdf& c = s_->cdf;
    EXPECT_EQ(m.yorn, "n");
    EXPECT_EQ(m.nx, 512);
    EXPECT_EQ(m.ny, 384);
    EXPECT_EQ(m.ibsx, 31);  // made odd without a message
    EXPECT_EQ(m.ibsy, 33);
    EXPECT_EQ(m.isrx, 63);
    EXPECT_EQ(m.isry, 65);
    EXPECT_EQ(m.roi, 0.5f);
    // Shifts are rounded to whole pixels with halves going away from zero, so 2.5 becomes 3 and
    // not 2. The y shift also changes its sign, unlike the offset in the older style.
    EXPECT_EQ(m.xoffset, 3);
    EXPECT_EQ(m.yoffset, -3);
    EXPECT_EQ(m.dxshift, 16);
    EXPECT_EQ(m.dyshift, 12);
    EXPECT_EQ(c.dt, 0.002f);  // the first of two
    EXPECT_EQ(c.dt2, 0.002f);
    EXPECT_EQ(c.t0, 1.5f);
    EXPECT_EQ(c.t02, 1.5f);
    EXPECT_EQ(c.pixcmx, 12.5f);
    EXPECT_EQ(c.pixcmy, 13.0f);
    EXPECT_EQ(s_->grid.new_default, 1);
    EXPECT_EQ(c.convect_flow, 0);
    EXPECT_EQ(s_->corr.corrmod, 2);
    EXPECT_EQ(c.hart, 1);
    EXPECT_EQ(m.intensity_min, 0);  // the XML style never sets the minima or the band
    EXPECT_EQ(m.test_seuil, 0);
}

// A lower case letter matters for some values: mask "N" is taken as a file name and turns the mask
// on, and hart "Y" leaves hart at 0, where "n" and "y" in EveryKey have their special meaning.
// Negative shifts mirror the positive ones: -2.5 gives -3 in x and 3 in y.
TEST_F(ReadXml, ValueRules) {
    read(qel1("<globalShift_X>-2.5</globalShift_X><globalShift_Y>-2.5</globalShift_Y><mask>N</mask>"
              "<grid>nodes.txt</grid><convectFlow>oui</convectFlow><hart>Y</hart><dt>0.25</dt>"));
    EXPECT_EQ(s_->mek.xoffset, -3);
    EXPECT_EQ(s_->mek.yoffset, 3);
    EXPECT_EQ(s_->mek.yorn, "y");
    EXPECT_EQ(s_->mek.maskname, "N");
    EXPECT_EQ(s_->mek.fgrille, "nodes.txt");
    // The test creates no nodes.txt; the name is kept without a stop, and no regular grid is
    // requested.
    EXPECT_EQ(s_->grid.new_default, 0);
    EXPECT_EQ(s_->cdf.convect_flow, 1);
    EXPECT_EQ(s_->cdf.hart, 0);
    EXPECT_EQ(s_->cdf.dt, 0.25f);
    EXPECT_EQ(s_->cdf.t0, 0.0f);

    // Starting from 0 shows that "o" itself turns convect_flow on, since the usual starting value
    // is 1.
    const std::string out = read(qel1("<grid>nodes.txt</grid><convectFlow>o</convectFlow>"), 1,
                                 [](qel1_state& s) { s.cdf.convect_flow = 0; });
    EXPECT_NE(out.find("\n Grid file :nodes.txt\n"), std::string::npos);
    EXPECT_EQ(s_->cdf.convect_flow, 1);
}

// Each case gives one key more than the case before or leaves out another, and the text ends at
// the first one missing. The keys are asked for in the order image1, image2, outputFileName.
TEST_F(ReadXml, MissingRequiredKeys) {
    struct c {
        std::string text;
        std::string out;
    };
    for (const c& k : {
             c{"<qel1><image2>b.png</image2></qel1>", " read_xml\n Name of First image must be given\n"},
             c{"<qel1><image1>a.png</image1></qel1>",
               " read_xml\n Image1:a.png\n Name of second image must be given\n"},
             c{"<qel1><image1>a.png</image1><image2>b.png</image2></qel1>",
               " read_xml\n Image1:a.png\n Image2:b.png\n Name of outputFileName must be given\n"},
         }) {
        EXPECT_EQ(read(k.text), k.out);
        EXPECT_TRUE(stopped_);
        // The word marks a stop of the reader itself; the failures of the XML library below stop
        // with an empty word.
        EXPECT_EQ(word_, "read_input");
    }
}

// The output shows when each failure is noticed. A wrong closing tag or a missing qel1 element
// ends the run before any key is echoed, while an empty dt is met after the defaults of the keys
// before it. A value of 300 characters already fails at the 256 of the library, ahead of the limit
// of 120 for names.
TEST_F(ReadXml, LibraryFailures) {
    struct c {
        std::string text;
        std::string out;
    };
    for (const c& k : {
             c{"<qel1>\n<image1>a.png</image2>\n</qel1>",
               " read_xml\n ERROR STOP IN LINKLIST: YOU CAN NOT CLOSE THIS TAG: image2\n (line 2 )!\n"},
             c{"<qel2>" + std::string("<image1>a.png</image1>") + "</qel2>",
               " read_xml\n ERROR INLINKLIST SELECTTAG: COULD NOT FIND THE  1. tag: qel1 IN THE ACTUAL LAYER\n"},
             c{qel1("<dt></dt>"),
               " read_xml\n Image1:a.png\n Image2:b.png\n outputFileName:run7.nc\n"
               " no mask defined, using default grid\n No correlation box size defined, using default 31 pixels\n"
               " No correlation box size defined, using default 31 pixels\n"
               " No search box, using default 63 pixels\n No search box, using default 63 pixels\n"
               " No smooth coeff defined, using default 1.0\n"
               " ERROR STOP IN LINKLIST: CAN NOT GET R8 VALUE FOR ID: dt\n"},
             c{"<qel1><image1>" + std::string(300, 'x') + "</image1></qel1>",
               " read_xml\n ERROR STOP IN LINKLIST: SIZE OF STRING ARRAY IN GETSTRING IS TOO SMALL:  256 300\n"},
         }) {
        EXPECT_EQ(read(k.text), k.out);
        EXPECT_TRUE(stopped_);
        EXPECT_EQ(word_, "");
    }

    // Two numbers for a key that takes one are refused rather than cut to the first.
    const std::string out = read(qel1("<imageSize_X>1 2</imageSize_X>"));
    EXPECT_TRUE(stopped_);
    EXPECT_NE(out.find("\n ERROR STOP IN LINKLIST: GETSAFE: THE NUMERICAL INPUT IS LARGER THAN THE PROVIDED ARRAY! "
                       "THE ID WAS: imageSize_X\n"),
              std::string::npos);
}

TEST_F(ReadXml, NumberThatDoesNotReadEndsTheRun) {
    // The read helper is not used because the io_failure would pass through it; a capture in the
    // test itself keeps the message readable after the throw.
    s_->mek.configfilename = write(qel1("<corrMod>1.5</corrMod>"));
    console::capture cap;
    EXPECT_THROW(read_xml(*s_, 1), io_failure);
    EXPECT_NE(cap.text().find(" ERROR STOP: UNALLOWED SIGN WHILE TRYING TO READNUMERICAL INPUT: corrMod.\n"),
              std::string::npos);
}

// The file is never written. The run ends with a stop, not an io_failure, and the first line is
// printed before the file is looked for.
TEST_F(ReadXml, MissingFile) {
    s_->mek.configfilename = (dir_ / "none.xml").string();
    console::capture cap;
    EXPECT_THROW(read_xml(*s_, 1), stop);
    EXPECT_EQ(cap.text(), " read_xml\n ERROR STOP: " + (dir_ / "none.xml").string() + " NOT FOUND\n");
}

TEST_F(ReadXml, SecondPassFromAGivenFile) {
    // Both elements stand in one file with different first images, so "a.png" in namea proves that
    // pass 2 read qel2.
    const std::string file = write(
        "<qel1><image1>x</image1></qel1>"
        "<qel2><image1>a.png</image1><image2>b.png</image2><inputFileName>in.nc</inputFileName>"
        "<outputFileName>out.nc</outputFileName><imageSize_X>96</imageSize_X><imageSize_Y>80</imageSize_Y>"
        "<correlationBoxesSize_X>16</correlationBoxesSize_X><gridSpacing_X>20</gridSpacing_X>"
        "<pixcmx>4</pixcmx><decimalShift>y</decimalShift><deformation>n</deformation></qel2>",
        "second.xml");
    // These values stand for a first pass. The file has no search box keys, and isrx must still be
    // 31 at the end, not the default 63 of the first pass. Likewise deform starts at 1 so that "n"
    // has something to change.
    s_->mek.isrx = 31;
    s_->mek.isry = 31;
    s_->mek.deform = 1;
    s_->cdf.pixcmx = 2.0f;
    console::capture cap;
    read_xml(*s_, 2, file);
    const std::string out = cap.text();
    EXPECT_EQ(s_->mek.configfilename, file);
    EXPECT_EQ(s_->mek.namea, "a.png");
    EXPECT_EQ(s_->mek.inputfilename, "in.nc");
    EXPECT_NE(out.find(" inputFileName:in.nc\n outputFileName:out.nc\n"), std::string::npos);
    EXPECT_EQ(s_->mek.ibsx, 15);
    EXPECT_EQ(s_->mek.ibsy, 31);
    // In the second pass the scale goes to the _out fields, with 1.0 for the missing y value, and
    // the pixcmx of the first pass stays at 2.0.
    EXPECT_EQ(s_->cdf.pixcmx_out, 4.0f);
    EXPECT_EQ(s_->cdf.pixcmy_out, 1.0f);
    EXPECT_EQ(s_->cdf.pixcmx, 2.0f);
    EXPECT_EQ(s_->mek.corrdec, 1);
    EXPECT_EQ(s_->mek.deform, 0);
    EXPECT_EQ(s_->mek.isrx, 31);
    // The grid is announced for the second pass; the driver's call after the images builds it.
    EXPECT_NE(
        out.find(" No grid are defined, creating a regular one\n  16 31 31 31 T 20 15\n default grid generated \n"),
        std::string::npos)
        << out;
    EXPECT_FALSE(s_->grid.grille.allocated());

    // The second pass also requires inputFileName and asks for it before outputFileName, which is
    // given here but not echoed.
    const std::string missing = read(
        "<qel2><image1>a.png</image1><image2>b.png</image2><outputFileName>o.nc</outputFileName></qel2>", 2);
    EXPECT_EQ(missing, " read_xml\n Image1:a.png\n Image2:b.png\n Name of input fileName must be given\n");
    EXPECT_EQ(word_, "read_input");
}

// File names longer than their 120-character field stop the run with the name whole; 120 fit.
TEST_F(ReadXml, NamesLongerThanTheirFieldStop) {
    const std::string fits(120, 'f'), too_long = std::string(121, 'l');
    struct long_case {
        std::string xml;
        std::string before;  // the last line printed before the message
    };
    // Each name is one character too long. The second has a leading blank, which is neither
    // counted nor printed, and the last line before the message shows that the name is not echoed
    // as accepted.
    const long_case cases[] = {
        {"<qel1><image1>" + too_long + "</image1></qel1>", " read_xml\n"},
        {"<qel1><image1>a.png</image1><image2> " + too_long + "</image2></qel1>", " Image1:a.png\n"},
        {qel1("<mask>" + too_long + "</mask>"), " outputFileName:run7.nc\n"},
        {qel1("<grid>" + too_long + "</grid>"), " No pixcmy defined , using default 1.0\n"},
    };
    for (const long_case& c : cases) {
        SCOPED_TRACE(c.xml);
        const std::string out = read(c.xml);
        EXPECT_TRUE(stopped_);
        EXPECT_EQ(word_, "read_input");
        // Testing the end of the text shows that nothing follows the message and that all 121
        // characters are printed.
        EXPECT_TRUE(out.ends_with(c.before + " file name longer than 120 characters: " + too_long + "\n")) << out;
    }

    const std::string out = read("<qel1><image1>" + fits + "</image1><image2>" + fits +
                                 "</image2><outputFileName>" + too_long + "</outputFileName><mask>" + fits +
                                 "</mask><grid>" + fits + "</grid></qel1>");
    EXPECT_FALSE(stopped_) << out;
    EXPECT_EQ(s_->mek.namea, fits);
    EXPECT_EQ(s_->mek.maskname, fits);
    EXPECT_EQ(s_->mek.fgrille, fits);
    EXPECT_EQ(s_->mek.outputfilename, too_long);  // a 256-character field
}

}  // namespace
