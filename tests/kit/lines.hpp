// Test kit: the lines of a console output.
#pragma once

#include <string>
#include <vector>

namespace kit {

// The lines of a text without their line ends; a final line end starts no further line.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> r;
    std::size_t p = 0;
    while (p < text.size()) {
        const auto e = text.find('\n', p);
        r.push_back(text.substr(p, e - p));
        if (e == std::string::npos) break;
        p = e + 1;
    }
    return r;
}

// The lines, each without the leading blank of the free format (a number keeps its own blank).
inline std::vector<std::string> free_lines(const std::string& text) {
    std::vector<std::string> r = lines(text);
    for (std::string& l : r)
        if (!l.empty() && l[0] == ' ') l.erase(0, 1);
    return r;
}

}  // namespace kit
