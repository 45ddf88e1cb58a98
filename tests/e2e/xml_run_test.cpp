// qel1 driven by the XML configuration of the example pair gives the vectors of the ".cmx" run.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "kit/cdf.hpp"
#include "kit/programs.hpp"

namespace {

namespace fs = std::filesystem;

using cdf_fixture::variable;

// Runs the built qel1 in a working directory that SetUp takes from example_dir and TearDown
// deletes, so configurations and results are named relative to dir. One test runs the XML and the
// ".cmx" configuration of the pair and compares the two netCDF files; the others write a malformed
// or an incomplete configuration and expect status 1 with a given message. Each test looks at the
// exit status before or beside the printed text, which is shown when a check fails.
class XmlRun : public ::testing::Test {
protected:
    void SetUp() override { dir = e2e::example_dir("xml"); }
    void TearDown() override { fs::remove_all(dir); }
    e2e::result qel1(const std::string& config) {
        return e2e::run_in(dir, e2e::program("sources/correlation/qel1") + " -f " + config);
    }
    fs::path dir;
};

TEST_F(XmlRun, SameVectorsAsTheCmxRun) {
    const e2e::result xml = qel1("pair.xml");
    ASSERT_EQ(xml.status, 0) << xml.out;
    const e2e::result cmx = qel1("pair.cmx");
    ASSERT_EQ(cmx.status, 0) << cmx.out;
    EXPECT_NE(xml.out.find(" read_xml\n Image1:pair_a.png\n"), std::string::npos) << xml.out;
    EXPECT_NE(xml.out.find("\n End of read_xml\n"), std::string::npos);
    EXPECT_NE(xml.out.find("\n pair_xml**\n"), std::string::npos);
    EXPECT_NE(xml.out.find("\n RETURN :  0\n"), std::string::npos);

    for (const char* name : {"vec_X", "vec_Y", "vec_U", "vec_V", "vec_C", "vec_F"}) {
        // The two runs write different files, pair_xml.nc and pair.nc, so the second leaves the
        // first one's result in place for this comparison.
        const std::vector<float> a = variable(dir / "pair_xml.nc", name);
        const std::vector<float> b = variable(dir / "pair.nc", name);
        // Two empty vectors compare equal, so the next check alone would pass on them.
        EXPECT_FALSE(a.empty()) << name;
        EXPECT_EQ(a, b) << name;
    }
}

TEST_F(XmlRun, MalformedFileStopsWithItsLine) {
    fs::remove(dir / "pair_xml.nc");  // in case a demonstration run left one in examples/
    std::ofstream(dir / "bad.xml") << "<qel1>\n  <image1>pair_a.png</image2>\n</qel1>\n";
    const e2e::result r = qel1("bad.xml");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(" read_xml\n ERROR STOP IN LINKLIST: YOU CAN NOT CLOSE THIS TAG: image2\n (line 2 )!\n"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(dir / "pair_xml.nc"));
}

TEST_F(XmlRun, MissingOutputNameStops) {
    std::ofstream(dir / "short.xml") << "<qel1><image1>pair_a.png</image1><image2>pair_b.png</image2></qel1>\n";
    const e2e::result r = qel1("short.xml");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\n Name of outputFileName must be given\nSTOP read_input\n"), std::string::npos) << r.out;
}

}  // namespace
