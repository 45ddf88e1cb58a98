// Orderly stops and untested input/output failures, caught once in each program's main.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

// Exit statuses of every program. This is the one place that decides them.
namespace exit_status {
constexpr int ok = 0;          // normal end, and the usage and version stops
constexpr int stopped = 1;     // an orderly stop that ends the run because of an error
constexpr int io_failure = 2;  // an input/output or allocation failure that no stage tests for
}  // namespace exit_status

// An orderly stop: the program prints the word (nothing when empty) and exits with its status,
// exit_status::stopped unless the stop is the usage or version stop.
struct stop {
    std::string word;
    int status = exit_status::stopped;
};

// The usage and version stops: a normal end.
inline stop usage_stop(std::string word = {}) { return stop{std::move(word), exit_status::ok}; }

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
