// Command-line option values: a value is read only when it is a plain number as written, so that the
// programs' readers, which take the first digits they find, never take another value than the user's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A plain number: an optional sign, then digits with at most one point and a digit on at least one side of
// it. Integer options take the same form: their value is the reader's real rounded, as it always was.
// Empty when text (blanks around it allowed) is a plain number whose digit runs stay within 2147483647 and
// whose reader text (below) fits field characters; otherwise why not, for a message:
// "is not a plain decimal number", "is out of range", "is too long".
std::string option_value_fault(std::string_view text, std::size_t field);

// The text a reader is given for a plain number: without the blanks around it, and with "0" before a
// point that has no digit in front ("-.5" becomes "-0.5").
std::string option_reader_text(std::string_view text);

// The reader text of an option's value; a value that is not a plain number prints
// "value of <option> <fault>: <text>" and stops with "Enter valids parameters please" (status 1).
std::string checked_option_value(std::string_view option, std::string_view text, std::size_t field);
