// PNG reader of the image and mask loaders, and the PNG-name test.
#pragma once

#include <cstdint>
#include <string_view>

#include "fixed_text.hpp"
#include "modimage.hpp"

// Reads one grey PNG file into ex.in (allocated to modexchg::capacity on first use): row i (from 0)
// at byte i * rowbytes, samples as stored (16-bit most significant byte first). Sets ex.nbpp,
// ex.pngx, ex.pngy. Any failure (file not opened, library error, non-grey colour type, image
// larger than the buffer) prints its message and sets ex.nbpp = -1.
void from_png(std::string_view name, modexchg& ex);

// Position (from 1) of the last ".png" in the 120-character name, 0 when there is none.
int32_t test_png(const fixed_text<120>& name);
