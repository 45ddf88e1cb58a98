// Readers of raw camera files: a sequence of records of npix bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fixed_text.hpp"

namespace qel1 {

// Whether the file can hold a raw image of npix pixels: false when it does not exist or, as a regular
// file, cannot be opened or holds fewer than npix bytes; a pipe or a device is taken on trust and not
// opened. Reads nothing, allocates nothing.
bool raw_file_holds(const std::string& name, std::size_t npix);

// Reads npix grey levels in file order into pixels, sized to npix (as the table named `table`) only
// once the data is there. A file of fewer than 2 x npix bytes is 8-bit (one byte per pixel);
// otherwise 12-bit: pixel i = b(2i-1) + 256 b(2i), bytes unsigned. Returns ierr: 0, or 1 (after
// "Error reading image") when the file cannot be opened or holds fewer than npix bytes. A pipe or a
// device is read in pieces, the buffer growing only with the data that arrives.
int32_t rd_i12(const fixed_text<120>& name, std::size_t npix, std::vector<int32_t>& pixels, const char* table);

// Reads the first two records (bytes.size() = 2 x npix) as signed bytes, without conversion.
// Returns ierr as rd_i12; a missing second record only prints a line (ierr 0).
int32_t rd_i12_only(const fixed_text<64>& name, std::span<int8_t> bytes);

}  // namespace qel1
