/*
 * Loads an XML configuration, makes the element of the requested pass current and copies its child
 * elements into the run state. The parser object keeps a current position that all lookups share:
 * a key is read by stepping down into its element and back up to the pass element, so each lookup
 * starts from the same place. Small helpers decide what an absent key means: stop the run, store a
 * default or leave the field alone. After either pass, values that have no key here are reset and
 * the box sizes are made odd.
 */
#include "read_xml.hpp"

#include <span>
#include <string>

#include "console.hpp"
#include "defaultmesh.hpp"
#include "name_field.hpp"
#include "numeric.hpp"
#include "stop.hpp"

namespace qel1 {

namespace {

// Reads the keys of one pass element: each key is a child element whose text content is the value.
class pass_reader {
public:
    // The element named pass_tag must already be current in x, and x must outlive the reader,
    // which holds only a reference.
    pass_reader(cfgxml& x, std::string pass_tag) : x_(x), tag_(std::move(pass_tag)) {}

    // Text value, leading and trailing blanks removed; false when the key is absent.
    bool text(std::string_view key, std::string& value) {
        if (!enter(key)) return false;
        // Wider than the 120-column name fields, so that a name too long for its field still
        // reaches checked_name instead of being cut here.
        fixed_text<256> t;
        x_.ll_getstring(key, std::span<fixed_text<256>>(&t, 1));
        leave();
        value = t.adjustl().trim();
        return true;
    }

    // value is written only when the key exists; on false the caller still has what it had before,
    // which the helpers below rely on.
    bool integer(std::string_view key, int32_t& value) {
        if (!enter(key)) return false;
        x_.ll_geti4(key, std::span<int32_t>(&value, 1));
        leave();
        return true;
    }

    bool real(std::string_view key, double& value) {
        if (!enter(key)) return false;
        x_.ll_getr8(key, std::span<double>(&value, 1));
        leave();
        return true;
    }

private:
    // Steps down only after the key has been counted. On false the position has not moved, so
    // leave() must not be called; on true it must be, or the next key would be looked up inside
    // this one. Of several elements with the same key, the first is selected.
    bool enter(std::string_view key) {
        int32_t count = 0;
        x_.ll_exist("DOWN", key, count);
        if (count < 1) return false;
        x_.ll_selecttag("DOWN", key, 1);
        return true;
    }
    void leave() { x_.ll_selecttag("UP", tag_, 1); }

    cfgxml& x_;
    std::string tag_;
};

template <std::size_t N>
void echo(const char* label, const fixed_text<N>& value) {
    console::line() << label << value.adjustl().trim();
}

// The field width picks the assignment at compile time: names of name_field_width go through
// checked_name, while the 256-column input and output names are assigned directly and have room
// for all that text() delivers.
template <std::size_t N>
void required_text(pass_reader& r, const char* key, fixed_text<N>& field, const char* label, const char* missing) {
    std::string v;
    if (!r.text(key, v)) {
        console::line() << missing;
        throw stop{"read_input"};
    }
    // A file name is never cut to its field.
    if constexpr (N == name_field_width)
        field = checked_name(v);
    else
        field = v;
    echo(label, field);
}

// Only the exact text "n" means no mask; other text, "N" included, is taken as a mask file name
// and sets yorn to "y". When the key is absent, maskname keeps its earlier value.
void mask_key(pass_reader& r, modmek& m) {
    std::string v;
    if (r.text("mask", v)) {
        m.yorn = v == "n" ? "n" : "y";
        m.maskname = m.yorn == "y" ? checked_name(v) : fixed_text<120>(v);
        echo("maskName:", m.maskname);
    } else {
        console::line() << "no mask defined, using default grid";
        m.yorn = "n";
    }
}

// Without the key the field keeps its earlier value, and nothing is printed.
void optional_integer(pass_reader& r, const char* key, int32_t& field, const char* label) {
    if (r.integer(key, field)) console::line() << label << field;
}

// A null message makes the default silent, as for the grid spacing and corrMod.
void integer_or_default(pass_reader& r, const char* key, int32_t& field, const char* label, int32_t fallback,
                        const char* message) {
    if (r.integer(key, field)) {
        console::line() << label << field;
    } else {
        field = fallback;
        if (message != nullptr) console::line() << message;
    }
}

// The value is read as a double and stored as a float; the line printed shows the double. Unlike
// in integer_or_default, message must not be null, since it is printed without a test.
void real_or_default(pass_reader& r, const char* key, float& field, const char* label, float fallback,
                     const char* message) {
    double v = 0;
    if (r.real(key, v)) {
        field = static_cast<float>(v);
        console::line() << label << v;
    } else {
        field = fallback;
        console::line() << message;
    }
}

void box_sizes(pass_reader& r, modmek& m) {
    // The default of 31 is already odd, so make_box_sizes_odd leaves it alone, whereas a size of
    // 32 given in the file ends as 31.
    const char* no_box = "No correlation box size defined, using default 31 pixels";
    integer_or_default(r, "correlationBoxesSize_X", m.ibsx, "correlationBoxesSize_X :", 31, no_box);
    integer_or_default(r, "correlationBoxesSize_Y", m.ibsy, "correlationBoxesSize_Y :", 31, no_box);
}

void grid_key(pass_reader& r, qel1_state& s) {
    std::string v;
    if (r.text("grid", v)) {
        if (v == "n") {
            s.mek.fgrille = v;
            s.grid.new_default = 1;
        } else {
            // A named grid does not touch new_default; only "n" or an absent key sets it to 1.
            s.mek.fgrille = checked_name(v);
            echo("Grid file :", s.mek.fgrille);
        }
    } else {
        console::line() << "No grid are defined, creating a regular one";
        s.mek.fgrille = "n";
        s.grid.new_default = 1;
    }
}

void times(pass_reader& r, modnetcdf& c) {
    real_or_default(r, "dt", c.dt, "dt :", 1.0f, "No delta time defined between image paire, using default 1.0");
    real_or_default(r, "absolut_time_T0", c.t0, "absolut_time_T0 :", 0.0f,
                    "No absolut time defined , using default 0.0");
    // Copied after both reads, so that the second pair also receives the defaults.
    c.t02 = c.t0;
    c.dt2 = c.dt;
}

// The required names come first, so a missing one stops the run before the other keys are read. No
// grid is built here, unlike in second_pass.
void first_pass(pass_reader& r, qel1_state& s) {
    modmek& m = s.mek;
    modnetcdf& c = s.cdf;
    required_text(r, "image1", m.namea, "Image1:", "Name of First image must be given");
    required_text(r, "image2", m.nameb, "Image2:", "Name of second image must be given");
    required_text(r, "outputFileName", m.outputfilename, "outputFileName:", "Name of outputFileName must be given");
    mask_key(r, m);
    optional_integer(r, "imageSize_X", m.nx, "imageSize_X :");
    optional_integer(r, "imageSize_Y", m.ny, "imageSize_Y :");
    box_sizes(r, m);
    const char* no_search = "No search box, using default 63 pixels";
    integer_or_default(r, "searchBoxesSize_X", m.isrx, "searchBoxesSize_X :", 63, no_search);
    integer_or_default(r, "searchBoxesSize_Y", m.isry, "searchBoxesSize_Y :", 63, no_search);
    real_or_default(r, "ro", m.roi, "ro :", 1.0f, "No smooth coeff defined, using default 1.0");
    // Shared by both axes, and used only where real() returned true, so the X shift cannot leak
    // into Y. An absent key leaves the offset as it was.
    double shift = 0;
    if (r.real("globalShift_X", shift)) {
        m.xoffset = num::nint(shift);
        console::line() << "globalShift_X :" << shift;
    }
    if (r.real("globalShift_Y", shift)) {
        // A shift of 4.0 in the file gives yoffset -4, whereas the same shift in X gives xoffset
        // 4.
        m.yoffset = num::nint(-shift);  // stored with its sign reversed
        console::line() << "globalShift_Y :" << shift;
    }
    integer_or_default(r, "gridSpacing_X", m.dxshift, "gridSpacing_X :", 15, nullptr);
    integer_or_default(r, "gridSpacing_Y", m.dyshift, "gridSpacing_Y :", 15, nullptr);
    times(r, c);
    real_or_default(r, "pixcmx", c.pixcmx, "pixcmx :", 1.0f, "No pixcmx defined , using default 1.0");
    real_or_default(r, "pixcmy", c.pixcmy, "pixcmy :", 1.0f, "No pixcmy defined , using default 1.0");
    grid_key(r, s);
    std::string v;
    if (r.text("convectFlow", v)) {
        // Text outside these two lists, such as "yes", leaves the flag unchanged.
        if (v == "y" || v == "1" || v == "o") c.convect_flow = 1;
        if (v == "n" || v == "0") c.convect_flow = 0;
    }
    integer_or_default(r, "corrMod", s.corr.corrmod, "corrMod :", 0, nullptr);
    // text() has to run first because it fills v. When the key is absent the && stops there, so
    // the text left over from convectFlow is not compared.
    c.hart = r.text("hart", v) && v == "y" ? 1 : 0;
}

// Reads no search box, global shift, convectFlow, corrMod or hart, so those fields keep what the
// state already holds.
void second_pass(pass_reader& r, qel1_state& s) {
    modmek& m = s.mek;
    modnetcdf& c = s.cdf;
    required_text(r, "image1", m.namea, "Image1:", "Name of First image must be given");
    required_text(r, "image2", m.nameb, "Image2:", "Name of second image must be given");
    required_text(r, "inputFileName", m.inputfilename, "inputFileName:", "Name of input fileName must be given");
    required_text(r, "outputFileName", m.outputfilename, "outputFileName:", "Name of output fileName must be given");
    mask_key(r, m);
    optional_integer(r, "imageSize_X", m.nx, "imageSize_X :");
    optional_integer(r, "imageSize_Y", m.ny, "imageSize_Y :");
    box_sizes(r, m);
    real_or_default(r, "ro", m.roi, "ro :", 1.0f, "No smooth coeff defined, using default 1.0");
    integer_or_default(r, "gridSpacing_X", m.dxshift, "gridSpacing_X :", 15, nullptr);
    integer_or_default(r, "gridSpacing_Y", m.dyshift, "gridSpacing_Y :", 15, nullptr);
    times(r, c);
    // The scales go to the _out fields, so pixcmx and pixcmy themselves are not changed by this
    // pass.
    real_or_default(r, "pixcmx", c.pixcmx_out, "pixcmx :", 1.0f, "No pixcmx defined , using default 1.0");
    real_or_default(r, "pixcmy", c.pixcmy_out, "pixcmy :", 1.0f, "No pixcmy defined , using default 1.0");
    grid_key(r, s);
    // Called once the image size, spacing and grid key are stored, but before read_xml makes the
    // box sizes odd.
    defaultmesh(s, mesh_sizes::unconfirmed);
    std::string v;
    // Given but not "y" means 0; when the key is absent, the earlier value stays.
    if (r.text("decimalShift", v)) m.corrdec = v == "y" ? 1 : 0;
    if (r.text("deformation", v)) m.deform = v == "y" ? 1 : 0;
}

}  // namespace

// A pass other than 1 is treated as the second. Without a file argument, the name already in
// configfilename is used.
void read_xml(qel1_state& s, int32_t pass, std::optional<std::string_view> file) {
    console::line() << "read_xml";
    std::string name;
    if (file) {
        name = std::string(*file);
        // configfilename holds 120 columns, but the file is opened through name, which keeps the
        // argument whole.
        s.mek.configfilename = fixed_text<256>(*file).trim();
    } else {
        name = s.mek.configfilename.str();
    }
    const std::string pass_tag = pass == 1 ? "qel1" : "qel2";
    // The order matters: the list is loaded, then selected, then the pass element is made current,
    // which pass_reader expects from its first lookup on.
    s.xml.readin_file(name, "LIST1");
    s.xml.ll_selectlist("LIST1");
    s.xml.ll_selecttag("ACT", pass_tag, 1);

    pass_reader r(s.xml, pass_tag);
    if (pass == 1) {
        first_pass(r, s);
    } else {
        second_pass(r, s);
    }

    modmek& m = s.mek;
    // The XML keys set none of the values from here to img4, so they are reset to keep those of an
    // earlier reader or pass from carrying over.
    m.correlation_min = 0;
    m.intensity_min = 0;
    m.test_seuil = 0;
    m.level1 = 0;
    m.level2 = 0;
    s.cdf.img1 = "Z";
    s.cdf.img2 = "Z";
    s.cdf.img3 = "Z";
    s.cdf.img4 = "Z";
    // Runs after the keys, so that sizes from the file and defaults are treated alike.
    make_box_sizes_odd(m, false);
    m.ratio = 1;
    console::line() << "End of read_xml";
}

}  // namespace qel1
