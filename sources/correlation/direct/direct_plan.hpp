// The choices of the direct correlation, made once per run: how the sums of products of a node's
// boxes are taken, which sums come from tables made once for the image or are shared between
// overlapping nodes, and how the plane entries are finished from the exact sums. Every choice and
// every bound it rests on is decided here; direct_correlator.hpp follows the plan.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qel1_state.hpp"
#include "shared_rows.hpp"

namespace qel1 {

namespace direct_limits {

// Largest int32 partial sum of products.
constexpr int64_t int32_sum = 2147483647;
// The kernels read rows of A padded to whole 256-bit vectors, 32 columns of 16-bit values; boxes
// one column narrower (32 k - 1) are taken in halves of 16 k columns.
constexpr int kernel_columns = 32;
// Largest grey level whose products over one padded row of 32 columns fit an int32 partial sum
// (32 x 8191^2 < 2^31): above it the kernels take bytes, four passes. Wider rows take words up to
// a lower level (rows_per_block).
constexpr int32_t word_grey = 8191;
// Largest byte: the kernels' bytes of grey levels above word_grey.
constexpr int32_t byte_grey = 255;
// The kernels take placements four at a time: each row of B is read up to round_up(nk, 4) - 1 + wa.
constexpr int placement_group = 4;
// Largest grey level of the packed image of B, which holds signed 16-bit values (the words it is
// made for keep below word_grey).
constexpr int32_t packed_grey = 32767;
// Largest grey level (12-bit) for which the FFT sums are tried; their error bound decides per node.
constexpr int32_t fft_grey = 4095;
// npix^2 top^2 below 2^50: every product of the finish is exact in double (below 2^51 with room for
// the rounding of the bound itself), so the vector finishers take the sums as doubles.
constexpr double exact_in_double = 0x1p50;
// npix^2 top^2 below 2^62: npix SAB - SA SB and npix SBB - SB^2 stay within int64 (2^63 with room
// for the rounding of the bound); above it they are formed in __int128.
constexpr double int64_steps = 0x1p62;
// Boxes of this many pixels or more, where the double steps are no longer exact enough, take the
// long double finish throughout.
constexpr int64_t long_double_pixels = int64_t{1} << 26;
// Largest window table, in windows: 64 MB of 32-bit sums of B and B^2.
constexpr double max_windows = 8388608.0;
// Nodes that go downwards keep the window table and the packed image as a band of this many
// search boxes' height.
constexpr int band_boxes = 4;

}  // namespace direct_limits

// Rows per int32 partial sum of the kernels for rows of wa values whose products are at most top^2:
// 0 when not even one row fits.
constexpr int rows_per_block(int wa, int64_t top) {
    if (top == 0) return static_cast<int>(direct_limits::int32_sum);
    const int64_t per_row = static_cast<int64_t>(wa) * top * top;
    return static_cast<int>(std::min<int64_t>(direct_limits::int32_sum / per_row, direct_limits::int32_sum));
}
static_assert(rows_per_block(direct_limits::kernel_columns, direct_limits::word_grey) == 1 &&
              rows_per_block(direct_limits::kernel_columns, direct_limits::word_grey + 1) == 0);

// Largest grey level of the two images, and whether any lies outside 0..65535 (the loaders give
// none; such values are held to that range).
struct grey_range {
    int32_t top = 0;
    bool clamp = false;
};
grey_range image_range(const modimage& img);

// Whether boxes ibx wide are taken in halves: halves of whole 256-bit vectors.
bool takes_halves(int ibx);

// Where the boxes of node n start in A and B (node_boxes::used false for a node without boxes).
node_boxes boxes_of(const qel1_state& s, int32_t n);
// The boxes of every node, in node order; masked nodes are not used.
std::vector<node_boxes> direct_boxes(const qel1_state& s);

// How the sums of products are taken: 16-bit values summed in 32 bits over `block` rows at most,
// then in 64 bits; bytes of the grey levels, four kernel passes; or, where not even one row of
// bytes fits in 32 bits, plain 64-bit sums.
enum class product_sums { words, bytes, plain };
// How the plane entries are finished from the exact sums: by the vector finishers from the sums as
// doubles, every product exact (`exact_double`); by the same finishers from the integer steps
// npix SBB - SB^2 and npix SAB - SA SB rounded once to double (`rounded_steps`); or in long double
// throughout. Spreads near a float rounding boundary are always done again in long double.
enum class finish_form { exact_double, rounded_steps, long_double };

// The choices that follow from the box sizes and the grey-level range alone.
struct box_form {
    int ibx = 0, iby = 0, isx = 0, isy = 0;
    int nk = 0, nj = 0;  // placements along x and y
    int64_t npix = 0;
    product_sums sums = product_sums::plain;
    int wa = 0, wb = 0;  // kernel row lengths of A (padded box) and of the node's own copy of B
    int block = 0;       // rows per int32 partial sum (words and bytes)
    bool halves = false;
    finish_form finish = finish_form::long_double;
    bool wide = false;         // integer steps in __int128
    bool box_sums_32 = false;  // box sums of B slide in uint32 (every sum of B^2 below 2^32)
    std::size_t plane() const { return static_cast<std::size_t>(nk) * static_cast<std::size_t>(nj); }
    bool same_sizes(const node_boxes& b) const { return b.ibx == ibx && b.iby == iby && b.isx == isx && b.isy == isy; }
};
// The form of boxes ibx x iby in search boxes isx x isy, 1 <= ibx <= isx, 1 <= iby <= isy.
box_form form_of(int ibx, int iby, int isx, int isy, const grey_range& range);

// Where the sums of B and B^2 of one node come from: read in place from the window table together
// with the windows' part of the finish (`held`), copied from the window table, or summed over the
// node's copy of its search box.
enum class b_sums { held, copied, summed };
struct node_route {
    b_sums sums = b_sums::summed;
    bool finish_from_windows = false;  // the finish reads the windows' part in place
    bool copy_b = true;                // the search box is copied out of image B
    bool fft = false;                  // the FFT sums are tried first
};

// The sums of B and B^2 over every placement window, computed once for the image (window_sums.hpp).
struct window_choice {
    bool use = false;
    int w = 0, h = 0;                        // window size
    int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // first pixels of the windows
    int band = 0;                            // rows of windows held, 0 for all
    bool keep_finish = false;                // the windows' part of the finish is kept
};

// Image B packed for the kernels (packed_image.hpp).
struct packed_choice {
    bool use = false;
    int margin_x = 0, margin_y = 0, band = 0;
};

struct direct_plan {
    grey_range range;
    bool sized = false;     // the first node's sizes are valid: `form` holds them
    box_form form;          // every node has the first node's sizes
    bool downwards = true;  // every used node's search box starts at or below the one before
    bool fft_sums = false;  // big boxes of grey levels up to fft_grey: FFT sums where their bound allows
    bool shared_rows = false;
    bool band_plane = false;  // the intensity band needs each node's search box
    window_choice windows;
    packed_choice packed;

    // The form of a node's boxes: the plan's, or for a node of other sizes its own.
    box_form form_for(const node_boxes& b) const;
    // The route of a node of form f whose placement windows the window table covers or not.
    node_route route(const box_form& f, bool covered) const;
};

// The plan of a run's direct correlation from the images, the node table, the band mode and the
// boxes of the nodes (direct_boxes).
direct_plan plan_direct(const qel1_state& s, const std::vector<node_boxes>& boxes);

}  // namespace qel1
