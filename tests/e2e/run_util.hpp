// Running the built programs in a scratch directory.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace e2e {

struct result {
    int status = -1;
    std::string out;  // standard output and standard error together
};

// Runs a shell command line in dir; the arguments are fixed by the tests themselves.
inline result run_in(const std::filesystem::path& dir, const std::string& command) {
    result r;
    const std::string line = "cd '" + dir.string() + "' && " + command + " 2>&1";
    FILE* p = popen(line.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// A fresh scratch directory holding copies of the example files.
inline std::filesystem::path example_dir(const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("piv_e2e_" + name + "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& f : fs::directory_iterator(fs::path(PIV_SOURCE_DIR) / "examples"))
        fs::copy_file(f.path(), dir / f.path().filename());
    return dir;
}

inline std::string program(const std::string& rel) { return std::string(PIV_BINARY_DIR) + "/" + rel; }

}  // namespace e2e
