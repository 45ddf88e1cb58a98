#include "make_xcorrelation.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "console.hpp"
#include "image_row.hpp"
#include "numeric.hpp"
#include "packed_image.hpp"
#include "shared_rows.hpp"
#include "stop.hpp"
#include "window_sums.hpp"
#include "xcorr_fft.hpp"
#include "xcorr_sums_fft.hpp"
#include "xcorrmask.hpp"

// How the planes are computed. Grey levels are integers, so every sum of the formula is exact in
// integer arithmetic, in any order: the box sums of image B slide over the search box (or are read
// from sums over every window of the image, window_sums.hpp), and the sums of products A x B come
// from an integer dot-product kernel (16-bit products summed in 32 bits, in blocks of rows short
// enough not to overflow, then in 64 bits; 16-bit search boxes are read in place from
// packed_image.hpp; grey levels above 8191 are split into bytes), or for
// big boxes of grey levels up to 4095 from FFTs whose error bound proves every rounded sum exact
// (xcorr_sums_fft.hpp). Overlapping nodes share the kernel's sums of the rows and half boxes they
// have in common (shared_rows.hpp). From these exact sums,
//   sum (A - mA)^2         = (npix SAA - SA^2 + eA^2) / npix,
//   sum (A - mA)(B - mB)   = (npix SAB - SA SB + eA eB) / npix,
// with eA = SA - npix mA, exact in double since mA is SA / npix rounded to float. The rest of the
// formula is evaluated in the stated order, in double; the box spreads must be those of the
// extended-precision formula, so a spread whose double value lies within 2^-46 (relative) of a
// rounding boundary of float, far more than the few units of double rounding it carries, is
// computed again in long double from the exact sums, together with its plane entry. The stored
// floats then agree with the extended-precision formula to within one unit in the last place.
// Boxes of 2^26 pixels or more, where the double steps are no longer exact enough, take the long
// double path throughout.

namespace {

constexpr int64_t int32_limit = 2147483647;

int round_up(int v, int m) { return (v + m - 1) / m * m; }

// Work buffers of one node, kept across nodes.
struct node_work {
    std::vector<int32_t> a, b;             // interrogation box ibx x iby, search box isx x isy
    std::vector<int16_t> a16, b16;         // padded copies for the kernel (or the high bytes)
    std::vector<int16_t> a16lo, b16lo;     // low bytes, for grey levels above 8191
    std::vector<int64_t> sab;              // sums of products per placement
    std::vector<int64_t> beyond;           // the same for the column beyond the box, in halves
    std::vector<int64_t> col, col2;        // column sums of B and B^2 over iby rows
    std::vector<uint32_t> col32, col2_32;  // the same where they fit in 32 bits
    std::vector<int64_t> sb, sbb;          // sums of B and B^2 per placement
    std::vector<double> row_sb, row_vb, row_cross;  // exact sums of one row of placements
    std::vector<int> redo;                          // placements of a row finished in long double
};

// Largest grey level of the two images, and whether any lies outside 0..65535 (the loaders give
// none; such values would be held to that range).
struct grey_range {
    int32_t top = 0;
    bool clamp = false;
};

grey_range image_range(const modimage& img) {
    int32_t lo = 0, hi = 0;
    for (const table2<int32_t>* t : {&img.imagea, &img.imageb}) {
        const int32_t* d = t->data();
        const std::size_t size = static_cast<std::size_t>(t->n1()) * static_cast<std::size_t>(t->n2());
        for (std::size_t i = 0; i < size; ++i) {
            lo = std::min(lo, d[i]);
            hi = std::max(hi, d[i]);
        }
    }
    return {std::min(hi, 65535), lo < 0 || hi > 65535};
}

// Copies the w x h block whose first pixel is (x0, y0) out of the image; pixels outside the table
// read 0.
void copy_block(const table2<int32_t>& img, int64_t x0, int64_t y0, int w, int h, bool clamp, std::vector<int32_t>& out) {
    out.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int q = 0; q < h; ++q)
        read_image_row(img, x0, y0 + q, static_cast<std::size_t>(w), clamp, out.data() + static_cast<std::ptrdiff_t>(q) * w);
}

// Copies the w x h block whose first pixel is (x0, y0) out of the image into rows of `stride`
// int16 values, keeping the bits selected by shift and mask; pixels outside the table and the
// padding of each row read 0, and with clamp values are held to 0..65535 first.
__attribute__((target_clones("avx2", "default"))) void pack_block(const table2<int32_t>& img, int64_t x0, int64_t y0,
                                                                  int w, int h, bool clamp, int stride, int shift,
                                                                  int32_t mask, std::vector<int16_t>& dst) {
    dst.resize(static_cast<std::size_t>(stride) * static_cast<std::size_t>(h));
    for (int q = 0; q < h; ++q) {
        int16_t* row = dst.data() + static_cast<std::ptrdiff_t>(q) * stride;
        read_image_row(img, x0, y0 + q, static_cast<std::size_t>(w), clamp, row, shift, mask);
        std::fill(row + w, row + stride, int16_t{0});
    }
}

// The sum of v[0..n) and of their squares.
__attribute__((target_clones("avx2", "default"))) void sums_of(const int32_t* v, std::size_t n, int64_t& sum,
                                                               int64_t& squares) {
    int64_t s = 0, q = 0;
    for (std::size_t i = 0; i < n; ++i) {
        s += v[i];
        q += static_cast<int64_t>(v[i]) * v[i];
    }
    sum = s;
    squares = q;
}

// Rows per int32 partial sum when every product is at most top^2: 0 when not even one row fits.
int rows_per_block(int wa, int64_t top) {
    if (top == 0) return int32_limit;
    const int64_t per_row = static_cast<int64_t>(wa) * top * top;
    return static_cast<int>(std::min<int64_t>(int32_limit / per_row, int32_limit));
}

// How the sums of products of a node are taken: 16-bit values in rows of wa (A) and wb (B), summed
// in 32 bits over `block` rows at most; or bytes of grey levels above 8191, four kernel passes; or,
// where not even one row of bytes fits in 32 bits, plain 64-bit sums. With `halves`, the box is
// ibx = wa - 1 wide and its rows are taken as two halves of wa / 2 columns, the right one with the
// pixel beyond the box: that half is the left half of the node wa / 2 columns to the right, and the
// column beyond the box is subtracted again.
struct cross_form {
    enum { words, bytes, plain } kind = plain;
    int wa = 0, wb = 0, block = 0;
    bool halves = false;
    const int16_t* b = nullptr;  // the rows of B for words: in the packed image, or the node's copy
};

// Whether boxes ibx wide are taken in halves: halves of whole 256-bit vectors.
bool in_halves(int ibx) { return (ibx + 1) % 32 == 0; }

// Packs the boxes of node `at` for the kernel, straight from the images; 16-bit values of B are read
// in place from image_b where it holds their block.
cross_form pack_boxes(const modimage& img, packed_image* image_b, const node_boxes& at, int32_t top, bool clamp,
                      node_work& w) {
    const int ibx = at.ibx, iby = at.iby, isx = at.isx, isy = at.isy;
    const int nk = isx - ibx + 1;
    cross_form f;
    f.wa = round_up(ibx, 32);
    f.wb = round_up(nk, 4) + f.wa;
    f.halves = in_halves(ibx);
    // In halves, the column beyond each box is read as well.
    const int wide_a = f.halves ? ibx + 1 : ibx, wide_b = f.halves ? isx + 1 : isx;
    auto pack = [&](int shift, int32_t mask, std::vector<int16_t>& a16, std::vector<int16_t>& b16) {
        pack_block(img.imagea, at.xa, at.ya, wide_a, iby, clamp, f.wa, shift, mask, a16);
        pack_block(img.imageb, at.xb, at.yb, wide_b, isy, clamp, f.wb, shift, mask, b16);
    };
    if (const int block = rows_per_block(f.wa, top); block >= 1) {
        f.kind = cross_form::words;
        f.block = block;
        if (const int16_t* b = image_b ? image_b->block(at.xb, at.yb, f.wb, isy) : nullptr) {
            pack_block(img.imagea, at.xa, at.ya, wide_a, iby, clamp, f.wa, 0, 0xFFFF, w.a16);
            f.b = b;
            f.wb = static_cast<int>(image_b->stride());
        } else {
            pack(0, 0xFFFF, w.a16, w.b16);
            f.b = w.b16.data();
        }
    } else if (const int byte_block = rows_per_block(f.wa, 255); byte_block >= 1) {
        // A = 256 Ah + Al, B = 256 Bh + Bl with bytes Ah, Al, Bh, Bl.
        f.kind = cross_form::bytes;
        f.block = byte_block;
        pack(8, 0xFF, w.a16, w.b16);
        pack(0, 0xFF, w.a16lo, w.b16lo);
    } else {
        f.halves = false;
    }
    return f;
}

// The products of the pairs of packed rows (A, B): A high or low bytes with B high or low bytes,
// and the scale of each; one pair of scale 1 for 16-bit values.
struct packed_pair {
    const int16_t* a;
    const int16_t* b;
    int64_t scale;
};

int packed_pairs(const cross_form& f, const node_work& w, packed_pair (&pairs)[4]) {
    if (f.kind == cross_form::words) {
        pairs[0] = {w.a16.data(), f.b, 1};
        return 1;
    }
    pairs[0] = {w.a16.data(), w.b16.data(), 65536};
    pairs[1] = {w.a16.data(), w.b16lo.data(), 256};
    pairs[2] = {w.a16lo.data(), w.b16.data(), 256};
    pairs[3] = {w.a16lo.data(), w.b16lo.data(), 1};
    return 4;
}

// Adds the sums of products over rows q0 .. q1 - 1 and columns c0 .. c0 + cols - 1 of the
// interrogation box, for every placement, to out[k + nk*j]; one column takes the column kernel,
// one row the row kernel.
void add_cross_rows(const plane_kernels& kernels, const cross_form& f, int c0, int cols, int ibx, int isx, int nk,
                    int nj, int q0, int q1, const node_work& w, int64_t* out) {
    if (q1 <= q0) return;
    const int rows = q1 - q0;
    if (f.kind == cross_form::plain) {
        for (int j = 0; j < nj; ++j) {
            for (int k = 0; k < nk; ++k) {
                int64_t sum = 0;
                for (int q = q0; q < q1; ++q) {
                    const int32_t* ar = w.a.data() + static_cast<std::ptrdiff_t>(q) * ibx;
                    const int32_t* br = w.b.data() + static_cast<std::ptrdiff_t>(j + q) * isx + k;
                    for (int i = 0; i < ibx; ++i) sum += static_cast<int64_t>(ar[i]) * br[i];
                }
                out[static_cast<std::size_t>(k) + static_cast<std::size_t>(nk) * j] += sum;
            }
        }
        return;
    }
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(q0) * f.wa + c0, bt = static_cast<std::ptrdiff_t>(q0) * f.wb + c0;
    packed_pair pairs[4];
    const int count = packed_pairs(f, w, pairs);
    for (int p = 0; p < count; ++p) {
        if (cols == 1) {
            kernels.column(pairs[p].a + at, f.wa, rows, pairs[p].b + bt, f.wb, nk, nj, f.block, pairs[p].scale, out);
        } else if (rows == 1) {
            kernels.row(pairs[p].a + at, cols, pairs[p].b + bt, f.wb, nk, nj, pairs[p].scale, out);
        } else if (cols == f.wa) {
            kernels.cross(pairs[p].a + at, f.wa, rows, pairs[p].b + bt, f.wb, nk, nj, f.block, pairs[p].scale, out);
        } else {
            kernels.part(pairs[p].a + at, f.wa, cols, rows, pairs[p].b + bt, f.wb, nk, nj, f.block, pairs[p].scale, out);
        }
    }
}

// out[p] += in[p], and out[p] -= in[p], for p < size.
__attribute__((target_clones("avx2", "default"))) void add_sums(int64_t* out, const int64_t* in, std::size_t size) {
    for (std::size_t p = 0; p < size; ++p) out[p] += in[p];
}

__attribute__((target_clones("avx2", "default"))) void subtract_sums(int64_t* out, const int64_t* in,
                                                                     std::size_t size) {
    for (std::size_t p = 0; p < size; ++p) out[p] -= in[p];
}

// out[p] = a[p] + b[p] - c[p] for p < size (a may be out).
__attribute__((target_clones("avx2", "default"))) void combine_sums(int64_t* out, const int64_t* a, const int64_t* b,
                                                                    const int64_t* c, std::size_t size) {
    for (std::size_t p = 0; p < size; ++p) out[p] = a[p] + b[p] - c[p];
}

// Adds the sums of products over rows done .. iby - 1 and columns c0 .. c0 + cols - 1 (piece
// `piece` of the box) to out; the rows shared with the node below are summed apart and handed to it.
void add_rows(const plane_kernels& kernels, const cross_form& f, int32_t n, shared_rows::piece piece, int c0,
              int cols, int ibx, int iby, int isx, int nk, int nj, shared_rows& shared, const node_work& w,
              int64_t* out, int done) {
    const std::size_t size = static_cast<std::size_t>(nk) * static_cast<std::size_t>(nj);
    const int32_t m = shared.below(n);
    const int first = m > 0 ? shared.first_shared(n) : iby;
    if (m > 0 && first >= done) {
        int64_t* lower = shared.hand_to(m, piece, iby - first, size);
        add_cross_rows(kernels, f, c0, cols, ibx, isx, nk, nj, first, iby, w, lower);
        add_cross_rows(kernels, f, c0, cols, ibx, isx, nk, nj, done, first, w, out);
        add_sums(out, lower, size);
    } else {
        add_cross_rows(kernels, f, c0, cols, ibx, isx, nk, nj, done, iby, w, out);
    }
}

// Adds the sums of products over columns c0 .. c0 + cols - 1 (piece `piece` of the box) to out,
// or with `fresh` stores them there (out holds nothing yet): the top rows handed down by the node
// above as they are, then the rest.
void add_piece(const plane_kernels& kernels, const cross_form& f, int32_t n, shared_rows::piece piece, int c0,
               int cols, int ibx, int iby, int isx, int nk, int nj, shared_rows& shared, const node_work& w,
               int64_t* out, bool fresh) {
    const std::size_t size = static_cast<std::size_t>(nk) * static_cast<std::size_t>(nj);
    int done = 0;
    if (const int64_t* from_above = shared.handed(n, piece, done)) {
        if (fresh) std::copy(from_above, from_above + size, out);
        else add_sums(out, from_above, size);
    } else if (fresh) {
        std::fill(out, out + size, 0);
    }
    add_rows(kernels, f, n, piece, c0, cols, ibx, iby, isx, nk, nj, shared, w, out, done);
}

// Sums of products A x B for every placement of node n, into w.sab: the whole rows, or in halves
// where the left half comes from the node to the left when there is one, and the right half goes to
// the node to the right.
void cross_sums(const plane_kernels& kernels, const modimage& img, packed_image* image_b, int32_t n,
                const node_boxes& at, int32_t top, bool clamp, shared_rows& shared, node_work& w) {
    const int ibx = at.ibx, iby = at.iby, isx = at.isx, isy = at.isy;
    const int nk = isx - ibx + 1, nj = isy - iby + 1;
    const std::size_t size = static_cast<std::size_t>(nk) * static_cast<std::size_t>(nj);
    w.sab.resize(size);
    const cross_form f = pack_boxes(img, image_b, at, top, clamp, w);
    int64_t* sab = w.sab.data();
    if (!f.halves) {
        add_piece(kernels, f, n, shared_rows::whole, 0, f.wa, ibx, iby, isx, nk, nj, shared, w, sab, true);
        return;
    }
    const int half = f.wa / 2;
    int rows = 0;
    const int64_t* left = shared.handed(n, shared_rows::from_left, rows);
    if (!left) add_piece(kernels, f, n, shared_rows::left_half, 0, half, ibx, iby, isx, nk, nj, shared, w, sab, true);
    // The right half: the buffer of its top rows handed down, completed in place, goes on to the
    // node to the right.
    int64_t* right = nullptr;
    if (const int32_t r = shared.right(n); r > 0) {
        int done = 0;
        right = shared.pass_on(n, shared_rows::right_half, r, shared_rows::from_left, iby, size, done);
        add_rows(kernels, f, n, shared_rows::right_half, half, half, ibx, iby, isx, nk, nj, shared, w, right, done);
    } else {
        if (left) std::copy(left, left + size, sab);
        add_piece(kernels, f, n, shared_rows::right_half, half, half, ibx, iby, isx, nk, nj, shared, w, sab, false);
    }
    // The column beyond the box, completed in place in the buffer handed down if any.
    int done = 0;
    int64_t* beyond = shared.adopt(n, shared_rows::beyond, done);
    if (!beyond) {
        w.beyond.assign(size, 0);
        beyond = w.beyond.data();
    }
    add_rows(kernels, f, n, shared_rows::beyond, ibx, 1, ibx, iby, isx, nk, nj, shared, w, beyond, done);
    // Left plus right half less the column beyond.
    if (right) combine_sums(sab, left ? left : sab, right, beyond, size);
    else subtract_sums(sab, beyond, size);
}

// Sums of B and B^2 over the box of every placement: w.sb and w.sbb at k + nk*j. Column sums
// slide down the search box, box sums slide along each row, all in T: uint32_t where every box
// sum of B^2 stays below 2^32 (the steps wrap, the sums are exact), int64_t otherwise.
template <class T>
void box_sums_in(int ibx, int iby, int isx, int nk, int nj, const int32_t* b, std::vector<T>& col,
                 std::vector<T>& col2, int64_t* sb, int64_t* sbb) {
    const std::size_t width = static_cast<std::size_t>(isx);
    auto value = [](int32_t v) { return static_cast<T>(static_cast<uint32_t>(v)); };
    auto square = [](int32_t v) { return static_cast<T>(static_cast<uint32_t>(v) * static_cast<uint32_t>(v)); };  // 0..65535: fits
    col.assign(width, 0);
    col2.assign(width, 0);
    for (int q = 0; q < iby; ++q) {
        const int32_t* r = b + static_cast<std::size_t>(q) * width;
        for (std::size_t x = 0; x < width; ++x) {
            col[x] += value(r[x]);
            col2[x] += square(r[x]);
        }
    }
    for (int j = 0; j < nj; ++j) {
        if (j > 0) {
            const int32_t* in = b + static_cast<std::size_t>(j + iby - 1) * width;
            const int32_t* out = b + static_cast<std::size_t>(j - 1) * width;
            for (std::size_t x = 0; x < width; ++x) {
                col[x] += value(in[x]) - value(out[x]);
                col2[x] += square(in[x]) - square(out[x]);
            }
        }
        T sum = 0, sum2 = 0;
        for (int p = 0; p < ibx; ++p) {
            sum += col[static_cast<std::size_t>(p)];
            sum2 += col2[static_cast<std::size_t>(p)];
        }
        int64_t* row = sb + static_cast<std::size_t>(nk) * j;
        int64_t* row2 = sbb + static_cast<std::size_t>(nk) * j;
        for (int k = 0;; ++k) {
            row[k] = static_cast<int64_t>(sum);
            row2[k] = static_cast<int64_t>(sum2);
            if (k + 1 == nk) break;
            sum += col[static_cast<std::size_t>(k + ibx)] - col[static_cast<std::size_t>(k)];
            sum2 += col2[static_cast<std::size_t>(k + ibx)] - col2[static_cast<std::size_t>(k)];
        }
    }
}

void box_sums(int ibx, int iby, int isx, int nk, int nj, int32_t top, node_work& w) {
    w.sb.resize(static_cast<std::size_t>(nk) * static_cast<std::size_t>(nj));
    w.sbb.resize(w.sb.size());
    if (window_sums::fits(ibx, iby, top)) {
        box_sums_in<uint32_t>(ibx, iby, isx, nk, nj, w.b.data(), w.col32, w.col2_32, w.sb.data(), w.sbb.data());
    } else {
        box_sums_in<int64_t>(ibx, iby, isx, nk, nj, w.b.data(), w.col, w.col2, w.sb.data(), w.sbb.data());
    }
}

// Mean (SA / npix rounded once to float), its rounding error SA - npix mA (exact) and spread of a
// box from its exact sums S = sum v and Q = sum v^2.
struct box_moments {
    float mean;
    double error;
    float spread;
};

// In long double: the mean is exact as stated for boxes below 2^39 pixels, the error exact in
// long double and in double.
float box_mean(int64_t npix, int64_t sum) {
    return static_cast<float>(static_cast<long double>(sum) / static_cast<long double>(npix));
}

template <class Wide>
box_moments moments(int64_t npix, int64_t sum, int64_t sum2) {
    const long double dn = static_cast<long double>(npix);
    const float mean = box_mean(npix, sum);
    const long double error = static_cast<long double>(sum) - dn * static_cast<long double>(mean);
    const Wide spread_num = static_cast<Wide>(npix) * static_cast<Wide>(sum2) - static_cast<Wide>(sum) * static_cast<Wide>(sum);
    const long double squares = (static_cast<long double>(spread_num) + error * error) / dn;
    return {mean, static_cast<double>(error), static_cast<float>(std::sqrt(squares / dn))};
}

// Plane entry of one placement from its exact sums SB, SBB and SAB, all in long double.
template <class Wide>
float entry_long_double(int64_t npix, int64_t sa, const box_moments& ma, int64_t sb, int64_t sbb, int64_t sab) {
    const long double dn = static_cast<long double>(npix);
    const float mean = box_mean(npix, sb);
    const long double error = static_cast<long double>(sb) - dn * static_cast<long double>(mean);
    const Wide vb = static_cast<Wide>(npix) * static_cast<Wide>(sbb) - static_cast<Wide>(sb) * static_cast<Wide>(sb);
    const Wide cross = static_cast<Wide>(npix) * static_cast<Wide>(sab) - static_cast<Wide>(sa) * static_cast<Wide>(sb);
    const long double squares = (static_cast<long double>(vb) + error * error) / dn;
    const float spread = static_cast<float>(std::sqrt(squares / dn));
    if (spread == 0.0f) return 0.0f;
    const long double sum = (static_cast<long double>(cross) + static_cast<long double>(ma.error) * error) / dn;
    return static_cast<float>(((sum / static_cast<long double>(ma.spread)) / static_cast<long double>(spread)) / dn);
}


// Plane entries of one node from the exact sums; Wide holds npix^2 times the largest product.
// With `finished` (only where `small`), the windows' part of the finish and the sums of B and B^2
// are read from there, the windows of the placements starting at (xb, yb); w.sb and w.sbb are then
// not read but for boxes of 2^26 pixels or more.
template <class Wide>
void finish_plane(const plane_kernels& kernels, bool small, const window_sums* finished, int64_t xb, int64_t yb,
                  int ibx, int iby, int nk, int nj, int64_t sa, const box_moments& ma, node_work& w, float* plane,
                  int ldp) {
    if (ma.spread == 0.0f) {  // an interrogation box of equal grey levels
        for (int j = 0; j < nj; ++j) std::fill(plane + static_cast<std::ptrdiff_t>(ldp) * j, plane + static_cast<std::ptrdiff_t>(ldp) * j + nk, 0.0f);
        return;
    }
    const int64_t npix = static_cast<int64_t>(ibx) * iby;
    if (npix >= (int64_t{1} << 26)) {
        for (int j = 0; j < nj; ++j) {
            const std::size_t at = static_cast<std::size_t>(nk) * static_cast<std::size_t>(j);
            for (int k = 0; k < nk; ++k) {
                const std::size_t p = at + static_cast<std::size_t>(k);
                plane[static_cast<std::ptrdiff_t>(ldp) * j + k] = entry_long_double<Wide>(npix, sa, ma, w.sb[p], w.sbb[p], w.sab[p]);
            }
        }
        return;
    }
    w.row_sb.resize(static_cast<std::size_t>(nk));
    w.row_vb.resize(static_cast<std::size_t>(nk));
    w.row_cross.resize(static_cast<std::size_t>(nk));
    w.redo.resize(static_cast<std::size_t>(nk));
    for (int j = 0; j < nj; ++j) {
        const std::size_t at = static_cast<std::size_t>(nk) * static_cast<std::size_t>(j);
        const int64_t* sab = w.sab.data() + at;
        float* row = plane + static_cast<std::ptrdiff_t>(ldp) * j;
        if (finished) {
            const uint32_t* sb = finished->sums(xb, yb + j);
            const uint32_t* sbb = finished->sums2(xb, yb + j);
            kernels.crosses(nk, static_cast<double>(npix), static_cast<double>(sa), sb, sab, w.row_cross.data());
            kernels.spreads(nk, static_cast<double>(npix), ma.spread, ma.error, finished->error(xb, yb + j),
                            finished->spread(xb, yb + j), w.row_cross.data(), row);
            const uint8_t* flags = finished->near(xb, yb + j);
            for (int k0 = 0; k0 < nk; k0 += 8) {  // eight flags at a time: nearly all are 0
                const int end = std::min(nk, k0 + 8);
                uint64_t word = 0;
                std::memcpy(&word, flags + k0, static_cast<std::size_t>(end - k0));
                if (word == 0) continue;
                for (int k = k0; k < end; ++k)
                    if (flags[k] != 0) row[k] = entry_long_double<Wide>(npix, sa, ma, sb[k], sbb[k], sab[k]);
            }
            continue;
        }
        if (small) {
            kernels.prepare(nk, static_cast<double>(npix), static_cast<double>(sa), w.sb.data() + at, w.sbb.data() + at,
                            sab, w.row_sb.data(), w.row_vb.data(), w.row_cross.data());
        } else {
            for (int k = 0; k < nk; ++k) {
                const int64_t sb = w.sb[at + static_cast<std::size_t>(k)];
                const int64_t sbb = w.sbb[at + static_cast<std::size_t>(k)];
                const Wide vb = static_cast<Wide>(npix) * static_cast<Wide>(sbb) - static_cast<Wide>(sb) * static_cast<Wide>(sb);
                const Wide cross =
                    static_cast<Wide>(npix) * static_cast<Wide>(sab[k]) - static_cast<Wide>(sa) * static_cast<Wide>(sb);
                w.row_sb[static_cast<std::size_t>(k)] = static_cast<double>(sb);
                w.row_vb[static_cast<std::size_t>(k)] = static_cast<double>(vb);
                w.row_cross[static_cast<std::size_t>(k)] = static_cast<double>(cross);
            }
        }
        const int near = kernels.finish(nk, static_cast<double>(npix), ma.spread, ma.error, w.row_sb.data(),
                                        w.row_vb.data(), w.row_cross.data(), row, w.redo.data());
        for (int i = 0; i < near; ++i) {
            const std::size_t p = at + static_cast<std::size_t>(w.redo[static_cast<std::size_t>(i)]);
            row[w.redo[static_cast<std::size_t>(i)]] = entry_long_double<Wide>(npix, sa, ma, w.sb[p], w.sbb[p], w.sab[p]);
        }
    }
}

// Where the boxes of node n start in A and B.
node_boxes boxes_of(const qel1_state& s, int32_t n) {
    const modgrille& g = s.grid;
    node_boxes b;
    b.ibx = g.ib(n, 1);
    b.iby = g.ib(n, 2);
    b.isx = g.is(n, 1);
    b.isy = g.is(n, 2);
    if (b.ibx < 1 || b.iby < 1 || s.corr.ncor(n, 1) < 1 || s.corr.ncor(n, 2) < 1) return b;
    const float x = g.grille(n, grille_col::x), y = g.grille(n, grille_col::y);
    b.xa = num::nint(x - static_cast<float>((b.ibx - 1) / 2));
    b.ya = num::nint(y - static_cast<float>((b.iby - 1) / 2));
    b.xb = static_cast<int64_t>(num::nint(x - static_cast<float>((b.isx - 1) / 2))) + num::nint(g.grille(n, grille_col::dx));
    b.yb = static_cast<int64_t>(num::nint(y - static_cast<float>((b.isy - 1) / 2))) - num::nint(g.grille(n, grille_col::dy));
    b.half = in_halves(b.ibx) ? (b.ibx + 1) / 2 : 0;
    b.used = true;
    return b;
}

// Direct correlation of node n: the mean test, then its plane, into rows of ldp entries. Returns
// whether the node passed the mean test; w.a and w.b then hold its interrogation box and search box.
bool correlate_direct(qel1_state& s, int32_t n, const plane_kernels& kernels, const grey_range& range,
                      fft_cross_sums* fft_sums, shared_rows& shared, window_sums* windows,
                      packed_image* image_b, node_work& w, float* plane, int ldp) {
    modgrille& g = s.grid;
    const node_boxes at = boxes_of(s, n);
    if (!at.used) return false;  // not possible after the run-parameter check
    const int ibx = at.ibx, iby = at.iby, isx = at.isx, isy = at.isy;
    const int nk = s.corr.ncor(n, 1), nj = s.corr.ncor(n, 2);
    const int64_t npix = static_cast<int64_t>(ibx) * iby;

    copy_block(s.img.imagea, at.xa, at.ya, ibx, iby, range.clamp, w.a);
    int64_t sa = 0, saa = 0;
    sums_of(w.a.data(), w.a.size(), sa, saa);
    const float mean_a = box_mean(npix, sa);
    if (!(static_cast<double>(mean_a) > static_cast<double>(s.mek.intensity_min))) {
        console::line() << n << " AVG in the box is less than " << s.mek.intensity_min;
        g.grille(n, grille_col::status) = node_status::mean_too_low;
        return false;
    }

    const int32_t top = range.top;
    // The search box itself is needed for its box sums, the FFT sums, the band plane and the plain
    // sums; the kernels read their own copy.
    const bool read_sums = windows && windows->covers(at.xb, at.yb, nk, nj);
    const bool plain = rows_per_block(round_up(ibx, 32), 255) < 1;
    if (!read_sums || fft_sums || s.mek.test_seuil != 0 || plain) copy_block(s.img.imageb, at.xb, at.yb, isx, isy, range.clamp, w.b);
    // npix^2 top^2 below 2^62 keeps npix SAB - SA SB and npix SBB - SB^2 within 64 bits.
    const double bound = static_cast<double>(npix) * static_cast<double>(npix) * static_cast<double>(top) * top;
    // Below 2^50 (2^51 with room for the rounding of bound) every product is exact in double.
    const bool small = bound < 0x1p50;
    // Where the windows' finish is kept, the finish reads the sums of B in place (but for the FFT
    // sums, which take them as an argument).
    const window_sums* finished = read_sums && windows->finished() && small ? windows : nullptr;
    const std::size_t size = static_cast<std::size_t>(nk) * static_cast<std::size_t>(nj);
    if (finished && !fft_sums && npix < (int64_t{1} << 26)) {
        windows->hold(at.yb, nj);
    } else if (read_sums) {
        w.sb.resize(size);
        w.sbb.resize(size);
        windows->read(at.xb, at.yb, nk, nj, w.sb.data(), w.sbb.data());
    } else {
        box_sums(ibx, iby, isx, nk, nj, range.top, w);
    }
    w.sab.resize(size);
    if (!fft_sums || !fft_sums->fits(ibx, iby, isx, isy) || !fft_sums->sums(w.a.data(), w.b.data(), w.sb.data(), w.sab.data()))
        cross_sums(kernels, s.img, image_b, n, at, top, range.clamp, shared, w);

    if (bound < 4.6e18) {
        finish_plane<int64_t>(kernels, small, finished, at.xb, at.yb, ibx, iby, nk, nj, sa,
                              moments<int64_t>(npix, sa, saa), w, plane, ldp);
    } else {
        finish_plane<__int128>(kernels, small, finished, at.xb, at.yb, ibx, iby, nk, nj, sa,
                               moments<__int128>(npix, sa, saa), w, plane, ldp);
    }
    return true;
}

// The sums of B and B^2 over every placement window of the nodes, computed once for the image
// where the nodes' search boxes cover it at least twice over, every box has the same size and the
// table stays within 64 MB; nullptr otherwise. Nodes whose search boxes start row by row downwards
// keep only a band of rows, four search boxes high.
constexpr double max_windows = 8388608.0;

std::unique_ptr<window_sums> search_window_sums(const qel1_state& s, const std::vector<node_boxes>& boxes,
                                                const grey_range& range, const plane_kernels& kernels) {
    const node_boxes* first = nullptr;
    int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    double covered = 0;
    bool downwards = true;
    int64_t last_row = 0;
    int most_nj = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const node_boxes& b = boxes[i];
        if (!b.used) continue;
        const int nk = s.corr.ncor(static_cast<int32_t>(i + 1), 1), nj = s.corr.ncor(static_cast<int32_t>(i + 1), 2);
        if (!first) {
            first = &b;
            x0 = b.xb;
            y0 = b.yb;
            x1 = b.xb + nk - 1;
            y1 = b.yb + nj - 1;
        } else if (b.ibx != first->ibx || b.iby != first->iby) {
            return nullptr;
        }
        x0 = std::min(x0, b.xb);
        y0 = std::min(y0, b.yb);
        x1 = std::max<int64_t>(x1, b.xb + nk - 1);
        y1 = std::max<int64_t>(y1, b.yb + nj - 1);
        covered += static_cast<double>(b.isx) * static_cast<double>(b.isy);
        if (&b != first && b.yb < last_row) downwards = false;
        last_row = b.yb;
        most_nj = std::max(most_nj, nj);
    }
    if (!first || !window_sums::fits(first->ibx, first->iby, range.top)) return nullptr;
    const double area = static_cast<double>(x1 - x0 + first->ibx) * static_cast<double>(y1 - y0 + first->iby);
    const int band = downwards ? 4 * most_nj : 0;
    const double held = band > 0 ? std::min(area, static_cast<double>(x1 - x0 + first->ibx) * band) : area;
    if (covered < 2.0 * area || held > max_windows) return nullptr;
    // Where every product of the finish is exact in double, a band keeps the windows' part of it.
    const double npix = static_cast<double>(first->ibx) * static_cast<double>(first->iby);
    const bool small = npix * npix * static_cast<double>(range.top) * range.top < 0x1p50;
    return std::make_unique<window_sums>(s.img.imageb, first->ibx, first->iby, x0, x1, y0, y1, range.clamp, band,
                                         band > 0 && small ? kernels.windows : nullptr);
}

// Image B packed for the kernels when the first node's boxes take 16-bit values (the other nodes
// read it where it holds their blocks): a border as wide as a search box and the padding of its
// rows; a band of four search boxes' height when the search boxes start row by row downwards,
// else the whole image.
std::unique_ptr<packed_image> packed_search_image(const qel1_state& s, const std::vector<node_boxes>& boxes,
                                                  const grey_range& range) {
    const modgrille& g = s.grid;
    if (g.mg * g.ng < 1 || range.clamp || range.top > 32767) return nullptr;
    const int ibx = g.ib(1, 1), isx = g.is(1, 1), isy = g.is(1, 2);
    if (ibx < 1 || isx < ibx || rows_per_block(round_up(ibx, 32), range.top) < 1) return nullptr;
    bool downwards = true;
    const node_boxes* last = nullptr;
    for (const node_boxes& b : boxes) {
        if (!b.used) continue;
        if (last && b.yb < last->yb) downwards = false;
        last = &b;
    }
    const int wa = round_up(ibx, 32);
    return std::make_unique<packed_image>(s.img.imageb, isx + round_up(isx - ibx + 1, 4) + wa, isy,
                                          downwards ? 4 * isy : 0);
}

// Position (i, j) of the first largest entry of a K x J plane, in storage order.
void largest(const float* plane, int nk, int nj, int32_t& bi, int32_t& bj) {
    std::size_t best = 0;
    const std::size_t size = static_cast<std::size_t>(nk) * static_cast<std::size_t>(nj);
    for (std::size_t i = 1; i < size; ++i)
        if (plane[i] > plane[best]) best = i;
    bi = static_cast<int32_t>(best % static_cast<std::size_t>(nk)) + 1;
    bj = static_cast<int32_t>(best / static_cast<std::size_t>(nk)) + 1;
}

}  // namespace

void make_xcorrelation(qel1_state& s) { make_xcorrelation(s, xcorr_kernel::fastest); }

void make_xcorrelation(qel1_state& s, xcorr_kernel k) { make_xcorrelation(s, k, nullptr); }

void make_xcorrelation(qel1_state& s, xcorr_kernel k, const plane_sink& each_plane) {
    modcorr& c = s.corr;
    modgrille& g = s.grid;
    const bool band = s.mek.test_seuil != 0;
    if (band && c.corrmod == 1) {  // the band plane comes with the direct correlation
        console::line() << "Intensity band needs corrMod 0 or 2";
        throw stop{"read_input"};
    }
    const bool direct = c.corrmod != 1, fft = c.corrmod != 0;

    const int32_t nodes = g.mg * g.ng;
    console::line() << "Begin XCORR" << nodes << " nodes";

    c.ncor.resize(1, nodes, 1, 2, 0);
    int32_t kmax = 0, jmax = 0;
    for (int32_t n = 1; n <= nodes; ++n) {
        c.ncor(n, 1) = g.is(n, 1) - g.ib(n, 1) + 1;
        c.ncor(n, 2) = g.is(n, 2) - g.ib(n, 2) + 1;
        kmax = std::max(kmax, c.ncor(n, 1));
        jmax = std::max(jmax, c.ncor(n, 2));
    }
    // Handed planes go through one node's plane; kept planes into corr_tab.
    const bool handed = each_plane && c.corrmod == 0 && !band;
    std::vector<float> node_plane;
    if (handed) {
        c.corr_tab = plane_table{"corr_tab"};
        node_plane.resize(static_cast<std::size_t>(kmax) * static_cast<std::size_t>(jmax));
    } else {
        c.corr_tab.resize(nodes, kmax, jmax, 1.0f);
    }
    if (band) c.corr_tab2.resize(nodes, kmax, jmax, 0.0f);
    c.r = plane_table{};
    // Every node has the first node's box sizes; the FFT arrays are sized from it.
    std::unique_ptr<fft_correlation> transforms;
    if (fft && nodes > 0) transforms = std::make_unique<fft_correlation>(g.is(1, 1), g.is(1, 2), g.ib(1, 1), g.ib(1, 2));
    console::line() << " All arrays allocated, using RMSmin = ";
    console::line() << "test seuil" << band;

    const plane_kernels kernels = choose_kernels(k);
    const grey_range range = nodes > 0 && direct ? image_range(s.img) : grey_range{};
    // Big boxes of grey levels up to 4095 take the FFT sums where their error bound allows.
    std::unique_ptr<fft_cross_sums> fft_sums;
    if (direct && nodes > 0 && range.top <= 4095) {
        const int ibx = g.ib(1, 1), iby = g.ib(1, 2), isx = g.is(1, 1), isy = g.is(1, 2);
        if (ibx >= 1 && iby >= 1 && ibx <= isx && iby <= isy && fft_sums_faster(ibx, iby, isx, isy))
            fft_sums = std::make_unique<fft_cross_sums>(ibx, iby, isx, isy, range.top);
    }
    std::vector<node_boxes> boxes;
    if (direct) {
        boxes.resize(static_cast<std::size_t>(nodes));
        for (int32_t n = 1; n <= nodes; ++n)
            if (g.grille(n, grille_col::status) != node_status::masked) boxes[static_cast<std::size_t>(n - 1)] = boxes_of(s, n);
    }
    // Rows shared down a column of nodes are summed once where the integer kernel takes them.
    shared_rows shared;
    if (direct && !fft_sums) shared = shared_rows(boxes);
    const std::unique_ptr<window_sums> windows = direct ? search_window_sums(s, boxes, range, kernels) : nullptr;
    const std::unique_ptr<packed_image> image_b = direct && !fft_sums ? packed_search_image(s, boxes, range) : nullptr;
    node_work work;
    const int32_t step = std::max(nodes / 5, 1);
    for (int32_t n = 1; n <= nodes; ++n) {
        if (n % step == 0) {
            const float percent = 100.0f * static_cast<float>(n) / static_cast<float>(nodes);
            console::line() << " correlation  completed at" << num::nint(percent) << "%";
        }
        if (n > 1) shared.release(n - 1);
        if (handed) {
            std::fill(node_plane.begin(), node_plane.end(), 1.0f);
            if (g.grille(n, grille_col::status) != node_status::masked)
                correlate_direct(s, n, kernels, range, fft_sums.get(), shared, windows.get(), image_b.get(), work,
                                 node_plane.data(), kmax);
            each_plane(n, node_plane.data(), kmax);
            continue;
        }
        if (g.grille(n, grille_col::status) == node_status::masked) continue;
        if (direct) {
            if (!correlate_direct(s, n, kernels, range, fft_sums.get(), shared, windows.get(), image_b.get(), work,
                                  c.corr_tab.plane(n), c.corr_tab.size_k()))
                continue;
            if (band) {
                xcorrmask(s.mek.level1, s.mek.level2, work.a.data(), g.ib(n, 1), g.ib(n, 2), work.b.data(), g.is(n, 1),
                          g.is(n, 2), c.corr_tab2.plane(n), c.corr_tab2.size_k());
            }
        }
        if (fft) {
            if (!c.r.allocated()) c.r.resize(nodes, g.is(1, 1) + 1, g.is(1, 2) + 1, 0.0f);
            transforms->correlate(s, n);
        }
        if (c.corrmod == 2) {
            int32_t i = 0, j = 0;
            largest(c.corr_tab.plane(n), c.corr_tab.size_k(), c.corr_tab.size_j(), i, j);
            console::line() << "Xcorr " << i << j;
            largest(c.r.plane(n), c.r.size_k(), c.r.size_j(), i, j);
            console::line() << "FFT " << i << j;
        }
    }
    console::line() << "END  XCORR";
}
