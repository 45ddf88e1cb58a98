// Running a stage in a test: its console lines and how it stopped.
#pragma once

#include <string>

#include "console.hpp"
#include "stop.hpp"

struct run_result {
    std::string out;  // console lines printed
    bool stopped = false;
    std::string word;  // stop word, when stopped
};

template <class F>
run_result run(F f) {
    run_result r;
    console::capture cap;
    try {
        f();
    } catch (const stop& e) {
        r.stopped = true;
        r.word = e.word;
    }
    r.out = cap.text();
    return r;
}

// Message of the io_failure that f throws, or "no failure" when it throws none.
template <class F>
std::string failure_of(F&& f) {
    try {
        f();
    } catch (const io_failure& e) {
        return e.what();
    }
    return "no failure";
}

// True when the output holds this whole line.
inline bool has_line(const std::string& out, const std::string& line) {
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}
