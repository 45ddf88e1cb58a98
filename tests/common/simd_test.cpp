/*
 * Checks that the list of vector forms, the test for whether one runs, and the active choice agree
 * on whatever processor runs the tests. No form but portable is assumed to exist, so expectations
 * are derived from simd_runs and simd_widest. simd_override changes the active form for its scope
 * and puts the former one back on leaving.
 */
#include "simd.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

const simd_form every_form[] = {simd_form::portable, simd_form::sse2, simd_form::avx2, simd_form::avx512,
                                simd_form::avx512_vnni};

TEST(Simd, AvailableFormsAreThoseThatRunNarrowestFirst) {
    std::vector<simd_form> listed(simd_available().begin(), simd_available().end());
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.front(), simd_form::portable);
    EXPECT_EQ(listed.back(), simd_widest());
    // Strictly ascending order also rules out duplicates, which the count at the end relies on.
    for (std::size_t i = 1; i < listed.size(); ++i) EXPECT_LT(listed[i - 1], listed[i]);
    std::size_t running = 0;
    for (simd_form f : every_form) {
        if (!simd_runs(f)) continue;
        ++running;
        // A form runs only where every narrower one does.
        for (simd_form g : every_form) {
            if (g < f) {
                EXPECT_TRUE(simd_runs(g)) << simd_name(g) << " below " << simd_name(f);
            }
        }
    }
    EXPECT_EQ(running, listed.size());
}

TEST(Simd, ActiveIsTheWidestUnlessOverridden) {
    EXPECT_EQ(simd_active(), simd_widest());
    {
        simd_override outer(simd_form::portable);
        EXPECT_EQ(simd_active(), simd_form::portable);
        EXPECT_TRUE(simd_uses(simd_form::portable));
        // Forms wider than the active one are not used, even where the processor could run them.
        EXPECT_FALSE(simd_uses(simd_form::sse2));
        for (simd_form f : simd_available()) {
            // Each inner override ends with its iteration, so the next one starts from portable
            // again.
            simd_override inner(f);
            EXPECT_EQ(simd_active(), f);
            EXPECT_TRUE(simd_uses(f));
        }
        EXPECT_EQ(simd_active(), simd_form::portable);
    }
    EXPECT_EQ(simd_active(), simd_widest());
}

TEST(Simd, OverrideRefusesAFormThatDoesNotRun) {
    for (simd_form f : every_form) {
        if (simd_runs(f)) continue;
        EXPECT_THROW(simd_override guard(f), std::invalid_argument) << simd_name(f);
        // A constructor that throws gets no destructor call, so it must leave the active form
        // untouched itself.
        EXPECT_EQ(simd_active(), simd_widest());
    }
}

TEST(Simd, NamesAreDistinct) {
    for (simd_form f : every_form)
        for (simd_form g : every_form) {
            if (f != g) {
                EXPECT_NE(simd_name(f), simd_name(g));
            }
        }
}

}  // namespace
