// PNG reader of the image and mask loaders, and the PNG-name test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "fixed_text.hpp"
#include "modimage.hpp"

namespace qel1 {

// Reads one grey PNG file into ex.in (allocated to modexchg::capacity on first use): row i (from 0)
// at byte i * rowbytes, samples as stored (16-bit most significant byte first). Sets ex.nbpp,
// ex.pngx, ex.pngy. Any failure (file not opened, library error, non-grey colour type, image
// larger than the buffer) prints its message and sets ex.nbpp = -1.
void from_png(std::string_view name, modexchg& ex);

// Where the rows of one PNG are decoded instead of the exchange buffer.
class png_row_sink {
public:
    // The header is accepted (ex.nbpp, ex.pngx, ex.pngy set); rows are rowbytes long and read in
    // `passes` interlace passes. May throw; nothing has been decoded yet.
    virtual void begin(const modexchg& ex, std::size_t rowbytes, int passes) = 0;
    // Address that row r (from 0) is decoded to; the same address on every pass.
    virtual unsigned char* row(std::size_t r) = 0;
    // Row r is complete (its last pass is decoded).
    virtual void end_row(std::size_t r) = 0;

protected:
    ~png_row_sink() = default;
};

// One PNG file read in two steps: its header, then its rows into a sink sized from that header.
class png_file {
public:
    png_file();
    ~png_file();
    png_file(const png_file&) = delete;
    png_file& operator=(const png_file&) = delete;
    // Opens the file and checks its header, with the messages, failures and results in ex of
    // from_png; false when it fails.
    bool open(std::string_view name, modexchg& ex);
    // After a successful open, with the same ex: decodes the rows into the sink, printing
    // nothing; false on a library error.
    bool decode(const modexchg& ex, png_row_sink& sink);

private:
    struct reader;
    std::unique_ptr<reader> r_;
};

// Position (from 1) of the last ".png" in the 120-character name, 0 when there is none.
int32_t test_png(const fixed_text<120>& name);

}  // namespace qel1
