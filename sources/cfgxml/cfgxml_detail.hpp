// Text helpers shared by the library's sources.
#pragma once

#include <string>
#include <string_view>

namespace cfgxml_detail {

inline std::string_view trim_right(std::string_view s) {
    std::size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    return s.substr(0, n);
}

inline std::string_view trim_left(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}

// Leading blanks removed, trailing blanks ignored.
inline std::string_view trim(std::string_view s) { return trim_right(trim_left(s)); }

// Name longer than 32 characters, measured without leading and trailing blanks.
inline bool too_long(std::string_view name) { return trim(name).size() > 32; }

// First 32 characters.
inline std::string_view cut32(std::string_view s) { return s.substr(0, std::min<std::size_t>(32, s.size())); }

inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace cfgxml_detail
