// qel1 and keldmark on inputs that ask for more than they hold: sizes no file confirms, and names
// longer than their fields. The runs that could allocate much run under an address-space limit.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "kit/programs.hpp"

namespace {

namespace fs = std::filesystem;

// Every file below dir with its contents.
std::map<std::string, std::string> tree(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        files[fs::relative(e.path(), dir).string()] = ss.str();
    }
    return files;
}

// The example configuration with some of its lines (numbered from 1) replaced.
void write_cmx(const fs::path& dir, const std::string& name, const std::map<int, std::string>& lines) {
    std::ifstream in(dir / "pair.cmx");
    std::ofstream out(dir / name);
    std::string line;
    for (int i = 1; std::getline(in, line); ++i) {
        const auto it = lines.find(i);
        out << (it == lines.end() ? line : it->second) << "\n";
    }
}

// 1 GB of address space: far more than the example needs, far less than the sizes asked for.
std::string limited(const std::string& command) { return "(ulimit -v 1000000 && exec " + command + ")"; }

// The address sanitizer reserves more address space than the limit allows.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_ADDRESS_SANITIZER() GTEST_SKIP() << "no address-space limit under the address sanitizer"
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SKIP_UNDER_ADDRESS_SANITIZER() GTEST_SKIP() << "no address-space limit under the address sanitizer"
#endif
#endif
#ifndef SKIP_UNDER_ADDRESS_SANITIZER
#define SKIP_UNDER_ADDRESS_SANITIZER() (void)0
#endif

class Limits : public ::testing::Test {
protected:
    void SetUp() override { dir = e2e::example_dir(std::string("limits_") + info()->name()); }
    void TearDown() override { fs::remove_all(dir); }
    static const testing::TestInfo* info() { return testing::UnitTest::GetInstance()->current_test_info(); }
    e2e::result qel1(const std::string& cmx) {
        return e2e::run_in(dir, limited(e2e::program("sources/correlation/qel1") + " -f " + cmx));
    }
    fs::path dir;
};

}  // namespace

// Tiny raw files with a huge declared size stop with the loader's message, before any table is made.
TEST_F(Limits, RawFilesSmallerThanTheDeclaredSizeStop) {
    SKIP_UNDER_ADDRESS_SANITIZER();
    std::ofstream(dir / "a.raw", std::ios::binary) << std::string(1000, '\x10');
    std::ofstream(dir / "b.raw", std::ios::binary) << std::string(1000, '\x10');
    for (const std::string n : {"20000", "46341"}) {
        SCOPED_TRACE(n);
        write_cmx(dir, "raw.cmx",
                  {{2, "image_a  = a.raw"}, {3, "image_b = b.raw"}, {7, "image size          " + n + " " + n}});
        const e2e::result r = qel1("raw.cmx");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("\n allocating image A & B  " + n + " " + n + "\n Error reading image\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("qel1:"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(dir / "raw.nc"));
    }
}

// The reader's early grid uses sizes no image has confirmed: it builds nothing, and the run either
// stops at the box-size check or goes on with the size of the images.
TEST_F(Limits, EarlyGridFromAbsurdSizesNeitherCrashesNorAllocates) {
    SKIP_UNDER_ADDRESS_SANITIZER();
    struct absurd {
        const char* label;
        std::map<int, std::string> lines;
        int status;
        const char* expect;
    };
    const std::string box_stop = "\nSTOP read_input\n";
    const absurd cases[] = {
        {"search box -50000000", {{9, "search box          -50000000 -50000000"}}, 1, " Box sizes must satisfy"},
        {"search box -2147483647", {{9, "search box          -2147483647 -2147483647"}}, 1, " Box sizes must satisfy"},
        {"image size 40000 x 40000, spacing 2",
         {{7, "image size          40000 40000"}, {11, "grid spacing        2 2"}},
         0,
         "\n RETURN :  0\n"},
        {"bounds near 2^31, spacing 1",
         {{7, "image size          2147483647 2147483647"},
          {9, "search box          -2147483647 -2147483647"},
          {11, "grid spacing        1 1"}},
         1,
         " Box sizes must satisfy"},
    };
    for (const absurd& c : cases) {
        SCOPED_TRACE(c.label);
        write_cmx(dir, "big.cmx", c.lines);
        const e2e::result r = qel1("big.cmx");
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.expect), std::string::npos) << r.out;
        if (c.status != 0) {
            EXPECT_TRUE(r.out.ends_with(box_stop)) << r.out;
        }
        EXPECT_EQ(r.out.find("qel1:"), std::string::npos) << r.out;
    }
}

// A 125-character path is refused before anything is opened. Cut to 120 characters it would name a
// neighbouring file (".../rrr", which keldmark completes to ".../rrr.nc", and ".../pai" for qel1);
// no file changes and none is made.
TEST_F(Limits, NamesLongerThanTheirFieldAreRefused) {
    const std::string qel1 = e2e::program("sources/correlation/qel1");
    ASSERT_EQ(e2e::run_in(dir, qel1 + " -f pair.cmx").status, 0);
    const fs::path deep = dir / std::string(115 - dir.string().size(), 'd');
    fs::create_directory(deep);
    for (const char* f : {"pair.cmx", "pair_a.png", "pair_b.png"}) fs::copy_file(dir / f, deep / f);
    fs::copy_file(dir / "pair.cmx", deep / "pai");
    fs::copy_file(dir / "pair.nc", deep / "rrrun.nc");
    fs::copy_file(dir / "pair.nc", deep / "rrr.nc");
    const std::string config = (deep / "pair.cmx").string(), result = (deep / "rrrun.nc").string();
    ASSERT_EQ(config.size(), 125u);
    ASSERT_EQ(result.size(), 125u);
    const auto before = tree(dir);

    struct refusal {
        std::string command, name, word;
    };
    const refusal cases[] = {
        {e2e::program("sources/keldmark/keldmark") + " -f " + result + " -fi1 1", result, "Stopped"},
        {qel1 + " -f " + config, config, "STOP read_input"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.command);
        const e2e::result r = e2e::run_in(dir, c.command);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(r.out.ends_with(" file name longer than 120 characters: " + c.name + "\n" + c.word + "\n"))
            << r.out;
        EXPECT_TRUE(tree(dir) == before);
    }
}
