// Test kit: running the built programs in a scratch directory, and reading back what they leave.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace e2e {

struct result {
    int status = -1;
    std::string out;  // standard output (with standard error for run_in)
    std::string err;  // standard error (run only)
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

// A text quoted for the shell.
inline std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The bytes of a file (empty when it cannot be read).
inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a directory.
inline std::set<std::string> entries(const std::filesystem::path& dir) {
    std::set<std::string> e;
    for (const auto& p : std::filesystem::directory_iterator(dir)) e.insert(p.path().filename().string());
    return e;
}

// Runs program with args in dir, standard output and standard error kept apart; their files go to
// the directory's parent, so that the directory itself holds only what the program leaves.
inline result run(const std::string& program, const std::vector<std::string>& args,
                  const std::filesystem::path& dir) {
    const std::filesystem::path out = dir.parent_path() / (dir.filename().string() + ".out");
    const std::filesystem::path err = dir.parent_path() / (dir.filename().string() + ".err");
    std::string cmd = "cd " + quoted(dir.string()) + " && " + quoted(program);
    for (const auto& a : args) cmd += ' ' + quoted(a);
    cmd += " > " + quoted(out.string()) + " 2> " + quoted(err.string());
    const int rc = std::system(cmd.c_str());
    result r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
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
