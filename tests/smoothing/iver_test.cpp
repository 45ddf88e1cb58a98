// Yes-or-no answers from a swapped input stream.
#include "iver.hpp"

#include <gtest/gtest.h>

#include <sstream>

TEST(Iver, OnlyTheFirstCharacterCounts) {
    std::istringstream in("y\nY\nyes\nn\n\n y\nN\nYx");
    console_input::set_in(&in);
    const bool want[] = {true, true, true, false, false, false, false, true, false};
    for (bool w : want) EXPECT_EQ(iver0(), w);  // the last read meets the end of the input
    console_input::set_in(nullptr);

    std::istringstream one("Y\n");
    console_input::set_in(&one);
    EXPECT_TRUE(iver("not shown"));
    console_input::set_in(nullptr);
}
