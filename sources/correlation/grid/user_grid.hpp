// Reader of the user grid file: a line with the counts mg and ng, then one node (x, y) per line.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace qel1 {

// Free-format reads as the grid file is written: each read starts on a new line, takes its values
// from as many lines as it needs (blanks, tabs or commas between values) and ignores the rest of
// its last line. Open failures, an early end and unreadable or non-finite values are io_failures.
class user_grid_file {
public:
    explicit user_grid_file(std::string name);  // opens the file
    void read_counts(int32_t& mg, int32_t& ng);
    void read_node(float& x, float& y);
    const std::string& name() const { return name_; }

private:
    std::string next_value();  // next value of the current read
    void start_read() { pos_ = line_.size(); }
    [[noreturn]] void fail(const std::string& what) const;

    std::string name_;
    std::ifstream in_;
    std::string line_;
    std::size_t pos_ = 0;
    long line_no_ = 0;
};

}  // namespace qel1
