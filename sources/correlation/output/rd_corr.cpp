/*
 * Tallies the status column of the node table into the counters of s.cdf, then prints the nonzero
 * ones and, if any search box was too small, a starred banner. One local array ties each counter
 * to its status code and label, and drives the reset, the count and the printing alike.
 */
#include "rd_corr.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "console.hpp"

namespace qel1 {

void rd_corr(qel1_state& s) {
    modnetcdf& c = s.cdf;
    struct counter {
        int32_t* count;
        float code;
        const char* label;
    };
    const counter counters[] = {
        {&c.nbMasked, node_status::masked, "nbMasked = "},
        {&c.nbAvgLessThan, node_status::mean_too_low, "nbAvgLessThan = "},
        {&c.nbAvgNull, node_status::avg_null, "nbAvgNull = "},
        {&c.nbAvgLessThanANDMaxCorrLessThan, node_status::avg_and_corr_low, "nbAvgLessThanANDMaxCorrLessThan = "},
        {&c.nbInstable, node_status::unstable, "nbInstable = "},
        {&c.nbIsTooSmall, node_status::box_too_small, "nbIsTooSmall = "},
        {&c.nbInstableHart, node_status::hart_unstable, "nbInstableHart = "},
        {&c.nbInstableHartBis, node_status::hart_bis_unstable, "nbInstableHartBis = "},
        {&c.nbHartPrefered, node_status::hart_preferred, "nbHartPrefered = "},
        {&c.nbHartCorrTooLow, node_status::corr_too_low, "nbHartCorrTooLow = "},
    };
    for (const auto& k : counters) *k.count = 0;

    const table2<float>& grille = s.grid.grille;
    // Multiplied in 64 bits so that a large mg * ng cannot overflow before it is limited: 40 x 30
    // listed nodes with 1000 table rows count 1000, and a table without a status column counts
    // none.
    const int64_t listed = static_cast<int64_t>(s.grid.mg) * s.grid.ng;
    // Never beyond the rows the node table holds.
    const int64_t nodes = std::min<int64_t>(listed, grille.hi1() >= 1 && grille.hi2() >= 3 ? grille.hi1() : 0);
    int32_t too_small = 0;
    for (int32_t k = 1; k <= nodes; ++k) {
        const float f = grille(k, grille_col::status);
        // Codes are matched by exact float equality; a status equal to none of them adds to no
        // counter.
        for (const auto& counter : counters) {
            if (f == counter.code) ++*counter.count;
        }
        if (f == node_status::box_too_small) ++too_small;
    }

    for (const auto& k : counters) {
        if (*k.count != 0) console::line() << k.label << *k.count;
    }

    if (too_small > 0) {
        const std::string stars(65, '*');
        console::raw("");
        console::raw("");
        console::line() << stars;
        console::raw("");
        console::line() << " Search Box SIZE is too SMALL for :" << too_small << " vectors";
        console::raw("");
        console::raw("");
        console::line() << stars;
        console::raw("");
    }
}

}  // namespace qel1
