#include "direct_correlator.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "console.hpp"
#include "image_row.hpp"
#include "simd.hpp"

namespace qel1 {

// Work buffers of one node, kept across nodes.
struct direct_correlator::node_work {
    std::vector<int32_t> a, b;                      // interrogation box ibx x iby, search box isx x isy
    std::vector<int16_t> a16, b16;                  // padded copies for the kernel (or the high bytes)
    std::vector<int16_t> a16lo, b16lo;              // low bytes, for grey levels above word_grey
    std::vector<int64_t> sab;                       // sums of products per placement
    std::vector<int64_t> beyond;                    // the same for the column beyond the box, in halves
    std::vector<int64_t> col, col2;                 // column sums of B and B^2 over iby rows
    std::vector<uint32_t> col32, col2_32;           // the same where they fit in 32 bits
    std::vector<int64_t> sb, sbb;                   // sums of B and B^2 per placement
    std::vector<double> row_sb, row_vb, row_cross;  // exact sums of one row of placements
    std::vector<int> redo;                          // placements of a row finished in long double
};

// One node on its way through the correlator: its boxes, their form and its route, and the rows of
// B the kernels read for words (in the packed image, or the node's copy) with their stride.
struct direct_correlator::node_job {
    int32_t n;
    const node_boxes& at;
    const modimage& img;
    box_form form;
    node_route route;
    const int16_t* b16 = nullptr;
    int wb = 0;
};

// Columns c0 .. c0 + cols - 1 of the box, handed between nodes as piece `id`.
struct direct_correlator::box_piece {
    shared_rows::piece id;
    int c0, cols;
};

namespace {

// Copies the w x h block whose first pixel is (x0, y0) out of the image; pixels outside the table
// read 0.
void copy_block(const table2<int32_t>& img, int64_t x0, int64_t y0, int w, int h, bool clamp,
                std::vector<int32_t>& out) {
    out.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int q = 0; q < h; ++q)
        read_image_row(img, x0, y0 + q, static_cast<std::size_t>(w), clamp,
                       out.data() + static_cast<std::ptrdiff_t>(q) * w);
}

// Copies the w x h block whose first pixel is (x0, y0) out of the image into rows of `stride`
// int16 values, keeping the bits selected by shift and mask; pixels outside the table and the
// padding of each row read 0, and with clamp values are held to 0..65535 first.
inline __attribute__((always_inline)) void pack_rows(const table2<int32_t>& img, int64_t x0, int64_t y0, int w, int h,
                                                     bool clamp, int stride, int shift, int32_t mask,
                                                     std::vector<int16_t>& dst) {
    dst.resize(static_cast<std::size_t>(stride) * static_cast<std::size_t>(h));
    for (int q = 0; q < h; ++q) {
        int16_t* row = dst.data() + static_cast<std::ptrdiff_t>(q) * stride;
        read_image_row(img, x0, y0 + q, static_cast<std::size_t>(w), clamp, row, shift, mask);
        std::fill(row + w, row + stride, int16_t{0});
    }
}

// The sum of v[0..n) and of their squares.
inline __attribute__((always_inline)) void sums_in(const int32_t* v, std::size_t n, int64_t& sum, int64_t& squares) {
    int64_t s = 0, q = 0;
    for (std::size_t i = 0; i < n; ++i) {
        s += v[i];
        q += static_cast<int64_t>(v[i]) * v[i];
    }
    sum = s;
    squares = q;
}

// out[p] += in[p], out[p] -= in[p], and out[p] = a[p] + b[p] - c[p] (a may be out), for p < size.
inline __attribute__((always_inline)) void add_in(int64_t* out, const int64_t* in, std::size_t size) {
    for (std::size_t p = 0; p < size; ++p) out[p] += in[p];
}
inline __attribute__((always_inline)) void subtract_in(int64_t* out, const int64_t* in, std::size_t size) {
    for (std::size_t p = 0; p < size; ++p) out[p] -= in[p];
}
inline __attribute__((always_inline)) void combine_in(int64_t* out, const int64_t* a, const int64_t* b,
                                                      const int64_t* c, std::size_t size) {
    for (std::size_t p = 0; p < size; ++p) out[p] = a[p] + b[p] - c[p];
}

#ifdef PIV_SIMD_X86
PIV_TARGET_AVX2 void pack_rows_avx2(const table2<int32_t>& img, int64_t x0, int64_t y0, int w, int h, bool clamp,
                                    int stride, int shift, int32_t mask, std::vector<int16_t>& dst) {
    pack_rows(img, x0, y0, w, h, clamp, stride, shift, mask, dst);
}
PIV_TARGET_AVX2 void sums_avx2(const int32_t* v, std::size_t n, int64_t& sum, int64_t& squares) {
    sums_in(v, n, sum, squares);
}
PIV_TARGET_AVX2 void add_avx2(int64_t* out, const int64_t* in, std::size_t size) { add_in(out, in, size); }
PIV_TARGET_AVX2 void subtract_avx2(int64_t* out, const int64_t* in, std::size_t size) { subtract_in(out, in, size); }
PIV_TARGET_AVX2 void combine_avx2(int64_t* out, const int64_t* a, const int64_t* b, const int64_t* c,
                                  std::size_t size) {
    combine_in(out, a, b, c, size);
}
#endif

void pack_block(const table2<int32_t>& img, int64_t x0, int64_t y0, int w, int h, bool clamp, int stride, int shift,
                int32_t mask, std::vector<int16_t>& dst) {
#ifdef PIV_SIMD_X86
    if (simd_uses(simd_form::avx2)) return pack_rows_avx2(img, x0, y0, w, h, clamp, stride, shift, mask, dst);
#endif
    pack_rows(img, x0, y0, w, h, clamp, stride, shift, mask, dst);
}

void sums_of(const int32_t* v, std::size_t n, int64_t& sum, int64_t& squares) {
#ifdef PIV_SIMD_X86
    if (simd_uses(simd_form::avx2)) return sums_avx2(v, n, sum, squares);
#endif
    sums_in(v, n, sum, squares);
}

void add_sums(int64_t* out, const int64_t* in, std::size_t size) {
#ifdef PIV_SIMD_X86
    if (simd_uses(simd_form::avx2)) return add_avx2(out, in, size);
#endif
    add_in(out, in, size);
}

void subtract_sums(int64_t* out, const int64_t* in, std::size_t size) {
#ifdef PIV_SIMD_X86
    if (simd_uses(simd_form::avx2)) return subtract_avx2(out, in, size);
#endif
    subtract_in(out, in, size);
}

void combine_sums(int64_t* out, const int64_t* a, const int64_t* b, const int64_t* c, std::size_t size) {
#ifdef PIV_SIMD_X86
    if (simd_uses(simd_form::avx2)) return combine_avx2(out, a, b, c, size);
#endif
    combine_in(out, a, b, c, size);
}

// Sums of B and B^2 over the box of every placement: sb and sbb at k + nk*j. Column sums slide down
// the search box, box sums slide along each row, all in T: uint32_t where every box sum of B^2
// stays below 2^32 (the steps wrap, the sums are exact), int64_t otherwise.
template <class T>
void box_sums_in(const box_form& f, const int32_t* b, std::vector<T>& col, std::vector<T>& col2, int64_t* sb,
                 int64_t* sbb) {
    const int ibx = f.ibx, iby = f.iby, nk = f.nk, nj = f.nj;
    const std::size_t width = static_cast<std::size_t>(f.isx);
    auto value = [](int32_t v) { return static_cast<T>(static_cast<uint32_t>(v)); };
    auto square = [](int32_t v) {
        return static_cast<T>(static_cast<uint32_t>(v) * static_cast<uint32_t>(v));
    };  // 0..65535: fits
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
    const Wide spread_num =
        static_cast<Wide>(npix) * static_cast<Wide>(sum2) - static_cast<Wide>(sum) * static_cast<Wide>(sum);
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

// The products of the pairs of packed rows (A, B): A high or low bytes with B high or low bytes,
// and the scale of each; one pair of scale 1 for 16-bit values.
struct packed_pair {
    const int16_t* a;
    const int16_t* b;
    int64_t scale;
};

}  // namespace

direct_correlator::direct_correlator(const qel1_state& s, xcorr_kernel k)
    : boxes_(direct_boxes(s)),
      plan_(plan_direct(s, boxes_)),
      kernels_(choose_kernels(k)),
      work_(std::make_unique<node_work>()) {
    const box_form& f = plan_.form;
    if (plan_.fft_sums) fft_sums_ = std::make_unique<fft_cross_sums>(f.ibx, f.iby, f.isx, f.isy, plan_.range.top);
    if (plan_.shared_rows) shared_ = shared_rows(boxes_);
    if (const window_choice& c = plan_.windows; c.use)
        windows_ = std::make_unique<window_sums>(s.img.imageb, c.w, c.h, c.x0, c.x1, c.y0, c.y1, plan_.range.clamp,
                                                 c.band, c.keep_finish ? kernels_.windows : nullptr);
    if (const packed_choice& c = plan_.packed; c.use)
        image_b_ = std::make_unique<packed_image>(s.img.imageb, c.margin_x, c.margin_y, c.band);
}

direct_correlator::~direct_correlator() = default;

const int32_t* direct_correlator::box_a() const { return work_->a.data(); }
const int32_t* direct_correlator::box_b() const { return work_->b.data(); }

// Packs the boxes of the node for the kernel, straight from the images; 16-bit values of B are read
// in place from the packed image where it holds their block. In halves, the column beyond each box
// is read as well.
void direct_correlator::pack_boxes(node_job& job) {
    const node_boxes& at = job.at;
    const box_form& f = job.form;
    const bool clamp = plan_.range.clamp;
    node_work& w = *work_;
    const int wide_a = f.halves ? f.ibx + 1 : f.ibx, wide_b = f.halves ? f.isx + 1 : f.isx;
    auto pack = [&](int shift, int32_t mask, std::vector<int16_t>& a16, std::vector<int16_t>& b16) {
        pack_block(job.img.imagea, at.xa, at.ya, wide_a, f.iby, clamp, f.wa, shift, mask, a16);
        pack_block(job.img.imageb, at.xb, at.yb, wide_b, f.isy, clamp, f.wb, shift, mask, b16);
    };
    job.wb = f.wb;
    switch (f.sums) {
        case product_sums::words:
            if (const int16_t* b = image_b_ ? image_b_->block(at.xb, at.yb, f.wb, f.isy) : nullptr) {
                pack_block(job.img.imagea, at.xa, at.ya, wide_a, f.iby, clamp, f.wa, 0, 0xFFFF, w.a16);
                job.b16 = b;
                job.wb = static_cast<int>(image_b_->stride());
            } else {
                pack(0, 0xFFFF, w.a16, w.b16);
                job.b16 = w.b16.data();
            }
            break;
        case product_sums::bytes:
            pack(8, 0xFF, w.a16, w.b16);
            pack(0, 0xFF, w.a16lo, w.b16lo);
            break;
        case product_sums::plain: break;
    }
}

// Adds the sums of products over rows q0 .. q1 - 1 of the piece's columns, for every placement, to
// out[k + nk*j]; one column takes the column kernel, one row the row kernel.
void direct_correlator::add_cross_rows(const node_job& job, const box_piece& piece, int q0, int q1,
                                       int64_t* out) const {
    if (q1 <= q0) return;
    const box_form& f = job.form;
    const node_work& w = *work_;
    const int rows = q1 - q0, nk = f.nk, nj = f.nj, c0 = piece.c0, cols = piece.cols;
    if (f.sums == product_sums::plain) {
        const int ibx = f.ibx, isx = f.isx;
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
    const int wa = f.wa, wb = job.wb;
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(q0) * wa + c0, bt = static_cast<std::ptrdiff_t>(q0) * wb + c0;
    packed_pair pairs[4];
    int count = 1;
    if (f.sums == product_sums::words) {
        pairs[0] = {w.a16.data(), job.b16, 1};
    } else {
        pairs[0] = {w.a16.data(), w.b16.data(), 65536};
        pairs[1] = {w.a16.data(), w.b16lo.data(), 256};
        pairs[2] = {w.a16lo.data(), w.b16.data(), 256};
        pairs[3] = {w.a16lo.data(), w.b16lo.data(), 1};
        count = 4;
    }
    for (int p = 0; p < count; ++p) {
        const int16_t* a = pairs[p].a + at;
        const int16_t* b = pairs[p].b + bt;
        if (cols == 1) {
            kernels_.column(a, wa, rows, b, wb, nk, nj, f.block, pairs[p].scale, out);
        } else if (rows == 1) {
            kernels_.row(a, cols, b, wb, nk, nj, pairs[p].scale, out);
        } else if (cols == wa) {
            kernels_.cross(a, wa, rows, b, wb, nk, nj, f.block, pairs[p].scale, out);
        } else {
            kernels_.part(a, wa, cols, rows, b, wb, nk, nj, f.block, pairs[p].scale, out);
        }
    }
}

// Adds the sums of products of the piece over rows done .. iby - 1 to out; the rows shared with the
// node below are summed apart and handed to it.
void direct_correlator::add_rows(const node_job& job, const box_piece& piece, int64_t* out, int done) {
    const std::size_t size = job.form.plane();
    const int iby = job.form.iby;
    const int32_t m = shared_.below(job.n);
    const int first = m > 0 ? shared_.first_shared(job.n) : iby;
    if (m > 0 && first >= done) {
        int64_t* lower = shared_.hand_to(m, piece.id, iby - first, size);
        add_cross_rows(job, piece, first, iby, lower);
        add_cross_rows(job, piece, done, first, out);
        add_sums(out, lower, size);
    } else {
        add_cross_rows(job, piece, done, iby, out);
    }
}

// Adds the sums of products of the piece to out, or with `fresh` stores them there (out holds
// nothing yet): the top rows handed down by the node above as they are, then the rest.
void direct_correlator::add_piece(const node_job& job, const box_piece& piece, int64_t* out, bool fresh) {
    const std::size_t size = job.form.plane();
    int done = 0;
    if (const int64_t* from_above = shared_.handed(job.n, piece.id, done)) {
        if (fresh)
            std::copy(from_above, from_above + size, out);
        else
            add_sums(out, from_above, size);
    } else if (fresh) {
        std::fill(out, out + size, 0);
    }
    add_rows(job, piece, out, done);
}

// Sums of products A x B for every placement of the node, into sab: the whole rows, or in halves
// where the left half comes from the node to the left when there is one, and the right half goes to
// the node to the right.
void direct_correlator::cross_sums(node_job& job) {
    const box_form& f = job.form;
    const int32_t n = job.n;
    const std::size_t size = f.plane();
    node_work& w = *work_;
    w.sab.resize(size);
    pack_boxes(job);
    int64_t* sab = w.sab.data();
    if (!f.halves) {
        add_piece(job, {shared_rows::whole, 0, f.wa}, sab, true);
        return;
    }
    const int half = f.wa / 2;
    int rows = 0;
    const int64_t* left = shared_.handed(n, shared_rows::from_left, rows);
    if (!left) add_piece(job, {shared_rows::left_half, 0, half}, sab, true);
    // The right half: the buffer of its top rows handed down, completed in place, goes on to the
    // node to the right.
    const box_piece right_half{shared_rows::right_half, half, half};
    int64_t* right = nullptr;
    if (const int32_t r = shared_.right(n); r > 0) {
        int done = 0;
        right = shared_.pass_on(n, shared_rows::right_half, r, shared_rows::from_left, f.iby, size, done);
        add_rows(job, right_half, right, done);
    } else {
        if (left) std::copy(left, left + size, sab);
        add_piece(job, right_half, sab, false);
    }
    // The column beyond the box, completed in place in the buffer handed down if any.
    int done = 0;
    int64_t* beyond = shared_.adopt(n, shared_rows::beyond, done);
    if (!beyond) {
        w.beyond.assign(size, 0);
        beyond = w.beyond.data();
    }
    add_rows(job, {shared_rows::beyond, f.ibx, 1}, beyond, done);
    // Left plus right half less the column beyond.
    if (right)
        combine_sums(sab, left ? left : sab, right, beyond, size);
    else
        subtract_sums(sab, beyond, size);
}

// The sums of B and B^2 of the node's placements, by its route: held in the window table, copied
// out of it, or summed over the copy of the search box.
void direct_correlator::sums_of_b(const node_job& job) {
    const box_form& f = job.form;
    node_work& w = *work_;
    switch (job.route.sums) {
        case b_sums::held: windows_->hold(job.at.yb, f.nj); return;
        case b_sums::copied:
            w.sb.resize(f.plane());
            w.sbb.resize(f.plane());
            windows_->read(job.at.xb, job.at.yb, f.nk, f.nj, w.sb.data(), w.sbb.data());
            return;
        case b_sums::summed:
            w.sb.resize(f.plane());
            w.sbb.resize(w.sb.size());
            if (f.box_sums_32)
                box_sums_in<uint32_t>(f, w.b.data(), w.col32, w.col2_32, w.sb.data(), w.sbb.data());
            else
                box_sums_in<int64_t>(f, w.b.data(), w.col, w.col2, w.sb.data(), w.sbb.data());
            return;
    }
}

// Plane entries of the node from the exact sums, by its form; Wide holds npix^2 times the largest
// product. Where the finish reads the windows' part in place, the sums of B and B^2 are read from
// the window table too, the windows of the placements starting at (xb, yb).
template <class Wide>
void direct_correlator::finish_plane(const node_job& job, int64_t sa, int64_t saa, float* plane, int ldp) {
    const box_form& f = job.form;
    const int nk = f.nk, nj = f.nj;
    const int64_t npix = f.npix;
    const box_moments ma = moments<Wide>(npix, sa, saa);
    node_work& w = *work_;
    if (ma.spread == 0.0f) {  // an interrogation box of equal grey levels
        for (int j = 0; j < nj; ++j)
            std::fill(plane + static_cast<std::ptrdiff_t>(ldp) * j, plane + static_cast<std::ptrdiff_t>(ldp) * j + nk,
                      0.0f);
        return;
    }
    if (f.finish == finish_form::long_double) {
        for (int j = 0; j < nj; ++j) {
            const std::size_t at = static_cast<std::size_t>(nk) * static_cast<std::size_t>(j);
            for (int k = 0; k < nk; ++k) {
                const std::size_t p = at + static_cast<std::size_t>(k);
                plane[static_cast<std::ptrdiff_t>(ldp) * j + k] =
                    entry_long_double<Wide>(npix, sa, ma, w.sb[p], w.sbb[p], w.sab[p]);
            }
        }
        return;
    }
    w.row_sb.resize(static_cast<std::size_t>(nk));
    w.row_vb.resize(static_cast<std::size_t>(nk));
    w.row_cross.resize(static_cast<std::size_t>(nk));
    w.redo.resize(static_cast<std::size_t>(nk));
    const int64_t xb = job.at.xb, yb = job.at.yb;
    for (int j = 0; j < nj; ++j) {
        const std::size_t at = static_cast<std::size_t>(nk) * static_cast<std::size_t>(j);
        const int64_t* sab = w.sab.data() + at;
        float* row = plane + static_cast<std::ptrdiff_t>(ldp) * j;
        if (job.route.finish_from_windows) {
            const window_sums& finished = *windows_;
            const uint32_t* sb = finished.sums(xb, yb + j);
            const uint32_t* sbb = finished.sums2(xb, yb + j);
            kernels_.crosses(nk, static_cast<double>(npix), static_cast<double>(sa), sb, sab, w.row_cross.data());
            kernels_.spreads(nk, static_cast<double>(npix), ma.spread, ma.error, finished.error(xb, yb + j),
                             finished.spread(xb, yb + j), w.row_cross.data(), row);
            const uint8_t* flags = finished.near(xb, yb + j);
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
        if (f.finish == finish_form::exact_double) {
            kernels_.prepare(nk, static_cast<double>(npix), static_cast<double>(sa), w.sb.data() + at,
                             w.sbb.data() + at, sab, w.row_sb.data(), w.row_vb.data(), w.row_cross.data());
        } else {
            for (int k = 0; k < nk; ++k) {
                const int64_t sb = w.sb[at + static_cast<std::size_t>(k)];
                const int64_t sbb = w.sbb[at + static_cast<std::size_t>(k)];
                const Wide vb =
                    static_cast<Wide>(npix) * static_cast<Wide>(sbb) - static_cast<Wide>(sb) * static_cast<Wide>(sb);
                const Wide cross =
                    static_cast<Wide>(npix) * static_cast<Wide>(sab[k]) - static_cast<Wide>(sa) * static_cast<Wide>(sb);
                w.row_sb[static_cast<std::size_t>(k)] = static_cast<double>(sb);
                w.row_vb[static_cast<std::size_t>(k)] = static_cast<double>(vb);
                w.row_cross[static_cast<std::size_t>(k)] = static_cast<double>(cross);
            }
        }
        const int near = kernels_.finish(nk, static_cast<double>(npix), ma.spread, ma.error, w.row_sb.data(),
                                         w.row_vb.data(), w.row_cross.data(), row, w.redo.data());
        for (int i = 0; i < near; ++i) {
            const std::size_t p = at + static_cast<std::size_t>(w.redo[static_cast<std::size_t>(i)]);
            row[w.redo[static_cast<std::size_t>(i)]] =
                entry_long_double<Wide>(npix, sa, ma, w.sb[p], w.sbb[p], w.sab[p]);
        }
    }
}

bool direct_correlator::correlate(qel1_state& s, int32_t n, float* plane, int ldp) {
    const node_boxes& at = boxes_[static_cast<std::size_t>(n - 1)];
    if (!at.used) return false;  // not possible after the run-parameter check
    const box_form form = plan_.form_for(at);
    const bool clamp = plan_.range.clamp;
    node_work& w = *work_;

    copy_block(s.img.imagea, at.xa, at.ya, form.ibx, form.iby, clamp, w.a);
    int64_t sa = 0, saa = 0;
    sums_of(w.a.data(), w.a.size(), sa, saa);
    const float mean_a = box_mean(form.npix, sa);
    if (!(static_cast<double>(mean_a) > static_cast<double>(s.mek.intensity_min))) {
        console::line() << n << " AVG in the box is less than " << s.mek.intensity_min;
        s.grid.grille(n, grille_col::status) = node_status::mean_too_low;
        return false;
    }

    const bool covered = windows_ && windows_->covers(at.xb, at.yb, form.nk, form.nj);
    node_job job{n, at, s.img, form, plan_.route(form, covered)};
    if (job.route.copy_b) copy_block(s.img.imageb, at.xb, at.yb, form.isx, form.isy, clamp, w.b);
    sums_of_b(job);
    w.sab.resize(form.plane());
    if (!job.route.fft || !fft_sums_->sums(w.a.data(), w.b.data(), w.sb.data(), w.sab.data())) cross_sums(job);
    if (form.wide)
        finish_plane<__int128>(job, sa, saa, plane, ldp);
    else
        finish_plane<int64_t>(job, sa, saa, plane, ldp);
    return true;
}

}  // namespace qel1
