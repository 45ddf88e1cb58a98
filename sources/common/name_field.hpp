// File names from the command line or a configuration, held in fixed 120-character fields.
#pragma once

#include <cstddef>
#include <string_view>

#include "fixed_text.hpp"

constexpr std::size_t name_field_width = 120;

// True when the name without its trailing blanks fits a file-name field.
bool name_fits(std::string_view name);

// The name as a file-name field. A name that does not fit is never cut: the run stops with
// "file name longer than 120 characters: <name>" and the program's stop word.
fixed_text<name_field_width> checked_name(std::string_view name, const char* word = "read_input");
