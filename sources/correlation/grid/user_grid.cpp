/*
 * Turns the text of a grid file into counts and coordinates, one token at a time. Both read
 * methods first drop what is left of the current line, then pull tokens through next_value, which
 * fetches further lines as needed. Stream, line and position are shared, so the counts must be
 * read before the nodes.
 */
#include "user_grid.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "stop.hpp"

namespace qel1 {

user_grid_file::user_grid_file(std::string name) : name_(std::move(name)) {
    in_.open(name_, std::ios::binary);
    if (!in_) throw io_failure("open grid file " + name_ + ": " + std::strerror(errno));
}

void user_grid_file::fail(const std::string& what) const {
    throw io_failure("read grid file " + name_ + ": " + what + " (line " + std::to_string(line_no_) + ")");
}

// Blank lines are skipped, so a returned token holds at least one character.
std::string user_grid_file::next_value() {
    auto separator = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == ','; };
    for (;;) {
        while (pos_ < line_.size() && separator(line_[pos_])) ++pos_;
        if (pos_ < line_.size()) break;
        if (!std::getline(in_, line_)) {
            if (in_.bad()) fail("read error");
            fail("unexpected end of file");
        }
        ++line_no_;
        pos_ = 0;
    }
    const std::size_t start = pos_;
    while (pos_ < line_.size() && !separator(line_[pos_])) ++pos_;
    return line_.substr(start, pos_ - start);
}

void user_grid_file::read_counts(int32_t& mg, int32_t& ng) {
    start_read();
    for (int32_t* v : {&mg, &ng}) {
        std::string t = next_value();
        if (!t.empty() && t[0] == '+') t.erase(0, 1);
        const auto r = std::from_chars(t.data(), t.data() + t.size(), *v);
        // The end-pointer test refuses partly read tokens: 12.5 would otherwise pass as 12.
        if (r.ec != std::errc() || r.ptr != t.data() + t.size()) fail("bad integer \"" + t + "\"");
    }
}

void user_grid_file::read_node(float& x, float& y) {
    start_read();
    for (float* v : {&x, &y}) {
        std::string t = next_value();
        if (!t.empty() && t[0] == '+') t.erase(0, 1);
        // from_chars does not take d as an exponent letter: 1.5D2 becomes 1.5e2, read as 150.
        for (char& c : t)
            if (c == 'd' || c == 'D') c = 'e';
        const auto r = std::from_chars(t.data(), t.data() + t.size(), *v);
        // from_chars accepts inf and nan, hence the finite test.
        if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(*v))
            fail("bad real value \"" + t + "\"");
    }
}

}  // namespace qel1
