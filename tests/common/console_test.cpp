/*
 * Checks how console lines are spaced, how many digits reals get, and how run_program turns what
 * its body throws into an exit status and a closing line. Output is collected in a capture and
 * compared as a whole.
 */
#include "console.hpp"

#include <gtest/gtest.h>

#include "stop.hpp"

TEST(Console, FreeFormatLines) {
    console::capture cap;
    // A line starts with a blank and numbers get one before them, while adjoining texts join
    // directly; "RETURN : " therefore ends up with two.
    console::line() << "nx,ny" << int32_t{512} << int32_t{-3};
    console::line() << "RETURN : " << int32_t{0};
    console::line() << "a" << "b" << 0.1f << 0.1 << 1.0f << true << false;
    EXPECT_EQ(cap.text(), " nx,ny 512 -3\n RETURN :  0\n ab 0.1 0.1 1 T F\n");
}

TEST(Console, RealsReadBackExactly) {
    EXPECT_EQ(console::format_real(1.0f / 3.0f), "0.33333334");
    EXPECT_EQ(console::format_real(1.0 / 3.0), "0.3333333333333333");
}

TEST(RunProgram, StopsAndFailures) {
    console::capture cap;
    // A stop on an error ends with 1, the usage and version stops and a normal end with 0.
    EXPECT_EQ(run_program("p", stop_style::prefixed, [] { throw stop{"read_input"}; }), 1);
    EXPECT_EQ(run_program("p", stop_style::bare, [] { throw stop{"Stopped"}; }), 1);
    EXPECT_EQ(run_program("p", stop_style::prefixed, [] { throw stop{}; }), 1);
    EXPECT_EQ(run_program("p", stop_style::prefixed, [] { throw usage_stop("Enter valids parameters please"); }), 0);
    EXPECT_EQ(run_program("p", stop_style::prefixed, [] { throw usage_stop(); }), 0);
    EXPECT_EQ(run_program("p", stop_style::prefixed, [] {}), 0);
    EXPECT_EQ(run_program("p", stop_style::prefixed, [] { throw io_failure("read x: end of file"); }), 2);
    EXPECT_EQ(run_program("p", stop_style::prefixed, [] { throw std::runtime_error("unexpected"); }), 2);
    // Only stops that carry a word print here; the empty ones and the two failures add nothing to
    // the captured text.
    EXPECT_EQ(cap.text(), "STOP read_input\nStopped\nSTOP Enter valids parameters please\n");
}
