// Orderly stops and untested input/output failures, caught once in each program's main.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

// An orderly stop: the program prints the word (nothing when empty) and exits with status 0.
struct stop {
    std::string word;
};

// An input/output failure, an early end of a file or an allocation failure that no stage tests for:
// one line on standard error naming the operation and the file, exit status 2.
class io_failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How a program prints its stop word: "STOP word" (Linux programs) or the word alone (Windows console).
enum class stop_style { prefixed, bare };

// Runs a program body: returns its exit status, with the stops and failures above handled.
int run_program(const char* program, stop_style style, const std::function<void()>& body);
