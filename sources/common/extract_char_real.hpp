// The first numbers of a configuration line, each with its own sign.
#pragma once

#include <cstdint>
#include <string_view>

struct real_pair {
    float a = 0.0f;
    float b = 0.0f;
};

struct int_pair {
    int32_t a = 0;
    int32_t b = 0;
};

// Lines are taken as 120 characters (cut or blank-padded).

// First two numbers of the line. A number is a run of digits and points; one holding a point is read
// with char2real (its fraction ends at the first blank), the others with char2int. Each value is
// negative when a "-" stands between the end of the previous number (the start of the line for the
// first) and its first digit. A missing number gives 0.
real_pair extract_char_real_real(std::string_view line);

// First digit run at or after the second blank-separated word of the line.
int32_t extract_char_int(std::string_view line);

// a as extract_char_int; b the first digit run at or after the third word.
int_pair extract_char_int_int(std::string_view line);

// char2real of the line, printing the line before and the result after.
float extract_char_real(std::string_view line);
