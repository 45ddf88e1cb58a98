/*
 * Fills the run state from a text file in which a value is known only by its line number and, for
 * some, its column. The reader hands out one record per call, so the order of the calls is the
 * file format: a call added or dropped shifts the values after it. File names are taken from the
 * uncut line that the reader keeps beside the 120-column record. The box sizes are made odd at the
 * end, after the grid has been built.
 */
#include "read_cmx.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "char2int.hpp"
#include "char2real.hpp"
#include "console.hpp"
#include "defaultmesh.hpp"
#include "extract_char_real.hpp"
#include "name_field.hpp"
#include "numeric.hpp"
#include "stop.hpp"

namespace qel1 {

namespace {

using record = fixed_text<120>;

// Reads the configuration file record by record; each record is the line cut or padded to 120.
class record_reader {
public:
    explicit record_reader(std::string name) : name_(std::move(name)) {}

    // The directory test comes first because on some systems a directory opens as a stream and
    // fails only when read. Taking an error code keeps the test from throwing.
    bool open() {
        std::error_code ec;
        if (std::filesystem::is_directory(name_, ec)) return false;
        in_.open(name_);
        return in_.is_open();
    }

    record next() {
        std::string line;
        if (!std::getline(in_, line)) {
            const std::string what = in_.bad() ? "read error" : "unexpected end of file";
            throw io_failure("read_cmx: " + what + " at line " + std::to_string(count_ + 1) + " of " + name_);
        }
        ++count_;
        line_ = line;
        return record(line);
    }
    // The last record's line as read, beyond column 120 too.
    const std::string& line() const { return line_; }

private:
    std::string name_;
    std::ifstream in_;
    std::string line_;
    int count_ = 0;
};

// The file name of the last line read, from column c on; without a "/" in the line, placed in the
// configuration's directory. Taken from the whole line and never cut: checked_name decides whether it fits.
std::string path_rule(const record_reader& in, std::size_t c, const std::string& prefix) {
    // This is the line of the latest next(), so path_rule must be called before another record is
    // read.
    const std::string& line = in.line();
    // Columns count from 1. The size test keeps substr from throwing on a line shorter than c,
    // which gives an empty name.
    const std::string rest = c <= line.size() ? line.substr(c - 1) : std::string();
    // The whole line is searched, so a "/" before column c also switches the prefix off.
    if (line.find('/') != std::string::npos) return rest;
    // Trailing blanks go: prefix "run/" and rest "a.tif  " give "run/a.tif". With nothing but
    // blanks, npos + 1 is 0 and the prefix alone is returned.
    return prefix + rest.substr(0, rest.find_last_not_of(' ') + 1);
}

fixed_text<1> column(const record& r, std::size_t c) { return fixed_text<1>(r.sub(c, c)); }

// Both numbers are parsed as reals and then converted, the first of the record into a and the
// second into b.
int_pair int_of_first_two(const record& r) {
    const real_pair p = extract_char_real_real(r.view());
    return {num::to_int(p.a), num::to_int(p.b)};
}

}  // namespace

void read_cmx(qel1_state& s) {
    modmek& m = s.mek;
    modnetcdf& c = s.cdf;

    record_reader in(m.configfilename.trim());
    if (!in.open()) {
        console::line() << "Error while opening :" << m.configfilename.view();
        throw stop{};
    }

    if (in.next().at1(1) != '#') throw stop{};

    // The prefix keeps its final slash, since path_rule joins it to the name without adding one.
    const std::size_t slash = m.configfilename.index_last("/");
    const std::string prefix(m.configfilename.sub(1, slash));

    in.next();
    m.namea = checked_name(path_rule(in, 12, prefix));
    console::line() << "Image 1: " << m.namea.trim();

    in.next();
    m.nameb = checked_name(path_rule(in, 11, prefix));
    console::line() << static_cast<int32_t>(m.nameb.index(" "));

    in.next();  // 4
    m.yorn = column(in.next(), 6);
    in.next();
    // An unused mask name is kept as the field holds it.
    const bool masked = m.yorn == "y" || m.yorn == "Y";
    m.maskname = masked ? checked_name(path_rule(in, 10, prefix)) : fixed_text<120>(path_rule(in, 10, prefix));

    const int_pair size = int_of_first_two(in.next());
    m.nx = size.a;
    m.ny = size.b;
    const int_pair box = int_of_first_two(in.next());
    m.ibsx = box.a;
    m.ibsy = box.b;
    const int_pair search = int_of_first_two(in.next());
    m.isrx = search.a;
    m.isry = search.b;

    char2real(in.next().view());  // 10: read, then the fit's smoothing is fixed
    m.roi = 1.0f;

    const int_pair spacing = int_of_first_two(in.next());
    m.dxshift = spacing.a;
    m.dyshift = spacing.b;

    in.next();  // 12
    const real_pair times = extract_char_real_real(in.next().view());
    c.dt = times.a;
    c.t0 = times.b;
    // The second pair of time values starts as a copy of the first, as in the XML reader.
    c.dt2 = c.dt;
    c.t02 = c.t0;

    // The first seven columns are skipped, so digits standing there are not taken for a scale.
    const real_pair scales = extract_char_real_real(in.next().sub(8, record::length));
    c.pixcmx = scales.a;
    c.pixcmy = scales.b;

    in.next();  // 15
    const int_pair shift = int_of_first_two(in.next());
    m.xoffset = shift.a;
    // Widened to 64 bits before the sign change, because negating the lowest int32 would overflow
    // in 32 bits.
    m.yoffset = num::clamp_to_int32(-int64_t{shift.b});  // -(-2147483648) saturates

    const record grid_flag = in.next();
    // Both branches take exactly one more record, record 18, so the lines after it keep their
    // places whichever is chosen.
    if (grid_flag.at1(6) == 'n') {
        console::line() << "creating default grid...";
        m.fgrille = in.next();
        s.grid.new_default = 1;
        // The box sizes are still as read at this point and may be even.
        defaultmesh(s, mesh_sizes::unconfirmed);
    } else {
        const record grid_line = in.next();
        console::line() << "grid name::" << grid_line.view();
        m.fgrille = checked_name(path_rule(in, 10, prefix));
        console::line() << "grid name::" << m.fgrille.view();
        defaultmesh(s, mesh_sizes::unconfirmed);
    }

    in.next();  // 19
    in.next();  // 20
    in.next();  // 21

    // Record 22. hart keeps the number as read, while the next two values are reduced to 0 or 1.
    c.hart = char2int(in.next().view());
    m.corrdec = char2int(in.next().view()) != 0 ? 1 : 0;
    m.deform = char2int(in.next().view()) != 0 ? 1 : 0;
    m.correlation_min = char2int(in.next().view());
    if (m.correlation_min != 0) console::line() << "CORRELATION MINIMAL SET TO: " << m.correlation_min;

    // Needs nx from record 7, which selects the scale; the test and the message below use the
    // scaled value.
    m.intensity_min = scaled_intensity_min(char2int(in.next().view()), m.nx);
    if (m.intensity_min != 0) console::line() << "INTENSITY MINIMAL SET TO: " << m.intensity_min;

    const char band_flag = in.next().at1(12);
    // Read whatever the flag says, so that the image letters are still found on record 29.
    const record band = in.next();
    if (band_flag == 'y') {
        const int_pair levels = int_of_first_two(band);
        m.level1 = levels.a;
        m.level2 = levels.b;
        m.test_seuil = 1;
        console::line() << "SEUILLAGE ACTIF ENTRE " << m.level1 << " ET " << m.level2;
    } else {
        m.level1 = 0;
        m.level2 = 0;
        m.test_seuil = 0;
    }

    const record letters = in.next();
    c.img1 = column(letters, 12);
    c.img2 = column(letters, 14);

    m.oldnc = in.next();
    // The last record has two uses: with a "/" it is kept as a path and img3 and img4 are left
    // alone, otherwise its columns 17 and 19 supply those two letters.
    m.trulm = m.oldnc.contains("/") ? 1 : 0;
    if (m.trulm == 0) {
        c.img3 = column(m.oldnc, 17);
        c.img4 = column(m.oldnc, 19);
    }

    make_box_sizes_odd(m, false);
    if (m.intensity_min != 0) console::line() << " INTENSITY MINIMAL SET TO: " << m.intensity_min;
    m.ratio = 1;
}

}  // namespace qel1
