/*
 * Decodes a grey PNG file straight into the exchange buffer ex.in, without an intermediate copy.
 * from_png opens the file, creates the libpng structures, reads the header, checks colour type and
 * size against the buffer, and only then reads the rows. libpng errors return by longjmp to
 * read_header or read_rows, which turn them into false; from_png then sets nbpp to -1. png_reader
 * releases the structures and the file on every return path.
 */
#include "read_png.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include "console.hpp"

namespace {

// Library errors jump back to the setjmp of the current reading step; warnings are not shown.
void png_error_jump(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_warning_ignore(png_structp, png_const_charp) {}

// Filled by read_header but owned by its caller, so its values do not depend on locals changed
// between setjmp and longjmp, which would be indeterminate.
struct png_header {
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, color_type = 0, interlace = 0;
    std::size_t rowbytes = 0;
};

// The functions holding a setjmp keep no object with a destructor alive across a library call.
bool read_header(png_structp png, png_infop info, std::FILE* fp, png_header& h) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, fp);
    png_read_info(png, info);
    png_get_IHDR(png, info, &h.width, &h.height, &h.bit_depth, &h.color_type, &h.interlace, nullptr, nullptr);
    if (h.interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
    // Must precede png_get_rowbytes, so that the row size reflects the settings made above.
    png_read_update_info(png, info);
    h.rowbytes = png_get_rowbytes(png, info);
    return true;
}

bool read_rows(png_structp png, png_infop info, png_bytepp rows) {
    // Set again here because the jump point of read_header became invalid when that function
    // returned.
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    (void)info;
    return true;
}

struct png_reader {
    std::FILE* fp = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~png_reader() {
        // info is still null if its creation failed, in which case only the read structure is
        // destroyed.
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        if (fp) std::fclose(fp);
    }
};

}  // namespace

void from_png(std::string_view name_in, modexchg& ex) {
    const std::string name(name_in);
    console::line() << "reading " << name << ":::";
    // The buffer is allocated once and reused by later calls, so bytes past the current image may
    // come from an earlier one.
    if (ex.in.size() != modexchg::capacity) ex.in.assign(modexchg::capacity, 0);

    png_reader r;
    r.fp = std::fopen(name.c_str(), "rb");
    if (!r.fp) {
        console::line() << "Can't open file " << name << "!!!";
        ex.nbpp = -1;
        return;
    }
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_jump, png_warning_ignore);
    if (!r.png) {
        console::line() << "Error creating read_struct";
        ex.nbpp = -1;
        return;
    }
    r.info = png_create_info_struct(r.png);
    if (!r.info) {
        ex.nbpp = -1;
        return;
    }
    png_header h;
    if (!read_header(r.png, r.info, r.fp, h)) {
        console::line() << "Error reading file";
        ex.nbpp = -1;
        return;
    }
    // libpng limits width and height to 1,000,000, so they fit the 32-bit fields.
    ex.nbpp = h.bit_depth;
    ex.pngx = static_cast<int32_t>(h.width);
    ex.pngy = static_cast<int32_t>(h.height);
    console::line() << "Image size " << ex.pngx << ex.pngy << ex.nbpp << ex.pngx << ex.pngy << ex.nbpp;

    if (h.color_type != PNG_COLOR_TYPE_GRAY) {
        console::line() << "Only grey PNG images are supported :" << name;
        ex.nbpp = -1;
        return;
    }
    // The product is taken in 64 bits so it cannot wrap. This test must come before the rows are
    // read, since libpng writes through the row pointers without knowing the capacity.
    if (static_cast<unsigned long long>(h.height) * h.rowbytes > modexchg::capacity) {
        console::line() << "PNG image larger than the exchange buffer :" << name;
        ex.nbpp = -1;
        return;
    }
    std::vector<png_bytep> rows(h.height);
    // Rows follow each other without gaps: at 16 bits and width 100, rowbytes is 200 and row 3
    // starts at byte 600.
    for (png_uint_32 i = 0; i < h.height; ++i) rows[i] = ex.in.data() + static_cast<std::size_t>(i) * h.rowbytes;
    if (!read_rows(r.png, r.info, rows.data())) {
        console::line() << "Error reading file";
        ex.nbpp = -1;
        return;
    }
}

int32_t test_png(const fixed_text<120>& name) { return static_cast<int32_t>(name.index_last(".png")); }
