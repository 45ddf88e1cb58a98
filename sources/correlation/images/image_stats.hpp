// Grey-level statistics of a loaded image, as printed after loading.
#pragma once

#include <cstdint>

#include "table.hpp"

namespace qel1 {

struct image_stats {
    int32_t min = 0, max = 0;
    float mean = 0;
};

// Minimum over pixels x = 1..nx, y = 1..ny that the table holds (0 when none), maximum and sum over
// the whole table (margin included), mean = sum / nx / ny. All zero for an unallocated table.
image_stats table_stats(const table2<int32_t>& t, int32_t nx, int32_t ny);

}  // namespace qel1
