// Every run-sized table of the correlation records fails with its own name, also once a stage has
// started it anew by assigning a fresh table.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>

#include "qel1_state.hpp"
#include "stage_run.hpp"
#include "stop.hpp"

using namespace qel1;

TEST(TableNames, RecordTablesNameTheirFailures) {
    auto s = std::make_unique<qel1_state>();
    // Two sides of INT_MAX ask for about 4.6e18 elements and three for about 9.9e27, which no
    // allocation can meet, so the resize has to fail on any machine.
    constexpr int big = INT_MAX;
    const struct {
        const char* name;
        std::function<void()> resize;
    } cases[] = {
        {"imagea", [&] { s->img.imagea.resize(1, big, 1, big); }},
        {"imageb", [&] { s->img.imageb.resize(1, big, 1, big); }},
        {"grille", [&] { s->grid.grille.resize(1, big, 1, big); }},
        {"grilletmp2", [&] { s->grid.grilletmp2.resize(1, big, 1, big); }},
        {"ib", [&] { s->grid.ib.resize(1, big, 1, big); }},
        {"is", [&] { s->grid.is.resize(1, big, 1, big); }},
        {"ncor", [&] { s->corr.ncor.resize(1, big, 1, big); }},
        {"corr_tab", [&] { s->corr.corr_tab.resize(big, big, big, 0.0f); }},
        {"corr_tab2", [&] { s->corr.corr_tab2.resize(big, big, big, 0.0f); }},
        {"r", [&] {
             // The fresh table replaces the one the state was built with, so the name in the
             // failure has to survive the assignment.
             s->corr.r = plane_table{};
             s->corr.r.resize(big, big, big, 0.0f);
         }},
        {"corr_tab_hart", [&] { s->hart.corr_tab_hart.resize(big, big, big, 0.0f); }},
        {"fft_planes", [&] { s->hart.fft_planes.resize(big, big, big, 0.0f); }},
        {"v", [&] { s->cdf.v.resize(1, big, 1, big); }},
    };
    for (const auto& c : cases) {
        const std::string what = failure_of(c.resize);
        // Only the text before the first bracket is compared; without a bracket find gives npos
        // and the whole message is compared. The full message is printed on a mismatch.
        EXPECT_EQ(what.substr(0, what.find('(')), std::string("allocate table ") + c.name) << what;
    }
}
