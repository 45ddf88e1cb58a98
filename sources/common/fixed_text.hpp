// Blank-padded text field of a fixed length, as the configuration and file formats store names.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

template <std::size_t N>
class fixed_text {
public:
    static constexpr std::size_t length = N;

    fixed_text() { c_.fill(' '); }
    fixed_text(std::string_view s) { assign(s); }  // NOLINT: assignment from text is the point
    fixed_text(const char* s) { assign(std::string_view(s)); }
    template <std::size_t M>
    fixed_text(const fixed_text<M>& o) { assign(o.view()); }

    // Assignment cuts at N characters or pads with blanks.
    void assign(std::string_view s) {
        const std::size_t n = std::min(N, s.size());
        std::copy_n(s.begin(), n, c_.begin());
        std::fill(c_.begin() + static_cast<std::ptrdiff_t>(n), c_.end(), ' ');
    }
    fixed_text& operator=(std::string_view s) { assign(s); return *this; }
    fixed_text& operator=(const char* s) { assign(std::string_view(s)); return *this; }

    // All N characters, padding included.
    std::string_view view() const { return std::string_view(c_.data(), N); }
    std::string str() const { return std::string(view()); }
    // Without trailing blanks.
    std::string_view trimmed() const { return view().substr(0, len_trim()); }
    std::string trim() const { return std::string(trimmed()); }

    // Length without trailing blanks.
    std::size_t len_trim() const {
        std::size_t n = N;
        while (n > 0 && c_[n - 1] == ' ') --n;
        return n;
    }
    bool blank() const { return len_trim() == 0; }

    // Leading blanks moved to the end.
    fixed_text adjustl() const {
        std::size_t i = 0;
        while (i < N && c_[i] == ' ') ++i;
        return fixed_text(view().substr(i));
    }

    // 1-based character access.
    char& at1(std::size_t i) { return c_[i - 1]; }
    char at1(std::size_t i) const { return c_[i - 1]; }

    // 1-based substring of characters i..j (inclusive), empty when j < i.
    std::string_view sub(std::size_t i, std::size_t j) const {
        if (j < i || i < 1) return {};
        j = std::min(j, N);
        return view().substr(i - 1, j - i + 1);
    }

    // 1-based position of the first / last occurrence of a text, 0 when absent.
    std::size_t index(std::string_view s) const {
        const auto p = view().find(s);
        return p == std::string_view::npos ? 0 : p + 1;
    }
    std::size_t index_last(std::string_view s) const {
        const auto p = view().rfind(s);
        return p == std::string_view::npos ? 0 : p + 1;
    }
    // 1-based position of the first / last character that is one of set, 0 when none.
    std::size_t scan(std::string_view set) const {
        const auto p = view().find_first_of(set);
        return p == std::string_view::npos ? 0 : p + 1;
    }
    std::size_t scan_last(std::string_view set) const {
        const auto p = view().find_last_of(set);
        return p == std::string_view::npos ? 0 : p + 1;
    }
    bool contains(std::string_view s) const { return view().find(s) != std::string_view::npos; }

    // Equality ignores trailing blanks and is case-sensitive.
    friend bool operator==(const fixed_text& a, std::string_view b) { return a.trimmed() == trim_right(b); }
    friend bool operator==(const fixed_text& a, const char* b) { return a == std::string_view(b); }
    template <std::size_t M>
    friend bool operator==(const fixed_text& a, const fixed_text<M>& b) { return a.trimmed() == b.trimmed(); }

    const char* data() const { return c_.data(); }
    char* data() { return c_.data(); }

private:
    static std::string_view trim_right(std::string_view s) {
        std::size_t n = s.size();
        while (n > 0 && s[n - 1] == ' ') --n;
        return s.substr(0, n);
    }
    std::array<char, N> c_;
};
