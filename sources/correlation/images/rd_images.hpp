// Loading of the image pair into modimage.
#pragma once

#include "qel1_state.hpp"

namespace qel1 {

// Reads namea and nameb (PNG pair, or raw camera pair of nx x ny pixels) into s.img.imagea and
// s.img.imageb, upside down (first file row at y = ny) with a margin of 100 zeros on every side.
// A PNG pair replaces nx, ny by the size read. An image that cannot be read stops the run.
void rd_images(qel1_state& s);

}  // namespace qel1
