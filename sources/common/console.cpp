/*
 * Gathers each console line in memory and writes it in one piece when the line object is
 * destroyed, so a temporary prints at the end of its statement. Finished lines and raw text go to
 * the stream chosen by one shared pointer, which set_out sets and capture swaps for its own
 * lifetime.
 */
#include "console.hpp"

#include <charconv>
#include <iostream>
#include <sstream>

namespace console {

namespace {
std::ostream* current = nullptr;

template <class T>
std::string shortest(T x) {
    char buf[64];
    // to_chars writes no terminating NUL, so the string is cut at the end pointer it returns.
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, r.ptr);
}
}  // namespace

std::ostream& out() { return current ? *current : std::cout; }
void set_out(std::ostream* s) { current = s; }

std::string format_real(float x) { return shortest(x); }
std::string format_real(double x) { return shortest(x); }

line::line() : text_(" ") {}
line::~line() {
    text_ += '\n';
    out() << text_;
    out().flush();
}

line& line::operator<<(std::string_view s) {
    text_ += s;
    return *this;
}
line& line::operator<<(int32_t v) {
    text_ += ' ';
    text_ += std::to_string(v);
    return *this;
}
line& line::operator<<(int64_t v) {
    text_ += ' ';
    text_ += std::to_string(v);
    return *this;
}
line& line::operator<<(float v) {
    text_ += ' ';
    text_ += format_real(v);
    return *this;
}
line& line::operator<<(double v) {
    text_ += ' ';
    text_ += format_real(v);
    return *this;
}
line& line::operator<<(bool v) {
    text_ += ' ';
    text_ += v ? 'T' : 'F';
    return *this;
}

void raw(std::string_view s) {
    out() << s << '\n';
    out().flush();
}

// The former target is saved before the swap, so captures may nest if they are destroyed in
// reverse order of creation.
capture::capture() : previous_(current), buffer_(std::make_unique<std::ostringstream>()) { current = buffer_.get(); }
capture::~capture() { current = previous_; }
std::string capture::text() const { return buffer_->str(); }

}  // namespace console
