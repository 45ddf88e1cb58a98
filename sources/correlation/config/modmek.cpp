/*
 * Corrects integers just read: the box sizes in place, through a table of pointers, and the
 * intensity minimum by a factor picked from the image width.
 */
#include "modmek.hpp"

#include <limits>

#include "console.hpp"
#include "numeric.hpp"

namespace qel1 {

void make_box_sizes_odd(modmek& mek, bool report) {
    struct item {
        int32_t* value;
        const char* message;
    };
    const item items[] = {
        {&mek.ibsx, " Ibsx is even, Ibsx->Ibsx-1 "},
        {&mek.ibsy, " Ibsy is even, Ibsy->Ibsy-1 "},
        {&mek.isrx, " Isrx is even, Isrx->Isrx-1 "},
        {&mek.isry, " Isry is even, Isry->Isry-1 "},
    };
    // 32 becomes 31, 0 becomes -1 and -4 becomes -5; odd values stay, so a second call changes
    // nothing.
    for (const auto& it : items) {
        // The lowest int32 value is even but cannot be reduced; it stays (the run checks reject it).
        if (*it.value == 2 * (*it.value / 2) && *it.value != std::numeric_limits<int32_t>::min()) {
            *it.value -= 1;
            if (report) console::line() << it.message;
        }
    }
}

// nx must be known first: a value of 10 becomes about 25.5 at 768 and 409.5 at 1024 before the
// conversion to int32.
int32_t scaled_intensity_min(int32_t value, int32_t nx) {
    if (nx == 768) return num::clamp_to_int32(static_cast<long double>(value) * static_cast<long double>(2.55f));
    if (nx == 1024) return num::clamp_to_int32(static_cast<long double>(value) * static_cast<long double>(40.95f));
    return value;
}

}  // namespace qel1
