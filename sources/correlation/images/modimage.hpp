// The two images of the pair, and the PNG exchange buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "table.hpp"

namespace qel1 {

// Grey levels indexed (x, y) from -99 to nx+100 and -99 to ny+100; a margin of 100 zeros on every side.
// y grows upwards: the first row of the file is y = ny.
struct modimage {
    table2<int32_t> imagea{"imagea"};
    table2<int32_t> imageb{"imageb"};
    int32_t nxa = 0, nya = 0;
    int32_t nxb = 0, nyb = 0;
};

// Result of the last PNG read: decoded rows, row i (from 0) at byte i * rowbytes.
struct modexchg {
    static constexpr std::size_t capacity = 33554432;
    std::vector<unsigned char> in;  // sized to capacity on first use
    int32_t nbpp = 0;               // bit depth of the last PNG read; -1 when it failed
    int32_t pngx = 0, pngy = 0;
};

}  // namespace qel1
