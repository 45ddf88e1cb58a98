/*
 * Decodes one PNG through libpng in two steps: open reads and vets the header, then decode streams
 * the rows to addresses handed out by a sink, which can size its storage in between. The libpng
 * structures and the file handle stay in the reader held by png_file, so decode needs a successful
 * open before it. from_png takes the same path with a sink that writes into ex.in. A failed open
 * leaves -1 in ex.nbpp, whereas a failed decode only returns false and its caller sets the -1.
 */
#include "read_png.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <string>

#include "console.hpp"
#include "table.hpp"

namespace qel1 {

namespace {

// Library errors jump back to the setjmp of the current reading step; warnings are not shown.
void png_error_jump(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_warning_ignore(png_structp, png_const_charp) {}

struct png_header {
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, color_type = 0, interlace = 0, passes = 1;
    std::size_t rowbytes = 0;
};

// The functions holding a setjmp keep no object with a destructor alive across a library call.
bool read_header(png_structp png, png_infop info, std::FILE* fp, png_header& h) {
    // A libpng error in the calls below returns here a second time with a nonzero value and
    // becomes a plain false. Each step sets its own jump point, because one is dead once its
    // function has returned.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, fp);
    png_read_info(png, info);
    png_get_IHDR(png, info, &h.width, &h.height, &h.bit_depth, &h.color_type, &h.interlace, nullptr, nullptr);
    // Must come before png_read_update_info, which fixes the row layout that rowbytes is taken
    // from.
    if (h.interlace != PNG_INTERLACE_NONE) h.passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    h.rowbytes = png_get_rowbytes(png, info);
    return true;
}

bool read_rows(png_structp png, const png_header& h, png_row_sink& sink) {
    if (setjmp(png_jmpbuf(png))) return false;
    // An interlaced file runs through all rows once per pass, each pass adding pixels to those
    // already in the row, so a row is usable only after the last one.
    for (int pass = 0; pass < h.passes; ++pass) {
        const bool last = pass + 1 == h.passes;
        for (png_uint_32 r = 0; r < h.height; ++r) {
            png_read_row(png, sink.row(r), nullptr);
            if (last) sink.end_row(r);
        }
    }
    // Reads on to the end of the PNG, so a file cut off after its last row still counts as failed.
    png_read_end(png, nullptr);
    return true;
}

// Rows into the exchange buffer, row i at byte i * rowbytes.
class exchange_rows final : public png_row_sink {
public:
    explicit exchange_rows(modexchg& ex) : ex_(ex) {}
    void begin(const modexchg&, std::size_t rowbytes, int) override { rowbytes_ = rowbytes; }
    // Stays inside ex.in because from_png sizes it to capacity first and open refuses a larger
    // image.
    unsigned char* row(std::size_t r) override { return ex_.in.data() + r * rowbytes_; }
    void end_row(std::size_t) override {}

private:
    modexchg& ex_;
    std::size_t rowbytes_ = 0;
};

}  // namespace

struct png_file::reader {
    std::FILE* fp = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_header h;
    ~reader() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        if (fp) std::fclose(fp);
    }
};

png_file::png_file() = default;
png_file::~png_file() = default;

bool png_file::open(std::string_view name_in, modexchg& ex) {
    const std::string name(name_in);
    console::line() << "reading " << name << ":::";
    r_ = std::make_unique<reader>();
    reader& r = *r_;
    r.fp = std::fopen(name.c_str(), "rb");
    if (!r.fp) {
        console::line() << "Can't open file " << name << "!!!";
        ex.nbpp = -1;
        return false;
    }
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_jump, png_warning_ignore);
    if (!r.png) {
        console::line() << "Error creating read_struct";
        ex.nbpp = -1;
        return false;
    }
    r.info = png_create_info_struct(r.png);
    if (!r.info) {
        ex.nbpp = -1;
        return false;
    }
    png_header& h = r.h;
    if (!read_header(r.png, r.info, r.fp, h)) {
        console::line() << "Error reading file";
        ex.nbpp = -1;
        return false;
    }
    // libpng limits width and height to 1,000,000, so they fit the 32-bit fields.
    ex.nbpp = h.bit_depth;
    ex.pngx = static_cast<int32_t>(h.width);
    ex.pngy = static_cast<int32_t>(h.height);
    console::line() << "Image size " << ex.pngx << ex.pngy << ex.nbpp << ex.pngx << ex.pngy << ex.nbpp;

    if (h.color_type != PNG_COLOR_TYPE_GRAY) {
        console::line() << "Only grey PNG images are supported :" << name;
        ex.nbpp = -1;
        return false;
    }
    // Applies to every sink, even one that bypasses the buffer; 4096 x 4096 at 16 bits is exactly
    // 33554432 bytes and passes.
    if (static_cast<unsigned long long>(h.height) * h.rowbytes > modexchg::capacity) {
        console::line() << "PNG image larger than the exchange buffer :" << name;
        ex.nbpp = -1;
        return false;
    }
    return true;
}

bool png_file::decode(const modexchg& ex, png_row_sink& sink) {
    // Runs before read_rows sets its jump point, so an exception from begin unwinds normally.
    sink.begin(ex, r_->h.rowbytes, r_->h.passes);
    return read_rows(r_->png, r_->h, sink);
}

void from_png(std::string_view name, modexchg& ex) {
    if (ex.in.size() != modexchg::capacity)
        assign_named(ex.in, "in", modexchg::capacity, static_cast<unsigned char>(0));
    exchange_rows sink(ex);
    png_file f;
    if (!f.open(name, ex)) return;
    if (!f.decode(ex, sink)) {
        console::line() << "Error reading file";
        ex.nbpp = -1;
    }
}

int32_t test_png(const fixed_text<120>& name) { return static_cast<int32_t>(name.index_last(".png")); }

}  // namespace qel1
