/*
 * Surrounds a table with its mirror images, so that values run on without a jump across the old
 * edges, and cuts the centre out again. flip builds the three mirrored tiles first and then copies
 * nine tiles into place; unflip reverses it by reading the middle tile only. The output and work
 * tables must be distinct from a, which is still read after they are resized and filled.
 */
#include "flip.hpp"

#include <stdexcept>

namespace ospen {

void flip(const table2<float>& a, table2<float>& big, int32_t m, int32_t n, table2<float>& w1, table2<float>& w2,
          table2<float>& w3) {
    if (m < 1 || n < 1) throw std::invalid_argument("flip: size below 1");
    if (!a.in(1, 1) || !a.in(m, n)) throw std::invalid_argument("flip: a is smaller than m by n");
    w1.resize(1, m, 1, n);
    w2.resize(1, m, 1, n);
    w3.resize(1, m, 1, n);
    for (int32_t i = 1; i <= n; ++i)
        for (int32_t j = 1; j <= m; ++j) {
            w1(j, i) = a(m + 1 - j, n + 1 - i);
            w2(j, i) = a(j, n + 1 - i);
            w3(j, i) = a(m + 1 - j, i);
        }

    big.resize(1, 3 * m, 1, 3 * n);
    // Tile (tx, ty), 0 .. 2 each, starts at big(tx * m + 1, ty * n + 1).
    for (int32_t ty = 0; ty < 3; ++ty)
        for (int32_t tx = 0; tx < 3; ++tx) {
            // The centre column takes a or w2, the outer columns w3 or w1. With m = 3, a row 1 2 3
            // of a becomes 3 2 1 1 2 3 3 2 1 in the middle tiles, the edge value being repeated.
            const table2<float>& tile = tx == 1 ? (ty == 1 ? a : w2) : (ty == 1 ? w3 : w1);
            for (int32_t i = 1; i <= n; ++i)
                for (int32_t j = 1; j <= m; ++j) big(tx * m + j, ty * n + i) = tile(j, i);
        }
}

void unflip(const table2<float>& big, table2<float>& a, int32_t m, int32_t n) {
    if (m < 1 || n < 1) throw std::invalid_argument("unflip: size below 1");
    if (!big.in(m + 1, n + 1) || !big.in(2 * m, 2 * n)) throw std::invalid_argument("unflip: big is too small");
    a.resize(1, m, 1, n);
    for (int32_t i = 1; i <= n; ++i)
        for (int32_t j = 1; j <= m; ++j) a(j, i) = big(m + j, n + i);
}

}  // namespace ospen
