// The 25 points of the peak fit in the order it uses them: row by row, then points 2<->5 and 3<->21.
#pragma once

#include <utility>

inline void fit_layout(float* x, float* y) {
    for (int k = 0; k < 25; ++k) {
        x[k] = static_cast<float>(k % 5 + 1);
        y[k] = static_cast<float>(k / 5 + 1);
    }
    std::swap(x[1], x[4]);
    std::swap(y[1], y[4]);
    std::swap(x[2], x[20]);
    std::swap(y[2], y[20]);
}
