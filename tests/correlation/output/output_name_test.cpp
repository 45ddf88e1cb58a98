// Output base names of the older and ".cmx" styles: the cut is looked for in the last path component,
// and a name without one is kept whole, so that different names give different outputs.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "output_name.hpp"
#include "qel1_state.hpp"

using namespace qel1;

namespace {

struct name_case {
    int cmx;
    const char* name;  // fpix (older style) or configfilename (".cmx" style)
    const char* img1;
    const char* base;
    int indx;
};

std::string base_of(const name_case& c, int32_t& indx) {
    auto s = std::make_unique<qel1_state>();
    s->mek.cmx = c.cmx;
    if (c.cmx != 0)
        s->mek.configfilename = c.name;
    else
        s->mek.fpix = c.name;
    s->cdf.img1 = c.img1;
    s->cdf.img2 = "g";
    const std::string base = output_base_name(*s);
    indx = s->mek.indx;
    return base;
}

}  // namespace

TEST(OutputName, CutInTheLastComponentOrTheWholeName) {
    const name_case cases[] = {
        // Older style: the last "." of fpix.
        {0, "seriesA", "g", "seriesA_gg", -1},
        {0, "seriesB", "g", "seriesB_gg", -1},
        {0, "../x/run01", "g", "../x/run01_gg", -1},
        {0, "./out/run01", "g", "./out/run01_gg", -1},
        {0, "dir.v2/run", "g", "dir.v2/run_gg", -1},
        {0, "run.pix", "g", "run_gg", 3},
        {0, "../data/run.pix", "g", "../data/run_gg", 11},
        {0, "a.b/c.d.e", "g", "a.b/c.d_gg", 7},
        {0, "", "g", "_gg", -1},
        // ".cmx" style, letters a to d: the last "_" of the configuration name.
        {1, "/d/exp_12.cmx", "a", "/d/exp_ag", 6},
        {1, "runA.cmx", "b", "runA.cmx_bg", -1},
        {1, "runB.cmx", "b", "runB.cmx_bg", -1},
        {1, "/d_1/exp.cmx", "c", "/d_1/exp.cmx_cg", -1},
        // Other letters: the last "." of the configuration name.
        {1, "/d/exp_12.cmx", "x", "/d/exp_12.nc", 9},
        {1, "/d.cmx/run", "x", "/d.cmx/run.nc", -1},
    };
    for (const name_case& c : cases) {
        int32_t indx = 0;
        EXPECT_EQ(base_of(c, indx), c.base) << c.name;
        EXPECT_EQ(indx, c.indx) << c.name;
    }
}
