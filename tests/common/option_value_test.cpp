// Plain numbers on the command line: which texts are taken, the text the reader is given, and the stop
// for the others.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "char2real.hpp"
#include "option_value.hpp"
#include "stage_run.hpp"

namespace {

const char* const not_decimal = "is not a plain decimal number";
const char* const out_of_range = "is out of range";

}  // namespace

TEST(OptionValue, PlainNumbersOnly) {
    const struct {
        const char* text;
        const char* fault;   // empty: taken
        const char* reader;  // the reader's text when taken
    } cases[] = {
        {"12", "", "12"},
        {"-12", "", "-12"},
        {"+12", "", "+12"},
        {"  7  ", "", "7"},
        {"007", "", "007"},
        {"2147483647", "", "2147483647"},
        {"2147483648", out_of_range, ""},
        {"99999999999", out_of_range, ""},
        {"", not_decimal, ""},
        {"-", not_decimal, ""},
        {"50.5", "", "50.5"},
        {"5.", "", "5."},
        {"1e3", not_decimal, ""},
        {"1 2", not_decimal, ""},
        {"- 1", not_decimal, ""},
        {"x1", not_decimal, ""},
        {"1:", not_decimal, ""},  // ":" counts as a digit for the reader
        {"\t1", not_decimal, ""},
        {"0.5", "", "0.5"},
        {"-12.25", "", "-12.25"},
        {".5", "", "0.5"},
        {"-.5", "", "-0.5"},
        {"+.5", "", "+0.5"},
        {"5.", "", "5."},
        {" 3 ", "", "3"},
        {"0.000000000001", "", "0.000000000001"},
        {"0.2147483647", "", "0.2147483647"},
        {"0.2147483648", out_of_range, ""},
        {"2147483648.5", out_of_range, ""},
        {".", not_decimal, ""},
        {"-.", not_decimal, ""},
        {"1.2.3", not_decimal, ""},
        {"1,5", not_decimal, ""},
        {"5e-3", not_decimal, ""},
        {"2.5e3", not_decimal, ""},
        {"1 .5", not_decimal, ""},
        {"--1", not_decimal, ""},
        {"-+1", not_decimal, ""},
        {"abc", not_decimal, ""},
        {"0x10", not_decimal, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        EXPECT_EQ(option_value_fault(c.text, 120), c.fault);
        if (*c.fault == '\0') {
            EXPECT_EQ(option_reader_text(c.text), c.reader);
        }
    }
}

// The reader's text must fit its field: 120 characters for ospen, 80 for keldmark.
TEST(OptionValue, ReaderTextFitsTheField) {
    const std::string zeros79 = "0." + std::string(78, '0');  // 80 characters
    EXPECT_EQ(option_value_fault(zeros79, 80), "");
    EXPECT_EQ(option_value_fault(zeros79 + "0", 80), "is too long");
    EXPECT_EQ(option_value_fault("  " + zeros79 + "  ", 80), "");
    // The 0 put before a leading point counts.
    const std::string point80 = "." + std::string(79, '0');
    EXPECT_EQ(option_value_fault(point80, 80), "is too long");
    EXPECT_EQ(option_value_fault(point80, 81), "");
}

// A plain number written without a leading point reads exactly as before: the reader gets the same digits.
TEST(OptionValue, PlainNumbersKeepTheirReading) {
    for (const char* t : {"0.5", "2", "-12.25", "5.", "300", "0.001", "1.05", "2147483647", "0.2147483647"}) {
        SCOPED_TRACE(t);
        console::capture quiet;
        ASSERT_EQ(option_value_fault(t, 120), "");
        const float before = char2real(t), after = char2real(option_reader_text(t));
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    }
    // ".5" reads as "0.5" does, not as the 5 the reader finds after the point.
    console::capture quiet;
    EXPECT_EQ(char2real(option_reader_text(".5")), char2real("0.5"));
    EXPECT_EQ(char2real(option_reader_text("-.5")), -0.5f);
}

TEST(OptionValue, RefusedValueStopsNamingOptionAndText) {
    const run_result r = run([] { checked_option_value("-ro", "1,5", 120); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.word, "Enter valids parameters please");
    EXPECT_EQ(r.out, " value of -ro is not a plain decimal number: 1,5\n");
    try {
        console::capture quiet;
        checked_option_value("-m", "x", 120);
        ADD_FAILURE() << "no stop";
    } catch (const stop& e) {
        EXPECT_EQ(e.status, exit_status::stopped);
    }
    std::string text;
    const run_result ok = run([&] { text = checked_option_value("-kc", " .25", 120); });
    EXPECT_FALSE(ok.stopped);
    EXPECT_EQ(ok.out, "");
    EXPECT_EQ(text, "0.25");
}
