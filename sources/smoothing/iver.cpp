/*
 * Answers come from one replaceable stream: set_in stores a borrowed pointer, in() falls back to
 * std::cin while it is null, and both iver functions read their line through in().
 */
#include "iver.hpp"

#include <iostream>
#include <string>

namespace console_input {

namespace {
std::istream* current = nullptr;
}  // namespace

std::istream& in() { return current ? *current : std::cin; }
void set_in(std::istream* s) { current = s; }

}  // namespace console_input

bool iver0() {
    std::string record;
    if (!std::getline(console_input::in(), record)) return false;
    return !record.empty() && (record[0] == 'y' || record[0] == 'Y');
}

bool iver(std::string_view text) {
    (void)text;
    return iver0();
}
