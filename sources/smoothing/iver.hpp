// Yes-or-no answers read from the console.
#pragma once

#include <istream>
#include <string_view>

namespace console_input {
// The stream console answers are read from (std::cin unless swapped).
std::istream& in();
void set_in(std::istream* s);  // nullptr restores std::cin
}  // namespace console_input

// Reads one line from console_input::in(); true when its first character is "y" or "Y".
// An empty line or the end of the input gives false.
bool iver0();

// The same; the text is not shown.
bool iver(std::string_view text);
