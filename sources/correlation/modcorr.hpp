// Correlation planes of all nodes.
#pragma once

#include <cstdint>

struct modcorr {
    int32_t corrmod = 0;  // 0 direct, 1 FFT, 2 both with comparison lines, other: both
};
