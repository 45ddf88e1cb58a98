/*
 * Checks how rd_corr tallies the status codes in column 3 of the node table, and what it prints
 * about them. One helper builds a state around a list of codes, another runs rd_corr and returns
 * the captured console text. The tests then compare that text and the counters left in the state's
 * cdf member, which are reset on each run.
 */
#include "rd_corr.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console.hpp"

using namespace qel1;

namespace {

std::unique_ptr<qel1_state> with_codes(const std::vector<float>& codes) {
    auto s = std::make_unique<qel1_state>();
    const int32_t n = static_cast<int32_t>(codes.size());
    // The other six columns stay 0, as the tests vary just the code in column 3.
    s->grid.grille.resize(1, n, 1, 7, 0.0f);
    for (int32_t k = 1; k <= n; ++k) s->grid.grille(k, 3) = codes[static_cast<std::size_t>(k - 1)];
    s->grid.mg = n;
    s->grid.ng = 1;
    return s;
}

std::string run(qel1_state& s) {
    console::capture cap;
    rd_corr(s);
    return cap.text();
}

TEST(RdCorr, AllValidPrintsNothing) {
    auto s = with_codes({1.0f, 1.0f, 1.0f});
    s->cdf.nbInstable = 5;  // left from before: reset
    EXPECT_EQ(run(*s), "");
    EXPECT_EQ(s->cdf.nbInstable, 0);

    auto empty = with_codes({});
    EXPECT_EQ(run(*empty), "");
}

TEST(RdCorr, CountsAndTheWarningBox) {
    auto s = with_codes({-2.0f, 1.0f, 3.3f, -2.0f, -1.0f});
    const std::string stars(65, '*');
    // The two -2 codes are the small search boxes and 3.3 is the unstable node. Neither 1 nor -1
    // adds a line, and counters at zero are not printed.
    EXPECT_EQ(run(*s), " nbInstable =  1\n nbIsTooSmall =  2\n"
                       "\n\n " + stars + "\n\n  Search Box SIZE is too SMALL for : 2 vectors\n\n\n " + stars + "\n\n");
    EXPECT_EQ(s->cdf.nbInstable, 1);
    EXPECT_EQ(s->cdf.nbIsTooSmall, 2);
}

TEST(RdCorr, EveryCodeInTableOrder) {
    // Codes as the stages store them: 32-bit values of 3.1, 3.2, 3.3 and 9.1 (from double literals).
    auto s = with_codes({static_cast<float>(9.1), 4.0f, 2.0f, 2.0f, 9.0f, static_cast<float>(3.3), 3.0f,
                         static_cast<float>(3.2), static_cast<float>(3.1), 0.0f, 3.0f, 3.30001f, 1.0f});
    // Eleven of the thirteen codes are counted. The valid 1.0 is not, nor is 3.30001f, which is a
    // different float from 3.3: codes must match exactly.
    EXPECT_EQ(run(*s),
              " nbMasked =  1\n nbAvgLessThan =  2\n nbAvgNull =  1\n nbAvgLessThanANDMaxCorrLessThan =  1\n"
              " nbInstable =  1\n nbInstableHart =  1\n nbInstableHartBis =  1\n nbHartPrefered =  2\n"
              " nbHartCorrTooLow =  1\n");
    const modnetcdf& c = s->cdf;
    EXPECT_EQ(c.nbMasked, 1);
    EXPECT_EQ(c.nbAvgLessThan, 2);
    EXPECT_EQ(c.nbAvgNull, 1);
    EXPECT_EQ(c.nbAvgLessThanANDMaxCorrLessThan, 1);
    EXPECT_EQ(c.nbInstable, 1);
    EXPECT_EQ(c.nbIsTooSmall, 0);
    EXPECT_EQ(c.nbInstableHart, 1);
    EXPECT_EQ(c.nbInstableHartBis, 1);
    EXPECT_EQ(c.nbHartPrefered, 2);
    EXPECT_EQ(c.nbHartCorrTooLow, 1);
}

TEST(RdCorr, CountStaysWithinTheNodeTable) {
    auto s = with_codes({-2.0f, -2.0f});
    s->grid.mg = 5;  // more than the table holds
    run(*s);
    EXPECT_EQ(s->cdf.nbIsTooSmall, 2);
}

}  // namespace
