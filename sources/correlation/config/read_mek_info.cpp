#include "read_mek_info.hpp"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "char2int.hpp"
#include "console.hpp"
#include "defaultmesh.hpp"
#include "name_field.hpp"
#include "stop.hpp"

namespace qel1 {

namespace {

using record = fixed_text<120>;
constexpr auto npos = std::string_view::npos;

bool readable_file(const std::string& name) {
    std::error_code ec;
    if (name.empty() || std::filesystem::is_directory(name, ec)) return false;
    return std::ifstream(name).is_open();
}

// The configuration file: text records are whole lines; a number record starts on a new line, takes
// its values from as many lines as it needs (blanks, tabs or commas between them) and leaves the rest
// of its last line unread.
class config_file {
public:
    explicit config_file(std::string name) : name_(std::move(name)) {}

    bool open() {
        if (!readable_file(name_)) return false;
        in_.open(name_);
        return in_.is_open();
    }

    std::string text() {
        next_line();
        return line_;
    }

    // Begins a number record.
    void numbers() { pos_ = line_.size(); }

    int32_t integer() {
        std::string_view t = token();
        if (!is_integer(t)) fail("bad integer \"" + std::string(t) + "\"");
        if (t[0] == '+') t.remove_prefix(1);
        int32_t v = 0;
        const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
        if (r.ec != std::errc()) fail("integer out of range \"" + std::string(t) + "\"");
        return v;
    }

    float real() {
        const std::string_view t = token();
        if (!is_real(t)) fail("bad real value \"" + std::string(t) + "\"");
        std::string u(t[0] == '+' ? t.substr(1) : t);
        for (char& c : u)
            if (c == 'd' || c == 'D') c = 'e';
        float v = 0;
        const auto r = std::from_chars(u.data(), u.data() + u.size(), v);
        if (r.ec != std::errc()) fail("real value out of range \"" + std::string(t) + "\"");
        return v;
    }

private:
    static bool separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == ','; }

    // Decimal digits with an optional sign.
    static bool is_integer(std::string_view t) {
        if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
        return !t.empty() && t.find_first_not_of("0123456789") == npos;
    }

    // Optional sign, digits with an optional fraction (at least one digit), optional exponent e, E, d or D.
    static bool is_real(std::string_view t) {
        std::size_t i = 0, digits = 0;
        auto run = [&] {
            std::size_t n = 0;
            while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++n;
            return n;
        };
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        digits = run();
        if (i < t.size() && t[i] == '.') {
            ++i;
            digits += run();
        }
        if (digits == 0) return false;
        if (i < t.size() && (t[i] == 'e' || t[i] == 'E' || t[i] == 'd' || t[i] == 'D')) {
            ++i;
            if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
            if (run() == 0) return false;
        }
        return i == t.size();
    }

    void next_line() {
        if (!std::getline(in_, line_)) fail(in_.bad() ? "read error" : "unexpected end of file", count_ + 1);
        ++count_;
    }

    std::string_view token() {
        for (;;) {
            while (pos_ < line_.size() && separator(line_[pos_])) ++pos_;
            if (pos_ < line_.size()) break;
            next_line();
            pos_ = 0;
        }
        const std::size_t start = pos_;
        while (pos_ < line_.size() && !separator(line_[pos_])) ++pos_;
        return std::string_view(line_).substr(start, pos_ - start);
    }

    [[noreturn]] void fail(const std::string& what) const { fail(what, count_); }
    [[noreturn]] void fail(const std::string& what, long line) const {
        throw io_failure("read_mek_info: " + what + " at line " + std::to_string(line) + " of " + name_);
    }

    std::string name_;
    std::ifstream in_;
    std::string line_;
    std::size_t pos_ = 0;
    long count_ = 0;
};

// The output letter of an image name: the character before the blank that ends its first word (leading
// blanks skipped), the last character when that word fills the field, a blank for a blank name.
fixed_text<1> name_letter(const record& name) {
    const std::string_view v = name.view();
    const auto start = v.find_first_not_of(' ');
    if (start == npos) return {};
    const auto end = v.find(' ', start);
    return fixed_text<1>(v.substr(end == npos ? v.size() - 1 : end - 1, 1));
}

// Start of the word after the first blank at or after index `from`; npos when there is none.
std::size_t word_after_blank(std::string_view v, std::size_t from) {
    const auto b = v.find(' ', from);
    return b == npos ? npos : v.find_first_not_of(' ', b);
}

// First digit run at or after index `from`; 0 when there is no such place.
int32_t digit_run_from(std::string_view v, std::size_t from) {
    return from == npos || from >= v.size() ? 0 : char2int(v.substr(from));
}

// Value of a keyword line: the first digit run at or after the first blank that follows the first of the
// key characters; 0 when the line holds none of them.
int32_t keyword_value(const record& line, std::string_view keys) {
    const std::size_t p = line.scan(keys);
    if (p == 0) return 0;
    const std::string_view v = line.view();
    return digit_run_from(v, v.find(' ', p));
}

// The mask name of an image series, from the mask-list file: records of a 5-character key, two
// skipped characters and the 120-character name.
record mask_from_list(const record& list, const fixed_text<5>& key) {
    const std::string file = list.trim();
    const auto missing = [&] { return io_failure("mask list " + file + ": no record for " + key.trim()); };
    if (!readable_file(file)) throw missing();
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const fixed_text<127> r(line);
        if (fixed_text<5>(r.sub(1, 5)) == key) {
            return checked_name(line.size() > 7 ? std::string_view(line).substr(7) : std::string_view{});
        }
    }
    if (in.bad()) throw io_failure("mask list " + file + ": read error");
    throw missing();
}

}  // namespace

void read_mek_info(qel1_state& s) {
    modmek& m = s.mek;
    modnetcdf& c = s.cdf;

    console::line() << "reading config file: " << m.configfilename.trim();
    config_file in(m.configfilename.trim());
    if (!in.open()) {
        console::line() << "Error while opening :" << m.configfilename.view();
        throw stop{};
    }

    m.namea = checked_name(in.text());
    m.nameb = checked_name(in.text());
    m.fpix = checked_name(in.text());
    c.img1 = name_letter(m.namea);
    c.img2 = name_letter(m.nameb);
    console::line() << c.img1.str() + c.img2.str();

    m.yorn = in.text();
    if (m.yorn == "y") m.maskname = checked_name(in.text());

    in.numbers();
    m.nx = in.integer();
    m.ny = in.integer();
    m.ibsx = in.integer();
    m.ibsy = in.integer();
    m.isrx = in.integer();
    m.isry = in.integer();
    m.roi = in.real();
    m.dxshift = in.integer();
    m.dyshift = in.integer();

    in.numbers();
    in.integer();
    c.dt = in.real();
    c.t0 = in.real();
    c.pixcmx = in.real();
    c.pixcmy = in.real();
    const int32_t offset_switch = in.integer();
    m.xoffset = in.integer();
    m.yoffset = in.integer();  // the sign of the file: this style does not negate it

    make_box_sizes_odd(m, true);
    console::line() << m.ibsx << m.ibsy << m.isrx << m.isry;

    if (offset_switch == 0) {
        m.xoffset = 0;
        m.yoffset = 0;
    }

    m.fgrille = checked_name(in.text());
    const std::string replacement = in.text();
    const std::string grid = m.fgrille.adjustl().trim();
    if (readable_file(grid)) {
        console::line() << "Grid file exist: " << grid;
        s.grid.new_default = 0;
    } else {
        console::line() << "creating default grid";
        m.fgrille = replacement;
        s.grid.new_default = 1;
        defaultmesh(s, mesh_sizes::unconfirmed);
    }

    in.numbers();
    in.integer();
    m.ratiodt = in.real();
    in.integer();

    in.numbers();
    m.ppasse = in.integer() == 1 ? 1 : 0;
    c.hart = in.integer() == 1 ? 1 : 0;
    in.integer();
    const int32_t mask_list = in.integer();

    if (mask_list == 1 && m.yorn == "y") {
        const fixed_text<5> key(m.namea.sub(1, 5));
        m.maskname = mask_from_list(m.maskname, key);
        console::line() << "maskname for serie :" << key.view() << " is " << m.maskname.view();
    }

    m.power4 = 0;
    m.power4_dist = 0;

    m.correlation_min = keyword_value(record(in.text()), "min");
    if (m.correlation_min != 0) console::line() << "CORRELATION MINIMAL SET TO: " << m.correlation_min;

    m.intensity_min = scaled_intensity_min(keyword_value(record(in.text()), "min"), m.nx);
    if (m.intensity_min != 0) console::line() << "INTENSITY MINIMAL SET TO: " << m.intensity_min;

    const record band(in.text());
    const std::size_t p = band.scan("seuil");
    if (band.contains("n") || band.contains("o") || p == 0) {
        m.test_seuil = 0;
        m.level1 = 0;
        m.level2 = 0;
    } else {
        const std::string_view v = band.view();
        const std::size_t first = word_after_blank(v, p);
        const std::size_t second = first == npos ? npos : word_after_blank(v, first);
        m.test_seuil = 1;
        m.level1 = digit_run_from(v, first);
        m.level2 = digit_run_from(v, second);
        console::line() << "SEUILLAGE ACTIF ENTRE " << m.level1 << " ET " << m.level2;
    }
}

}  // namespace qel1
