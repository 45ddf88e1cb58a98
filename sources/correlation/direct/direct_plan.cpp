#include "direct_plan.hpp"

#include <algorithm>
#include <cstddef>

#include "numeric.hpp"
#include "table.hpp"
#include "window_sums.hpp"
#include "xcorr_sums_fft.hpp"

namespace qel1 {

namespace {

int round_up(int v, int m) { return (v + m - 1) / m * m; }

// The window table of the nodes' search boxes where they cover the image at least twice over,
// every box has the same size and the table stays within max_windows; nodes that go downwards keep
// only a band of rows.
window_choice choose_windows(const std::vector<node_boxes>& boxes, const grey_range& range, bool downwards) {
    window_choice c;
    const node_boxes* first = nullptr;
    double covered = 0;
    int most_nj = 0;
    for (const node_boxes& b : boxes) {
        if (!b.used) continue;
        const int nk = b.isx - b.ibx + 1, nj = b.isy - b.iby + 1;
        if (!first) {
            first = &b;
            c.x0 = b.xb;
            c.y0 = b.yb;
            c.x1 = b.xb + nk - 1;
            c.y1 = b.yb + nj - 1;
        } else if (b.ibx != first->ibx || b.iby != first->iby) {
            return {};
        }
        c.x0 = std::min(c.x0, b.xb);
        c.y0 = std::min(c.y0, b.yb);
        c.x1 = std::max<int64_t>(c.x1, b.xb + nk - 1);
        c.y1 = std::max<int64_t>(c.y1, b.yb + nj - 1);
        covered += static_cast<double>(b.isx) * static_cast<double>(b.isy);
        most_nj = std::max(most_nj, nj);
    }
    if (!first) return {};
    const box_form f = form_of(first->ibx, first->iby, first->isx, first->isy, range);
    if (!f.box_sums_32) return {};
    const double width = static_cast<double>(c.x1 - c.x0 + first->ibx);
    const double area = width * static_cast<double>(c.y1 - c.y0 + first->iby);
    c.band = downwards ? direct_limits::band_boxes * most_nj : 0;
    const double held = c.band > 0 ? std::min(area, width * c.band) : area;
    if (covered < 2.0 * area || held > direct_limits::max_windows) return {};
    c.use = true;
    c.w = first->ibx;
    c.h = first->iby;
    // Where every product of the finish is exact in double, a band keeps the windows' part of it.
    c.keep_finish = c.band > 0 && f.finish == finish_form::exact_double;
    return c;
}

}  // namespace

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

bool takes_halves(int ibx) { return (ibx + 1) % direct_limits::kernel_columns == 0; }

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
    b.xb = static_cast<int64_t>(num::nint(x - static_cast<float>((b.isx - 1) / 2))) +
           num::nint(g.grille(n, grille_col::dx));
    b.yb = static_cast<int64_t>(num::nint(y - static_cast<float>((b.isy - 1) / 2))) -
           num::nint(g.grille(n, grille_col::dy));
    b.half = takes_halves(b.ibx) ? (b.ibx + 1) / 2 : 0;
    b.used = true;
    return b;
}

std::vector<node_boxes> direct_boxes(const qel1_state& s) {
    const int32_t nodes = s.grid.mg * s.grid.ng;
    std::vector<node_boxes> boxes;
    table_detail::allocate(boxes, "boxes", {{1, nodes}}, node_boxes{});
    for (int32_t n = 1; n <= nodes; ++n)
        if (s.grid.grille(n, grille_col::status) != node_status::masked)
            boxes[static_cast<std::size_t>(n - 1)] = boxes_of(s, n);
    return boxes;
}

box_form form_of(int ibx, int iby, int isx, int isy, const grey_range& range) {
    box_form f;
    f.ibx = ibx;
    f.iby = iby;
    f.isx = isx;
    f.isy = isy;
    f.nk = isx - ibx + 1;
    f.nj = isy - iby + 1;
    f.npix = static_cast<int64_t>(ibx) * iby;
    f.wa = round_up(ibx, direct_limits::kernel_columns);
    f.wb = round_up(f.nk, direct_limits::placement_group) + f.wa;
    const int32_t top = range.top;
    if (const int block = rows_per_block(f.wa, top); block >= 1) {
        f.sums = product_sums::words;
        f.block = block;
    } else if (const int byte_block = rows_per_block(f.wa, direct_limits::byte_grey); byte_block >= 1) {
        // A = 256 Ah + Al, B = 256 Bh + Bl with bytes Ah, Al, Bh, Bl.
        f.sums = product_sums::bytes;
        f.block = byte_block;
    }
    // In halves, the column beyond each box is read as well; plain sums take whole rows.
    f.halves = takes_halves(ibx) && f.sums != product_sums::plain;
    const double bound = static_cast<double>(f.npix) * static_cast<double>(f.npix) * static_cast<double>(top) * top;
    f.wide = !(bound < direct_limits::int64_steps);
    f.finish = f.npix >= direct_limits::long_double_pixels ? finish_form::long_double
               : bound < direct_limits::exact_in_double    ? finish_form::exact_double
                                                           : finish_form::rounded_steps;
    f.box_sums_32 = window_sums::fits(ibx, iby, top);
    return f;
}

box_form direct_plan::form_for(const node_boxes& b) const {
    if (sized && form.same_sizes(b)) return form;
    return form_of(b.ibx, b.iby, b.isx, b.isy, range);
}

node_route direct_plan::route(const box_form& f, bool covered) const {
    node_route r;
    r.fft = fft_sums && f.ibx == form.ibx && f.iby == form.iby && f.isx == form.isx && f.isy == form.isy;
    r.finish_from_windows = covered && windows.keep_finish && f.finish == finish_form::exact_double;
    // The FFT sums take the sums of B as an argument, so they are copied out even where the finish
    // reads them in place.
    r.sums = r.finish_from_windows && !fft_sums ? b_sums::held : covered ? b_sums::copied : b_sums::summed;
    // The search box itself is needed for its box sums, the FFT sums, the band plane and the plain
    // sums; the kernels read their own copy.
    r.copy_b = !covered || fft_sums || band_plane || f.sums == product_sums::plain;
    return r;
}

direct_plan plan_direct(const qel1_state& s, const std::vector<node_boxes>& boxes) {
    const modgrille& g = s.grid;
    direct_plan p;
    p.band_plane = s.mek.test_seuil != 0;
    if (g.mg * g.ng < 1) return p;
    p.range = image_range(s.img);
    const int ibx = g.ib(1, 1), iby = g.ib(1, 2), isx = g.is(1, 1), isy = g.is(1, 2);
    p.sized = ibx >= 1 && iby >= 1 && ibx <= isx && iby <= isy;
    if (p.sized) p.form = form_of(ibx, iby, isx, isy, p.range);
    const node_boxes* last = nullptr;
    for (const node_boxes& b : boxes) {
        if (!b.used) continue;
        if (last && b.yb < last->yb) p.downwards = false;
        last = &b;
    }
    // Big boxes of grey levels up to fft_grey take the FFT sums where their error bound allows;
    // rows are shared only where the integer kernel takes them.
    p.fft_sums = p.sized && p.range.top <= direct_limits::fft_grey && fft_sums_faster(ibx, iby, isx, isy);
    p.shared_rows = !p.fft_sums;
    p.windows = choose_windows(boxes, p.range, p.downwards);
    // Image B packed for the kernels where the first node's boxes take 16-bit values: a border as
    // wide as a search box and the padding of its rows.
    if (!p.fft_sums && p.sized && !p.range.clamp && p.range.top <= direct_limits::packed_grey &&
        p.form.sums == product_sums::words) {
        p.packed.use = true;
        p.packed.margin_x = isx + p.form.wb;
        p.packed.margin_y = isy;
        p.packed.band = p.downwards ? direct_limits::band_boxes * isy : 0;
    }
    return p;
}

}  // namespace qel1
