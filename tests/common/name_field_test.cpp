/*
 * Checks that trailing blanks do not count toward the 120 characters of a name field, that leading
 * ones do, and that a longer name stops the run.
 */
#include "name_field.hpp"

#include <gtest/gtest.h>

#include <string>

#include "console.hpp"
#include "stage_run.hpp"
#include "stop.hpp"

TEST(NameField, NamesThatDoNotFitStopInsteadOfBeingCut) {
    const std::string fits(120, 'a');
    EXPECT_TRUE(name_fits(fits + "    "));
    EXPECT_EQ(checked_name(fits + "    ").view(), fits);
    // Short names are padded with blanks: 3 + 117 = 120.
    EXPECT_EQ(checked_name("  x").view(), "  x" + std::string(117, ' '));

    const std::string long_name = " " + fits;  // leading blanks take room in the field
    EXPECT_FALSE(name_fits(long_name));
    const run_result r = run([&] { checked_name(long_name + "  "); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.word, "read_input");
    EXPECT_EQ(r.out, " file name longer than 120 characters: " + long_name + "\n");
}
