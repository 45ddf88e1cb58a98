// Mirrored 3 by 3 extension of a table and its centre tile.
#pragma once

#include <cstdint>

#include "table.hpp"

namespace ospen {

// big(1..3m, 1..3n) becomes, from the lowest rows upward, the tiles [w1, w2, w1], [w3, a, w3], [w1, w2, w1],
// each m by n: w2 is a mirrored in y, w2(j, i) = a(j, n + 1 - i); w3 is a mirrored in x,
// w3(j, i) = a(m + 1 - j, i); the corners w1 are a mirrored in both, w1(j, i) = a(m + 1 - j, n + 1 - i).
// a must hold (1..m, 1..n); big, w1, w2 and w3 are sized here.
void flip(const table2<float>& a, table2<float>& big, int32_t m, int32_t n, table2<float>& w1, table2<float>& w2,
          table2<float>& w3);

// a(j, i) = big(m + j, n + i), j = 1 .. m, i = 1 .. n: the centre tile; a is sized here.
void unflip(const table2<float>& big, table2<float>& a, int32_t m, int32_t n);

}  // namespace ospen
