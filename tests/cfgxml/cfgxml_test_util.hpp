// Helpers of the configuration-library tests: files in a scratch directory, runs that may stop.
#pragma once

#include <cctype>
#include <string>

#include "cfgxml.hpp"
#include "console.hpp"
#include "kit/scratch.hpp"
#include "stage_run.hpp"
#include "stop.hpp"

namespace cfgxml_test {

// A scratch directory of the test, removed with its files at its end.
struct scratch : scratch_dir {
    scratch() : scratch_dir("cfgxml_test") {}
};

// A case's description as a test name: every character but letters and digits becomes '_'.
inline std::string test_name(const char* what) {
    std::string name = what;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

// What a call printed, and whether it ended in a stop (with which word).
using outcome = run_result;
using ::run;

// Reads the text as a file at the given format level into a new list.
inline outcome read_text(cfgxml& x, const std::string& text, int32_t level = 3, const std::string& llid = "L") {
    const scratch_dir dir("cfgxml_read");
    const std::string name = dir.file("in.xml", text);
    return run([&] {
        x.setformat(level);
        x.readin_file(name, llid);
    });
}

// The report of a list in tagged text without its header, as printed lines.
inline std::string report(cfgxml& x, const std::string& llid = "L") {
    return run([&] { x.ll_report(llid, cfgxml::output_unit, 0); }).out;
}

}  // namespace cfgxml_test
