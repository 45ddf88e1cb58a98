// File units and reading a file into the compacted text buffer with its line table.
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "cfgxml.hpp"
#include "cfgxml_detail.hpp"
#include "console.hpp"
#include "stop.hpp"

using namespace cfgxml_detail;

namespace {

// Whether text starts with word, the text turned to upper case.
bool starts_upper(std::string_view text, std::string_view word) {
    // word must be given in upper case, since just the text is converted.
    if (text.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (upper(text[i]) != word[i]) return false;
    }
    return true;
}

// Lines holding a processing instruction, a document-type declaration or a "<#" remark are dropped.
// Only the first 256 characters are looked at, and only the blank counts as a blank here.
bool dropped_line(std::string_view line) {
    // The test is per line: a declaration that runs over several lines loses its first line here,
    // and the others are judged on their own.
    const std::string_view head = line.substr(0, std::min<std::size_t>(256, line.size()));
    const std::size_t k = head.find_first_not_of(' ');
    if (k == std::string_view::npos || head[k] != '<') return false;
    const std::string_view rest = head.substr(k + 1);
    return (!rest.empty() && rest[0] == '#') || starts_upper(rest, "?XML") || starts_upper(rest, "!DOCTYPE");
}

}  // namespace

// --- Units ---------------------------------------------------------------------------------------------

cfgxml::unit_rec* cfgxml::open_unit(int32_t unit) {
    // The pointer belongs to units_ and is valid until close_unit or closeall erases the entry;
    // null means the unit is not open.
    const auto it = units_.find(unit);
    return it == units_.end() ? nullptr : it->second.get();
}

// Erasing the record destroys its stream, which closes the file. A number that is not open is
// ignored.
void cfgxml::close_unit(int32_t unit) { units_.erase(unit); }

std::ostream& cfgxml::write_unit(int32_t unit) {
    // The output unit is the console and has no entry in units_, so it must be tested before the
    // lookup.
    if (unit == output_unit) return console::out();
    unit_rec* u = open_unit(unit);
    if (u == nullptr || u->action == "READ") {
        throw io_failure("write unit " + std::to_string(unit) + ": unit is not open for writing");
    }
    return u->stream;
}

// Gives the lowest free number from nfilstart up to, but not including, nfilmax. The number is not
// reserved: it stays free until openfile stores a record under it. nfilmaxused remembers the
// highest number given out, which closeall uses as its upper limit.
void cfgxml::getunit(int32_t& unit) {
    for (int32_t u = mod_.nfilstart; u < mod_.nfilmax; ++u) {
        if (units_.count(u) == 0) {
            mod_.nfilmaxused = std::max(mod_.nfilmaxused, u);
            unit = u;
            return;
        }
    }
    console::line() << "ERROR STOP IN CFGXML - GETUNIT: REACHED MAXIMUM AVAILABLE # OF FILEUNITS";
    throw stop{};
}

// Gives 0 when no open unit has this name. Names are compared as trimmed text, so two spellings of
// one path do not match; if a file is open twice, the lowest unit is found.
void cfgxml::get_fileunit(std::string_view file, int32_t& unit) const {
    unit = 0;
    const std::string_view wanted = trim(file);
    for (auto it = units_.lower_bound(mod_.nfilstart); it != units_.end() && it->first <= mod_.nfilmax; ++it) {
        if (trim(it->second->file) == wanted) {
            unit = it->first;
            return;
        }
    }
}

// A missing input file and an unknown action end in stop, while failures to open end in
// io_failure. The action may carry trailing blanks but must be in upper case.
void cfgxml::openfile(std::string_view action, std::string_view file, int32_t& unit) {
    const std::string_view what = trim_right(action);
    const std::string name(trim(file));
    std::ios::openmode mode;
    if (what == "READ") {
        std::error_code ec;
        if (!std::filesystem::exists(name, ec)) {
            console::line() << "ERROR STOP: " << name << " NOT FOUND";
            throw stop{};
        }
        if (std::filesystem::is_directory(name, ec)) throw io_failure("open " + name + ": is a directory");
        mode = std::ios::in;
    } else if (what == "WRITE") {
        mode = std::ios::out | std::ios::trunc;
    } else if (what == "APPEND") {
        mode = std::ios::out | std::ios::app;
    } else {
        console::line() << "ID not recognized in cfgxml__openfile: " << trim(action);
        throw stop{};
    }
    getunit(unit);
    auto u = std::make_unique<unit_rec>();
    u->file = name;
    u->action = std::string(what);
    u->stream.open(name, mode | std::ios::binary);
    if (!u->stream.is_open()) {
        throw io_failure("open " + name + ": cannot open for " + (what == "READ" ? "reading" : "writing"));
    }
    // Stored after the open has succeeded, so a failed open leaves the number free.
    units_[unit] = std::move(u);
}

void cfgxml::closefile(std::string_view file) {
    int32_t unit = 0;
    get_fileunit(trim(file), unit);
    if (unit == 0) {
        console::line() << "ERROR STOP IN cfgxml__closefile: the file " << trim(file);
        console::line() << "CAN NOT BE CLOSED";
        throw stop{};
    }
    close_unit(unit);
}

void cfgxml::closeall() {
    // erase returns the next entry, so the loop has no increment of its own. Units below nfilstart
    // stay open.
    for (auto it = units_.lower_bound(mod_.nfilstart); it != units_.end() && it->first <= mod_.nfilmaxused;) {
        it = units_.erase(it);
    }
}

void cfgxml::flush(int32_t unit) {
    if (unit == output_unit) {
        console::out().flush();
        return;
    }
    unit_rec* u = open_unit(unit);
    if (u == nullptr) {
        console::line() << "CAN NOT FLUSH A NON OPENED FILE";
        return;
    }
    // Close and reopen the same file in the same mode, without truncating it, at the same place.
    const bool reading = u->action == "READ";
    // tellg gives -1 on a stream whose fail state is set, so the state must be cleared before the
    // place is asked for, and the place must be taken before the close.
    u->stream.clear();  // a unit read to its end keeps its place
    const auto position = reading ? u->stream.tellg() : std::streampos(-1);
    u->stream.close();
    u->stream.clear();
    // A unit opened with WRITE is reopened for appending, because opening it with truncation would
    // lose what was written so far.
    u->stream.open(u->file, (reading ? std::ios::in : std::ios::out | std::ios::app) | std::ios::binary);
    if (!u->stream.is_open()) throw io_failure("flush " + u->file + ": cannot reopen the file");
    if (reading && position != std::streampos(-1)) u->stream.seekg(position);
}

// --- Reading -------------------------------------------------------------------------------------------

void cfgxml::set_default_ll_id(std::string_view llid) { mod_.default_llid = llid; }

void cfgxml::readin_file(std::string_view file, std::string_view llid) {
    int32_t unit = 0;
    openfile("READ", file, unit);
    readin_unit(unit, llid);
    close_unit(unit);
}

void cfgxml::readin_nfil(int32_t unit, std::string_view llid) { readin_unit(unit, llid); }

void cfgxml::readin_unit(int32_t unit, std::string_view llid) {
    unit_rec* u = open_unit(unit);
    if (u == nullptr || u->action != "READ") {
        throw io_failure("read unit " + std::to_string(unit) + ": unit is not open for reading");
    }
    // The order matters: read_stream fills readstring, transform_paw rewrites it in place, and
    // parse_file takes its list name from default_llid.
    read_stream(u->stream, u->file);
    if (mod_.ttransform_paw) transform_paw();
    mod_.default_llid = llid;
    parse_file();
}

// Joins the lines into readstring and records where each one ends. At format levels 1 and 3 runs
// of blanks shrink to one, and blanks around "=", after ">" and before "<" vanish: "<a  b = 1>  x"
// becomes "<a b=1>x". At other levels every blank character is kept as one blank. Quotes and
// commas count as blanks when trmquotes or trmcomma is set.
void cfgxml::read_stream(std::istream& in, const std::string& file) {
    std::string& text = mod_.readstring;
    text.clear();
    text.reserve(static_cast<std::size_t>(mod_.arraystep));
    mod_.lineposa.clear();
    mod_.filelines = 0;
    const bool compact = mod_.xmlformat == 1 || mod_.xmlformat == 3;
    bool flag = false;  // the last written character is a blank

    // The entry is the 1-based position just past the text so far. Dropped lines get one as well,
    // so that line numbers agree with the file.
    auto end_line_entry = [&] {
        ++mod_.filelines;
        mod_.lineposa.push_back(static_cast<int32_t>(text.size()) + 1);
    };

    std::string line;
    while (std::getline(in, line)) {
        if (!dropped_line(line)) {
            for (const char c : line) {
                // Through the unsigned type, bytes above 127 are not mistaken for control
                // characters. Tabs and the carriage return of a CR LF line end are below 33 and
                // become blanks.
                const auto code = static_cast<unsigned char>(c);
                const bool blank = code < 33 || (mod_.trmquotes && (c == '"' || c == '\'')) ||
                                   (mod_.trmcomma && c == ',');
                if (blank) {
                    if (!compact) {
                        text += ' ';
                    } else {
                        if (!flag) text += ' ';
                        flag = true;
                    }
                } else if (c == '=') {
                    if (compact && !text.empty() && text.back() == ' ') {
                        text.back() = '=';
                    } else {
                        text += '=';
                    }
                    // Set although no blank was written, so that blanks following the "=" are
                    // skipped in compact mode.
                    flag = true;
                } else if (c == '>') {
                    text += '>';
                    flag = true;
                } else if (c == '<') {
                    if (compact && !text.empty() && text.back() == ' ') {
                        text.back() = '<';  // the flag stays set: blanks after this "<" vanish too
                    } else {
                        text += '<';
                        flag = false;
                    }
                } else {
                    text += c;
                    flag = false;
                }
            }
            // Looks at the text and not at flag, which is also set after "=" and ">". The blank
            // keeps words of neighbouring lines apart.
            if (text.empty() || text.back() != ' ') {
                text += ' ';
                flag = true;
            }
        }
        end_line_entry();
    }
    // getline also fails at the normal end of the file; bad() singles out a real read error.
    if (in.bad()) throw io_failure("read " + file + ": read error");
    // Repeats the last entry, as the text has not grown since; an empty input still gets one
    // entry.
    end_line_entry();
    // The blank of the last line end is not part of the text.
    if (!text.empty()) text.pop_back();
}

int32_t cfgxml::getline_of(int32_t pos) const {
    const auto& table = mod_.lineposa;
    const auto end =
        table.begin() + std::min<std::ptrdiff_t>(mod_.filelines, static_cast<std::ptrdiff_t>(table.size()));
    const auto it = std::lower_bound(table.begin(), end, pos);
    return it == end ? 0 : static_cast<int32_t>(it - table.begin()) + 1;
}
