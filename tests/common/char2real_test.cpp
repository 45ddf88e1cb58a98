/*
 * Checks how numbers are taken out of free text, using tables of inputs with their expected
 * values. The integer and real readers are tested on their own, then the extractors that pick one
 * or two numbers from a line. Diagnostic lines count as part of the result of a real conversion,
 * so the table loops open a new console::capture per case and compare its text after the call.
 */
#include "char2real.hpp"

#include <gtest/gtest.h>

#include <string>

#include "char2int.hpp"
#include "console.hpp"
#include "extract_char_real.hpp"

namespace {

// A minus sign is ignored, and a value beyond 2147483647 stays at that limit. The colon follows
// '9' in the character set and counts as a digit worth 10, so "1:" gives 1 * 10 + 10 = 20.
TEST(Char2int, FirstDigitRun) {
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"abc 0042 x", 42}, {"-17", 17},         {"a:b", 10},           {"1:", 20},
        {"7-3", 7},         {"no digit here", 0}, {"", 0},              {"99999999999999999999", 2147483647},
        {"2147483647", 2147483647}, {"2147483648", 2147483647},
    };
    for (const auto& c : cases) EXPECT_EQ(char2int(c.text), c.value) << c.text;
}

struct real_case {
    std::string text;
    float value;
    std::string printed;  // diagnostic lines
};

// The fraction's digits are divided by ten to the number of characters between the point and the
// next blank, whatever those characters are: "2.5e3" gives 2 + 5 / 10^3 = 2.005. The first
// diagnostic line holds the digits, the integer part plus a tenth of them, and that length. A zero
// fraction prints nothing.
TEST(Char2real, ValuesAndDiagnosticLines) {
    const real_case cases[] = {
        {"size -12.5", -12.5f, "  5 12.5 1\n  -12.5:::\n"},
        {"12.", 12.0f, ""},
        {"x-y 3", -3.0f, ""},
        {"0.001", 0.001f, "  1 0.1 3\n  0.001:::\n"},
        {"2.05", 2.05f, "  5 2.5 2\n  2.05:::\n"},
        {"2.5e3", 2.005f, "  5 2.5 3\n  2.005:::\n"},
        {"1.5,2.5", 1.0f + 0.00005f, "  5 1.5 5\n  1.00005:::\n"},
        {"no digit", 0.0f, ""},
        // The point stands after the first blank: the integer part alone.
        {"12 3.5", 12.0f, ""},
        {"-4 .5", -4.0f, ""},
        // Fraction longer than nine digits.
        {"0.00000000005", 5e-11f, "  5 0.5 11\n  5e-11:::\n"},
        // Nine fraction digits: the quotient is rounded once.
        {"0.123456789", 0.123456789f, "  123456789 12345679 9\n  0.12345679:::\n"},
        // One fraction digit: integer part and tenths rounded once.
        {"16777217.5", 16777218.0f, "  5 16777216 1\n  16777218:::\n"},
    };
    for (const auto& c : cases) {
        console::capture cap;
        EXPECT_EQ(char2real(c.text), c.value) << c.text;
        EXPECT_EQ(cap.text(), c.printed) << c.text;
    }
}

TEST(Char2real, NumberWithoutBlankRunsToTheEnd) {
    // 120 characters without a blank: the number runs to the end of the text.
    std::string text = "3.5" + std::string(117, 'x');
    console::capture cap;
    EXPECT_EQ(char2real(text), 3.0f);  // 5 / 10^118 vanishes in single precision
    EXPECT_EQ(cap.text(), "  5 3.5 118\n  3:::\n");

    // Only the first 120 characters count.
    std::string long_text = std::string(119, 'x') + "7" + "123";
    EXPECT_EQ(char2real(long_text), 7.0f);
}

// A minus sign ends the first number and belongs to the second, so "3-4" gives 3 and -4. The
// diagnostics show magnitudes without the sign, and a number that is absent gives 0.
TEST(ExtractCharRealReal, FirstTwoSignedNumbers) {
    const struct {
        const char* line;
        float a, b;
        const char* printed;
    } cases[] = {
        {"image size   1024 768", 1024.0f, 768.0f, ""},
        {"0.5 1.25", 0.5f, 1.25f, "  5 0.5 1\n  0.5:::\n  25 3.5 2\n  1.25:::\n"},
        {"-3 -4.5", -3.0f, -4.5f, "  5 4.5 1\n  4.5:::\n"},
        {"3-4", 3.0f, -4.0f, ""},
        {"12,5", 12.0f, 5.0f, ""},
        {"shift 2.7 -3.5", 2.7f, -3.5f, "  7 2.7 1\n  2.7:::\n  5 3.5 1\n  3.5:::\n"},
        {"7", 7.0f, 0.0f, ""},
        {"no numbers", 0.0f, 0.0f, ""},
        {"1.5,2.5", 1.0f + 0.00005f, 2.5f, "  5 1.5 5\n  1.00005:::\n  5 2.5 1\n  2.5:::\n"},
    };
    for (const auto& c : cases) {
        console::capture cap;
        const real_pair r = extract_char_real_real(c.line);
        EXPECT_EQ(r.a, c.a) << c.line;
        EXPECT_EQ(r.b, c.b) << c.line;
        EXPECT_EQ(cap.text(), c.printed) << c.line;
    }
}

// Digits in the first word are not used, so "abc12" gives 0, and a run of blanks separates words
// like a single one.
TEST(ExtractCharInt, DigitsFromTheSecondAndThirdWord) {
    EXPECT_EQ(extract_char_int("a1 b2 c3"), 2);
    EXPECT_EQ(extract_char_int("size   12 x"), 12);
    EXPECT_EQ(extract_char_int("abc12"), 0);
    const int_pair p = extract_char_int_int("a1 b2 c3");
    EXPECT_EQ(p.a, 2);
    EXPECT_EQ(p.b, 3);
    const int_pair q = extract_char_int_int("n  5   7");
    EXPECT_EQ(q.a, 5);
    EXPECT_EQ(q.b, 7);
}

TEST(ExtractCharReal, PrintsLineAndResult) {
    console::capture cap;
    EXPECT_EQ(extract_char_real("dt 4"), 4.0f);
    // The four characters of "dt 4" are padded with 116 blanks to the full width of 120.
    EXPECT_EQ(cap.text(), " char2real dt 4" + std::string(116, ' ') + "\n result: 4\n");
}

}  // namespace
