/*
 * Checks that fixed_text pads or cuts to its length, and that searches count from 1 and return 0
 * when nothing matches.
 */
#include "fixed_text.hpp"

#include <gtest/gtest.h>

TEST(FixedText, AssignmentPadsCutsAndComparesWithoutTrailingBlanks) {
    fixed_text<5> t("ab");
    EXPECT_EQ(t.view(), "ab   ");
    EXPECT_TRUE(t == "ab");
    EXPECT_TRUE(t == "ab  ");
    EXPECT_FALSE(t == "AB");
    EXPECT_FALSE(t == " ab");
    t = "abcdefg";
    EXPECT_EQ(t.view(), "abcde");
    EXPECT_EQ(t.len_trim(), 5u);
}

TEST(FixedText, PositionsAreOneBased) {
    fixed_text<12> t("a.b.c_d");
    EXPECT_EQ(t.index("."), 2u);
    EXPECT_EQ(t.index_last("."), 4u);
    // Either character may match, so the later "_" at 6 wins.
    EXPECT_EQ(t.scan_last("._"), 6u);
    EXPECT_EQ(t.index("x"), 0u);
    EXPECT_EQ(t.sub(3, 5), "b.c");
    EXPECT_EQ(fixed_text<6>("  ab").adjustl().view(), "ab    ");
}
