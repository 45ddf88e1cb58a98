/*
 * Chooses how many overlapping bands cut the point box along x and y, computes their limits, and
 * sorts the points into the resulting patches. cutvf comes first, since it fills the band tables
 * that cpdr and ipcr read. cpdr then counts points per patch and turns the counts into starts, and
 * ipcr uses those starts as write cursors to fill the index. Both passes place points through
 * patches_of, so the counts and the filled ranges agree only while points, limits and band counts
 * stay unchanged between them.
 */
#include "cutvf.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "console.hpp"
#include "iver.hpp"
#include "numeric.hpp"
#include "stop.hpp"

namespace {

// Fortran-style fixed fields: right-adjusted, asterisks when the value does not fit.
std::string field_i(int32_t v, int width) {
    std::string s = std::to_string(v);
    if (static_cast<int>(s.size()) > width) return std::string(static_cast<std::size_t>(width), '*');
    return std::string(static_cast<std::size_t>(width) - s.size(), ' ') + s;
}
std::string field_f(double v, int width, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, v);
    std::string s(buf);
    // A huge value is cut off at 63 characters by snprintf, still longer than the widths of 8 used
    // here, so it ends as asterisks too.
    if (static_cast<int>(s.size()) > width || !std::isfinite(v))
        return std::string(static_cast<std::size_t>(width), '*');
    return s;
}

// Next real of a free-format read from the console answers (blanks, commas and line ends separate).
double read_real() {
    std::istream& in = console_input::in();
    std::string token;
    for (;;) {
        const int c = in.get();
        if (c == std::char_traits<char>::eof()) break;
        if (c == ' ' || c == '\t' || c == ',' || c == '\n' || c == '\r') {
            // Separators before the first character are skipped and one after it ends the number,
            // so "1.5,,2" gives 1.5 and then 2 on the next call.
            if (!token.empty()) break;
            continue;
        }
        token += static_cast<char>(c);
    }
    // End of input fails only when nothing was collected; a last number without a line end still
    // counts.
    if (token.empty()) throw io_failure("console input: end of input while reading new band limits");
    try {
        std::size_t used = 0;
        const double v = std::stod(token, &used);
        // The whole token must convert: "1.5x" stops after 3 of 4 characters and falls through to
        // the failure below, as does a token that makes stod throw.
        if (used == token.size()) return v;
    } catch (const std::exception&) {
    }
    throw io_failure("console input: band limit \"" + token + "\" is not a number");
}

// Limits of nb bands over [lo, hi]: width w in float, overlap w + w*ov in float, lower limits accumulated.
void band_limits(float lo, float hi, int32_t nb, float ov, table1<double>& bmin, table1<double>& bmax) {
    // Example: lo = 0, hi = 10, nb = 4, ov = 0.2 give w = 2.5 and reach = 3, so the bands are
    // 0..3, 2.5..5.5, 5..8 and 7.5..10.
    bmin(1) = static_cast<double>(lo);
    if (nb == 1) {
        bmax(1) = static_cast<double>(hi);
        return;
    }
    const float w = (hi - lo) / static_cast<float>(nb);
    const float reach = w + w * ov;
    for (int32_t i = 1; i <= nb - 1; ++i) {
        bmin(i + 1) = bmin(i) + static_cast<double>(w);
        bmax(i) = bmin(i) + static_cast<double>(reach);
    }
    // Set from hi itself rather than accumulated, so rounding in the sums cannot move the outer
    // edge.
    bmax(nb) = static_cast<double>(hi);
}

// Console editing of the band limits of one axis.
void edit_limits(char axis, int32_t nb, table1<double>& bmin, table1<double>& bmax) {
    if (axis == 'x')
        console::raw(" block#   xmin       xmax");
    else
        console::raw(" block#   ymin      ymax");
    for (int32_t i = 1; i <= nb; ++i)
        console::raw(field_i(i, 3) + "      " + field_f(bmin(i), 8, 3) + "   " + field_f(bmax(i), 8, 3));
    if (!iver("")) return;
    const std::string lo = std::string(1, axis) + "min:";
    const std::string hi = std::string(1, axis) + "max:";
    const std::string idx = axis == 'x' ? " i:" : " j:";
    for (int32_t i = 1; i <= nb; ++i) {
        console::raw(idx + field_i(i, 2) + "  " + lo + field_f(bmin(i), 8, 3) + "  " + hi + field_f(bmax(i), 8, 3));
        console::out() << " New " << axis << "min, " << axis << "max:";
        // The prompt has no line end, so it is flushed before the read waits for an answer.
        console::out().flush();
        bmin(i) = read_real();
        bmax(i) = read_real();
    }
}

}  // namespace

void cutvf(int32_t m, int32_t n, int32_t np, float xmin, float xmax, float ymin, float ymax, int32_t& nx,
           int32_t& ny, table1<double>& band_xmin, table1<double>& band_xmax, table1<double>& band_ymin,
           table1<double>& band_ymax, int32_t nopt, float overlap, int32_t nxmax, int32_t nymax, int32_t iflag) {
    const float fnp = static_cast<float>(np);
    const float fnopt = static_cast<float>(nopt);
    switch (iflag) {
    case 0:
    case 1: {
        const float p = iflag == 0 ? static_cast<float>(n) / static_cast<float>(m) : (ymax - ymin) / (xmax - xmin);
        if (p > 1.0f) {
            // The smaller count is rounded first and the other derived from it, aiming at nopt
            // points per patch before overlap. With np = 1000, nopt = 10, p = 4: nx =
            // nint(sqrt(25)) = 5 and ny = 20, which makes 100 patches.
            nx = num::nint(std::sqrt(fnp / (fnopt * p)));
            ny = num::nint(p * static_cast<float>(nx));
        } else {
            ny = num::nint(std::sqrt(p * fnp / fnopt));
            nx = num::nint(static_cast<float>(ny) / p);
        }
        break;
    }
    case 2:
        ny = num::nint(std::sqrt(fnp / fnopt));
        nx = ny;
        break;
    case 3:
    case 4:
        break;
    default:
        throw stop{"IFLAG not set correctly in CUTVF"};
    }
    // Must precede band_limits, which writes nx and ny entries into tables sized by nxmax and
    // nymax.
    if (nx > nxmax || ny > nymax) throw stop{" --- nx,ny too high ---"};
    if (nx <= 1) nx = 1;
    if (ny <= 1) ny = 1;

    band_limits(xmin, xmax, nx, overlap, band_xmin, band_xmax);
    band_limits(ymin, ymax, ny, overlap, band_ymin, band_ymax);

    if (iflag == 4) {
        console::raw("");
        console::raw(" Nominal subrectangle limits");
        console::raw(" nx:" + field_i(nx, 2) + "  ny:" + field_i(ny, 2));
        edit_limits('x', nx, band_xmin, band_xmax);
        edit_limits('y', ny, band_ymin, band_ymax);
        console::line() << "ok";
    }
    // Done after the editing, so the extra entry takes the edited upper limit.
    band_xmin(nx + 1) = band_xmax(nx);
    band_ymin(ny + 1) = band_ymax(ny);
}

namespace {

// Patches of the point (x, y): 1, 2 or 4 numbers in out; returns how many.
inline int patches_of(float x, float y, const table1<double>& band_xmin, const table1<double>& band_xmax, int32_t nx,
                      const table1<double>& band_ymin, const table1<double>& band_ymax, int32_t ny, int32_t out[4]) {
    const double xd = static_cast<double>(x);
    const double yd = static_cast<double>(y);
    // Finds the first band whose upper limit reaches the point. The last band is taken without a
    // test, so a point beyond its limit still gets a patch.
    int32_t i = 1;
    while (i < nx && !(xd <= band_xmax(i))) ++i;
    int32_t j = 1;
    while (j < ny && !(yd <= band_ymax(j))) ++j;
    const bool right = i < nx && xd >= band_xmin(i + 1);
    const bool up = j < ny && yd >= band_ymin(j + 1);
    int cnt = 0;
    // With nx = 4, i = 2, j = 1 the patch is 2; its right neighbour is 3, the upper one 6 and the
    // diagonal one 7.
    const int32_t k = i + nx * (j - 1);
    out[cnt++] = k;
    if (right) out[cnt++] = k + 1;
    if (up) out[cnt++] = k + nx;
    if (right && up) out[cnt++] = k + nx + 1;
    return cnt;
}

}  // namespace

void cpdr(int32_t np, const table1<float>& xp, const table1<float>& yp, const table1<double>& band_xmin,
          const table1<double>& band_xmax, int32_t nx, const table1<double>& band_ymin,
          const table1<double>& band_ymax, int32_t ny, table1<int32_t>& patch_start) {
    const int32_t npatch = nx * ny;
    for (int32_t k = 1; k <= npatch; ++k) patch_start(k) = 0;
    int32_t ks[4];
    for (int32_t p = 1; p <= np; ++p) {
        const int cnt = patches_of(xp(p), yp(p), band_xmin, band_xmax, nx, band_ymin, band_ymax, ny, ks);
        for (int q = 0; q < cnt; ++q) ++patch_start(ks[q]);
    }
    int32_t total = 0;
    // Running sum in place: counts 3, 0, 2 become starts 0, 3, 3 and the final entry 5. That total
    // exceeds np when points lie in overlaps.
    for (int32_t k = 1; k <= npatch; ++k) {
        const int32_t count = patch_start(k);
        patch_start(k) = total;
        total += count;
    }
    patch_start(npatch + 1) = total;
}

void ipcr(int32_t np, const table1<float>& xp, const table1<float>& yp, const table1<double>& band_xmin,
          const table1<double>& band_xmax, int32_t nx, const table1<double>& band_ymin,
          const table1<double>& band_ymax, int32_t ny, table1<int32_t>& patch_start, table1<int32_t>& indx) {
    const int32_t npatch = nx * ny;
    int32_t ks[4];
    for (int32_t p = 1; p <= np; ++p) {
        const int cnt = patches_of(xp(p), yp(p), band_xmin, band_xmax, nx, band_ymin, band_ymax, ny, ks);
        for (int q = 0; q < cnt; ++q) {
            // The start doubles as a cursor, incremented before use because indx is 1-based. After
            // the loop patch_start(k) holds the end of patch k, which is the start of patch k+1.
            const int32_t pos = ++patch_start(ks[q]);
            indx(pos) = p;
        }
    }
    // Shifts the ends up one place to restore the starts: 3, 3, 5 becomes 0, 3, 3. It must run
    // downwards, or the first value would be copied over all the others; entry npatch+1 was never
    // changed.
    for (int32_t k = npatch - 1; k >= 1; --k) patch_start(k + 1) = patch_start(k);
    patch_start(1) = 0;
}
