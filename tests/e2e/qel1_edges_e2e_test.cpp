// qel1 at the edges of its inputs: runs whose tables exceed an address-space limit name the table
// that failed, and the older style's output names do not overwrite one another.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "kit/programs.hpp"

namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
#define NO_ADDRESS_LIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NO_ADDRESS_LIMIT 1
#endif
#endif

// An example file with some of its lines (numbered from 1) replaced.
void write_from(const fs::path& dir, const std::string& from, const std::string& to,
                const std::map<int, std::string>& lines) {
    std::ifstream in(dir / from);
    std::ofstream out(dir / to);
    std::string line;
    for (int i = 1; std::getline(in, line); ++i) {
        const auto it = lines.find(i);
        out << (it == lines.end() ? line : it->second) << "\n";
    }
}

class Qel1Edges : public ::testing::Test {
protected:
    void SetUp() override {
        dir = e2e::example_dir(std::string("edges_") +
                               testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override { fs::remove_all(dir); }
    e2e::result qel1(const std::string& config, const std::string& limit_kb = "") {
        const std::string run = e2e::program("sources/correlation/qel1") + " -f " + config;
        return e2e::run_in(dir, limit_kb.empty() ? run : "(ulimit -v " + limit_kb + " && exec " + run + ")");
    }
    fs::path dir;
};

}  // namespace

// Each run asks for more than the limit allows in another table; the one line on standard error
// names it. Raw images are sparse files of the configured size. The limits leave room for the
// tables made before the one that fails, and little for what follows.
TEST_F(Qel1Edges, AllocationFailuresNameTheTable) {
#ifdef NO_ADDRESS_LIMIT
    GTEST_SKIP() << "no address-space limit under the address sanitizer";
#endif
    for (const auto& [name, size] : {std::pair{"a20.raw", 400000000}, {"a4.raw", 16000000}}) {
        std::ofstream(dir / name).put('\x10');
        fs::resize_file(dir / name, size);
    }
    write_from(dir, "pair.cmx", "raw20.cmx",
               {{2, "image_a  = a20.raw"}, {3, "image_b = a20.raw"}, {7, "image size          20000 20000"}});
    // 15.5 million nodes at spacing 1: the node table fits, the list of the kept nodes does not.
    write_from(dir, "pair.cmx", "raw4.cmx",
               {{2, "image_a  = a4.raw"},
                {3, "image_b = a4.raw"},
                {7, "image size          4000 4000"},
                {11, "grid spacing        1 1"}});
    // 194 x 130 nodes at spacing 1 with search boxes of 127 on the 320 x 256 pair.
    write_from(dir, "pair.xml", "fft.xml",
               {{13, "  <searchBoxesSize_X>127</searchBoxesSize_X>"},
                {14, "  <searchBoxesSize_Y>127</searchBoxesSize_Y>"},
                {18, "  <gridSpacing_X>1</gridSpacing_X>"},
                {19, "  <gridSpacing_Y>1</gridSpacing_Y>"},
                {26, "  <corrMod>1</corrMod>"}});
    const struct {
        const char* config;
        const char* limit;
        const char* table;
        const char* line;  // the whole line, where the sizes are certain
    } cases[] = {
        {"raw20.cmx", "1500000", "raw_pixels",
         "\nqel1: allocate table raw_pixels(1:400000000), 400000000 elements of 4 bytes: out of memory\n"},
        {"raw4.cmx", "750000", "kept_nodes", nullptr},
        {"fft.xml", "1500000", "r",
         "\nqel1: allocate table r(1:25220, 1:128, 1:128), 413204480 elements of 4 bytes: out of memory\n"},
    };
    const std::regex failure(
        "\nqel1: allocate table ([A-Za-z_0-9]+)\\((-?[0-9]+:-?[0-9]+(, )?)+\\), [0-9]+ elements of [0-9]+ bytes: "
        "out of memory\n$");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        const e2e::result r = qel1(c.config, c.limit);
        EXPECT_EQ(r.status, 2) << r.out;
        std::smatch m;
        if (!std::regex_search(r.out, m, failure)) {
            ADD_FAILURE() << r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 400));
            continue;
        }
        EXPECT_EQ(m[1].str(), c.table) << m[0];
        if (c.line) {
            EXPECT_EQ(m[0].str(), std::string(c.line));
        }
    }
}

// Runs of one folder whose older-style base names have no extension, or a "." only in their folder
// part, each write a file of their own.
TEST_F(Qel1Edges, OlderStyleNamesWithoutExtensionKeepTheirFiles) {
    fs::create_directory(dir / "out");
    const std::string names[] = {"seriesA", "seriesB", "./out/run01"};
    for (const std::string& n : names) {
        write_from(dir, "pair.mek", "run.mek", {{3, n}});
        const e2e::result r = qel1("run.mek");
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("\n " + n + "_gg**\n"), std::string::npos) << r.out;
    }
    for (const char* f : {"seriesA_gg.nc", "seriesB_gg.nc", "out/run01_gg.nc"}) EXPECT_TRUE(fs::exists(dir / f)) << f;
    EXPECT_FALSE(fs::exists(dir / "_gg.nc"));
    EXPECT_FALSE(fs::exists(dir / "._gg.nc"));
    EXPECT_NE(e2e::read_file(dir / "seriesA_gg.nc"), "");
}
