// Free-format console lines: one leading blank, texts as given, every number preceded by one blank.
#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <ostream>
#include <string>
#include <string_view>

namespace console {

// The stream all program output goes to (std::cout unless swapped).
std::ostream& out();
void set_out(std::ostream* s);  // nullptr restores std::cout

// Shortest text that reads back to the same value of the type.
std::string format_real(float x);
std::string format_real(double x);

// Builds one free-format line and writes it when destroyed:
//   console::line() << "nx,ny" << nx << ny;   ->  " nx,ny 512 512"
class line {
public:
    line();
    line(const line&) = delete;
    line& operator=(const line&) = delete;
    ~line();

    line& operator<<(std::string_view s);
    line& operator<<(const char* s) { return *this << std::string_view(s); }
    line& operator<<(const std::string& s) { return *this << std::string_view(s); }
    line& operator<<(int32_t v);
    line& operator<<(int64_t v);
    line& operator<<(float v);
    line& operator<<(double v);
    line& operator<<(bool v);  // T / F

private:
    std::string text_;
};

// Writes a line exactly as given, without the leading blank.
void raw(std::string_view s);

// Redirects console output into a string for the lifetime of the object (tests).
class capture {
public:
    capture();
    ~capture();
    capture(const capture&) = delete;
    capture& operator=(const capture&) = delete;
    std::string text() const;

private:
    std::ostream* previous_;
    std::unique_ptr<std::ostringstream> buffer_;
};

}  // namespace console
