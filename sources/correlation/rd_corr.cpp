/*
 * Tallies the status codes in one pass over the node table. A local list ties each code to its
 * counter in s.cdf and its label, and the same list drives the reset, the counting and the
 * printing, so a new code needs only one new entry. The edge-of-plane code is also counted locally
 * for the warning box.
 */
#include "rd_corr.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "console.hpp"

void rd_corr(qel1_state& s) {
    modnetcdf& c = s.cdf;
    struct counter {
        int32_t* count;
        float code;
        const char* label;
    };
    const counter counters[] = {
        {&c.nbMasked, 0.0f, "nbMasked = "},
        {&c.nbAvgLessThan, 3.0f, "nbAvgLessThan = "},
        {&c.nbAvgNull, 3.1f, "nbAvgNull = "},
        {&c.nbAvgLessThanANDMaxCorrLessThan, 3.2f, "nbAvgLessThanANDMaxCorrLessThan = "},
        {&c.nbInstable, 3.3f, "nbInstable = "},
        {&c.nbIsTooSmall, -2.0f, "nbIsTooSmall = "},
        {&c.nbInstableHart, 9.0f, "nbInstableHart = "},
        {&c.nbInstableHartBis, 9.1f, "nbInstableHartBis = "},
        {&c.nbHartPrefered, 2.0f, "nbHartPrefered = "},
        {&c.nbHartCorrTooLow, 4.0f, "nbHartCorrTooLow = "},
    };
    for (const auto& k : counters) *k.count = 0;

    const table2<float>& grille = s.grid.grille;
    // Widened before multiplying: 50000 x 50000 nodes would not fit in 32 bits.
    const int64_t listed = static_cast<int64_t>(s.grid.mg) * s.grid.ng;
    // Never beyond the rows the node table holds.
    const int64_t nodes = std::min<int64_t>(listed, grille.hi1() >= 1 && grille.hi2() >= 3 ? grille.hi1() : 0);
    int32_t too_small = 0;
    for (int32_t k = 1; k <= nodes; ++k) {
        const float f = grille(k, 3);
        for (const auto& counter : counters) {
            // Exact comparison works only if the status was stored from the same float constant:
            // 3.1f equals 3.1f but not the double 3.1. A code outside the list, such as the
            // initial -1, is counted nowhere.
            if (f == counter.code) ++*counter.count;
        }
        if (f == -2.0f) ++too_small;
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
