// Helpers of the configuration-library tests: files in a scratch directory, runs that may stop.
#pragma once

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "cfgxml.hpp"
#include "console.hpp"
#include "stage_run.hpp"
#include "stop.hpp"

namespace cfgxml_test {

// A scratch directory removed with its files at the end of the test.
class scratch {
public:
    scratch() {
        static std::atomic<int> counter{0};
        dir_ = std::filesystem::temp_directory_path() /
               ("cfgxml_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::create_directories(dir_);
    }
    ~scratch() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;

    // Writes the bytes as given and returns the file's path.
    std::string file(const std::string& name, const std::string& content) const {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

private:
    std::filesystem::path dir_;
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
    scratch dir;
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
