/*
 * Turns a file name into a fixed 120-character field, and stops the run rather than cutting one
 * that is too long.
 */
#include "name_field.hpp"

#include "console.hpp"
#include "stop.hpp"

namespace {

std::string_view without_trailing_blanks(std::string_view s) {
    const auto n = s.find_last_not_of(' ');
    // A name of blanks only has length 0, so it fits.
    return n == std::string_view::npos ? std::string_view{} : s.substr(0, n + 1);
}

}  // namespace

bool name_fits(std::string_view name) { return without_trailing_blanks(name).size() <= name_field_width; }

fixed_text<name_field_width> checked_name(std::string_view name, const char* word) {
    if (!name_fits(name)) {
        console::line() << "file name longer than 120 characters: " << without_trailing_blanks(name);
        throw stop{word};
    }
    return fixed_text<name_field_width>(name);
}
