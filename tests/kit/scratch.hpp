// Test kit: a fresh directory for one test, named after it and removed with its files afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

class scratch_dir {
public:
    explicit scratch_dir(const std::string& prefix) {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = prefix + "_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" +
                           info->name();
        std::replace(name.begin(), name.end(), '/', '_');  // parameterised tests: "Cases/Suite", "Test/case"
        dir_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    ~scratch_dir() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const std::filesystem::path& path() const { return dir_; }
    std::string operator/(const std::string& name) const { return (dir_ / name).string(); }
    // Writes the bytes as given and returns the file's path.
    std::string file(const std::string& name, const std::string& content) const {
        const std::string path = *this / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // The names in the directory, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> r;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) r.push_back(e.path().filename().string());
        std::sort(r.begin(), r.end());
        return r;
    }

private:
    std::filesystem::path dir_;
};
