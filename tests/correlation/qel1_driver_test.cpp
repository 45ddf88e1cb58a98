/*
 * Checks how qel1 reads its command line and how it forms the base name of its output. The
 * command-line tests pass argument lists through run_qel1, which gives each run a fresh state and
 * hands back the printed text and whether the run stopped. The name test bypasses the command
 * line: it fills the configuration fields of a state by hand and calls output_base_name directly.
 */
#include <gtest/gtest.h>

#include "console.hpp"
#include "output_name.hpp"
#include "qel1.hpp"
#include "stage_run.hpp"
#include "stop.hpp"

using namespace qel1;

namespace {

run_result run_qel1(const std::vector<std::string>& args) {
    auto s = std::make_unique<qel1_state>();
    return run([&] { qel1_run(*s, args); });
}

}  // namespace

TEST(Qel1CommandLine, UsageVersionAndNames) {
    const std::string usage = " Usage -f configfile; -V version\n";
    const std::string version = " QEL1 version : 20081117\n";
    struct {
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {{}, usage},
        {{"x", "y"}, usage},
        {{"-f"}, usage},
        {{"x", "-V"}, version},
        {{"-f", "a.xml", "-V"}, " QEL1 use a.xml for the processing parameters\n" + version},
        {{"-f", "-V"}, " QEL1 use -V for the processing parameters\n" + version},
    };
    // The word after -f is taken as a name and is still looked at as an option: -f -V first
    // reports -V as the file and then prints the version.
    for (const auto& c : cases) {
        const run_result r = run_qel1(c.args);
        EXPECT_TRUE(r.stopped);
        EXPECT_EQ(r.word, "");
        EXPECT_EQ(r.out, c.text);
    }
}

TEST(Qel1CommandLine, LaterNameWinsAndBannerFollows) {
    const run_result r = run_qel1({"-f", "x", "-f", "/nonexistent/y.cmx"});
    const std::string expected_start =
        " QEL1 use x for the processing parameters\n"
        " QEL1 use /nonexistent/y.cmx for the processing parameters\n" +
        std::string(70, '*') + "\n" +
        "* QEL1 version 20060710, PIV image cross-correlation                 *\n" + std::string(70, '*') + "\n" +
        " Error while opening :";
    // Comparing a prefix leaves the text after the colon free; an output shorter than the prefix
    // fails.
    EXPECT_EQ(r.out.substr(0, expected_start.size()), expected_start);
    EXPECT_TRUE(r.stopped);
}

TEST(Qel1OutputName, RulesByConfigurationStyle) {
    struct {
        int xml, cmx;
        const char* config;
        const char* fpix;
        const char* output;
        const char* img1;
        const char* img2;
        const char* base;
    } cases[] = {
        {1, 0, "a.xml", "", "res.nc", "Z", "Z", "res"},
        {1, 0, "a.xml", "", "res", "Z", "Z", "res"},
        {1, 0, "a.xml", "", "  run7.nc", "Z", "Z", "run7"},
        {0, 0, "run.cfg", "../data/run.pix", "", "a", "b", "../data/run_ab"},
        {0, 0, "run.cfg", "run", "", "a", "b", "run_ab"},
        {0, 0, "run.cfg", "../data/run", "", "a", "b", "../data/run_ab"},
        {0, 1, "/d/exp_12.cmx", "", "", "b", "c", "/d/exp_bc"},
        {0, 1, "/d/exp_12.cmx", "", "", "x", "c", "/d/exp_12.nc"},
        {0, 1, "exp.cmx", "", "", "a", "b", "exp.cmx_ab"},
    };
    // In the table, ../data/run stays whole because its dots belong to the directory. exp_12.cmx
    // with images b and c loses 12 and gains bc, while exp.cmx has no underscore to cut at and
    // keeps its whole name.
    for (const auto& c : cases) {
        auto s = std::make_unique<qel1_state>();
        s->mek.xml = c.xml;
        s->mek.cmx = c.cmx;
        s->mek.configfilename = c.config;
        s->mek.fpix = c.fpix;
        s->mek.outputfilename = c.output;
        s->cdf.img1 = c.img1;
        s->cdf.img2 = c.img2;
        EXPECT_EQ(output_base_name(*s), c.base) << c.config << " " << c.fpix << " " << c.output;
    }
}
