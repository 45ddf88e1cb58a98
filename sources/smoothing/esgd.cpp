/*
 * Evaluates a surface of overlapping patches on a regular grid, where each patch is a thin plate
 * spline sum plus a plane. walk_axis classifies columns and rows separately, so blend_walk only
 * has to combine two precomputed regions per grid point. It calls patch_eval::at for the up to
 * four patches covering the point and mixes their results. esgd and esgd_all prepare the shared
 * patch_eval in a fixed order: scratch buffer, gathered coordinates, axis walks, blend. evsuv,
 * evsdx and evsdy use the same evaluator for one patch and one point, without gathering.
 */
#include "esgd.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace {

// Compared with a squared distance, so points closer than about 1e-20 count as coincident. The
// term m*log(m) tends to 0 there, while log(0) would be minus infinity and turn the sum into NaN.
constexpr double too_close = 1.0E-40;

// Spline of one patch at (x, y): the kinds asked for (value, d/dx, d/dy), each logarithm once.
// scratch: room for 3 values per point of the largest patch.
struct patch_eval {
    // Tables are held by reference and scratch by plain pointer, so the caller's objects must
    // outlive the evaluator.
    const table1<float>& xp;
    const table1<float>& yp;
    const table1<double>& patch_weights;
    const table1<double>& patch_linear;
    const table1<int32_t>& patch_start;
    const table1<int32_t>& indx;
    int32_t nx;
    double* scratch;
    const double* gxp = nullptr;  // when set: xp, yp of every indx entry, gathered (0-based by entry)
    const double* gyp = nullptr;

    // The coordinates of every indx entry side by side, so that a patch reads them in sequence.
    void gather(int32_t npatch, std::vector<double>& g) {
        // patch_start holds offsets: patch k owns entries patch_start(k)+1 to patch_start(k+1) of
        // indx, so the element after the last patch gives the total.
        const int32_t total = patch_start(npatch + 1);
        g.resize(2 * static_cast<std::size_t>(std::max(total, 0)));
        for (int32_t c = 1; c <= total; ++c) {
            const int32_t p = indx(c);
            g[static_cast<std::size_t>(c - 1)] = static_cast<double>(xp(p));
            // All x values come first, all y values from offset total on. With total = 5, entry 2
            // has its x at g[1] and its y at g[6].
            g[static_cast<std::size_t>(total + c - 1)] = static_cast<double>(yp(p));
        }
        // Taken after the resize, and valid only while g is neither resized nor destroyed. Without
        // entries gxp may be null, and at then takes its ungathered branch with a count of 0.
        gxp = g.data();
        gyp = g.data() + total;
    }

    int32_t largest_patch(int32_t npatch) const {
        int32_t big = 0;
        for (int32_t k = 1; k <= npatch; ++k) big = std::max(big, patch_start(k + 1) - patch_start(k));
        return big;
    }

    template <bool V, bool DX, bool DY>
    void at(int32_t i, int32_t j, double x, double y, int32_t& count, double& sv, double& sdx, double& sdy) const {
        // Patches are numbered from 1 with i running fastest: nx = 4, i = 2, j = 3 gives k = 10,
        // whose plane coefficients are patch_linear entries 28 to 30.
        const int32_t k = i + nx * (j - 1);
        const int32_t start = patch_start(k);
        count = patch_start(k + 1) - start;
        const int32_t* ix = indx.data() + (start + 1 - indx.lo());
        const double* w = patch_weights.data() + (start + 1 - patch_weights.lo());
        const float* px = xp.data() - xp.lo();
        const float* py = yp.data() - yp.lo();
        // Differences and squared distances first, the logarithms in a loop of their own, then the sums
        // term by term in index order.
        double* ddx = scratch;
        double* ddy = scratch + count;
        double* lm = scratch + 2 * count;
        if (gxp) {
            const double* qx = gxp + start;
            const double* qy = gyp + start;
            for (int32_t c = 0; c < count; ++c) {
                const double a = x - qx[c];
                const double b = y - qy[c];
                ddx[c] = a;
                ddy[c] = b;
                lm[c] = a * a + b * b;
            }
        } else {
            for (int32_t c = 0; c < count; ++c) {
                const int32_t p = ix[c];
                const double a = x - static_cast<double>(px[p]);
                const double b = y - static_cast<double>(py[p]);
                ddx[c] = a;
                ddy[c] = b;
                lm[c] = a * a + b * b;
            }
        }
        for (int32_t c = 0; c < count; ++c) {
            const double m = lm[c];
            lm[c] = m > too_close ? std::log(m) : 0.0;
        }
        double s0 = 0.0, s1 = 0.0, s2 = 0.0;
        for (int32_t c = 0; c < count; ++c) {
            const double a = ddx[c], b = ddy[c];
            const double m = a * a + b * b;
            if (m > too_close) {
                const double l = lm[c];
                if constexpr (V) s0 += w[c] * m * l;
                if constexpr (DX || DY) {
                    // The x derivative of m*log(m) is 2a(log(m) + 1); the factor 2 is applied
                    // once, after the loop. For w = 1, a = 1, b = 0 the value term is 0 and the x
                    // derivative term is 2.
                    const double wl = w[c] * (l + 1.0);
                    if constexpr (DX) s1 += wl * a;
                    if constexpr (DY) s2 += wl * b;
                }
            }
        }
        const double ax = patch_linear(3 * k - 2);
        const double ay = patch_linear(3 * k - 1);
        const double a0 = patch_linear(3 * k);
        if constexpr (V) sv = s0 + (ax * x + ay * y + a0);
        if constexpr (DX) sdx = 2.0 * s1 + ax;
        if constexpr (DY) sdy = 2.0 * s2 + ay;
    }
};

// Region of every grid column (row) of one axis: 2(i-1) the pure part of band i, 2i-1 the overlap of
// bands i and i+1; the coordinate accumulates from bmin(1) by step. t: the clamped blend parameter.
struct axis_walk {
    std::vector<int32_t> region;
    std::vector<double> coord;
    std::vector<double> weight;  // alfa(t) in an overlap
};

// Regions only move forward, so one pass serves the axis, provided step is positive and the bands
// ascend. With bands 0..10 and 8..20 and step 1, coordinate 8 is still region 0, 9 and 10 are
// region 1 with weights 0.5 and 0, and 11 is region 2.
axis_walk walk_axis(const table1<double>& bmin, const table1<double>& bmax, int32_t nb, double step, int32_t count) {
    axis_walk a;
    a.region.resize(static_cast<std::size_t>(std::max(count, 0)));
    a.coord.resize(a.region.size());
    a.weight.resize(a.region.size());
    // Half a step of slack at the band edges keeps a column that lands on an edge, give or take
    // the rounding piled up in c, in the lower region.
    const double h = step / 2.0;
    const int32_t last = 2 * nb - 2;
    // Upper limit of region r. Ask for it only when r < last, since the last pure part has no
    // following band to read from the tables.
    auto upper = [&](int32_t r) {
        if (r % 2 == 1) return bmax((r + 1) / 2) + h;  // overlap of bands i, i+1: bmax(i) + h
        return bmin(r / 2 + 2) + h;                     // pure part of band r/2 + 1: bmin(r/2 + 2) + h
    };
    double c = bmin(1);
    int32_t r = 0;
    for (int32_t q = 0; q < count; ++q) {
        while (r < last && c > upper(r)) ++r;
        a.region[static_cast<std::size_t>(q)] = r;
        a.coord[static_cast<std::size_t>(q)] = c;
        if (r % 2 == 1) {
            const int32_t i = (r + 1) / 2;
            // The slack lets a column sit up to h past bmax(i), where t exceeds 1; the clamp then
            // gives weight 0, which hands the point entirely to band i+1.
            double t = (c - bmin(i + 1)) / (bmax(i) - bmin(i + 1));
            t = std::clamp(t, 0.0, 1.0);
            // The weight belongs to the lower band i, and band i+1 gets one minus it. In pure
            // regions the entry stays 0 and does not enter the blend.
            a.weight[static_cast<std::size_t>(q)] = alfa(t);
        }
        c += step;
    }
    return a;
}

// Blend of the patch results s(i, j), s(i+1, j), s(i, j+1), s(i+1, j+1) of one grid point.
template <bool V, bool DX, bool DY>
void blend_walk(const patch_eval& ev, const axis_walk& wx, const axis_walk& wy, int32_t m, int32_t n, float* gv,
                float* gdx, float* gdy) {
    for (int32_t jr = 0; jr < n; ++jr) {
        const int32_t ry = wy.region[static_cast<std::size_t>(jr)];
        // Integer division maps both the pure part 2(j-1) and the overlap 2j-1 to band j: regions
        // 2 and 3 both give j = 2.
        const int32_t j = ry / 2 + 1;
        const bool oy = ry % 2 == 1;
        const double Y = wy.coord[static_cast<std::size_t>(jr)];
        const double ay = wy.weight[static_cast<std::size_t>(jr)];
        for (int32_t ic = 0; ic < m; ++ic) {
            const int32_t rx = wx.region[static_cast<std::size_t>(ic)];
            const int32_t i = rx / 2 + 1;
            const bool ox = rx % 2 == 1;
            const double X = wx.coord[static_cast<std::size_t>(ic)];
            const double ax = wx.weight[static_cast<std::size_t>(ic)];
            int32_t cnt = 0;
            double r[3] = {0.0, 0.0, 0.0};
            // The zero start values matter: a patch skipped for its zero weight and a kind not
            // asked for both enter the sums below as 0.
            double s00[3] = {}, s10[3] = {}, s01[3] = {}, s11[3] = {};
            if (!ox && !oy) {
                ev.at<V, DX, DY>(i, j, X, Y, cnt, r[0], r[1], r[2]);
            } else if (ox && !oy) {
                // A weight of 0 leaves s(i+1, j) exactly: s(i, j) is then not needed.
                if (ax != 0.0) ev.at<V, DX, DY>(i, j, X, Y, cnt, s00[0], s00[1], s00[2]);
                ev.at<V, DX, DY>(i + 1, j, X, Y, cnt, s10[0], s10[1], s10[2]);
                for (int q = 0; q < 3; ++q) r[q] = s10[q] + (s00[q] - s10[q]) * ax;
            } else if (!ox && oy) {
                if (ay != 0.0) ev.at<V, DX, DY>(i, j, X, Y, cnt, s00[0], s00[1], s00[2]);
                ev.at<V, DX, DY>(i, j + 1, X, Y, cnt, s01[0], s01[1], s01[2]);
                for (int q = 0; q < 3; ++q) r[q] = ay * s00[q] + (1.0 - ay) * s01[q];
            } else {
                // A corner is skipped when ax or ay makes its weight 0; (i+1, j+1) is evaluated in
                // every case. With ax = 0.5 and ay = 0.25 the weights of s00, s01, s10 and s11 are
                // 0.125, 0.375, 0.125 and 0.375, which add up to 1.
                if (ax != 0.0 && ay != 0.0) ev.at<V, DX, DY>(i, j, X, Y, cnt, s00[0], s00[1], s00[2]);
                if (ax != 0.0) ev.at<V, DX, DY>(i, j + 1, X, Y, cnt, s01[0], s01[1], s01[2]);
                if (ay != 0.0) ev.at<V, DX, DY>(i + 1, j, X, Y, cnt, s10[0], s10[1], s10[2]);
                ev.at<V, DX, DY>(i + 1, j + 1, X, Y, cnt, s11[0], s11[1], s11[2]);
                for (int q = 0; q < 3; ++q)
                    r[q] = ax * ay * s00[q] + ax * (1.0 - ay) * s01[q] + (1.0 - ax) * ay * s10[q] +
                           (1.0 - ax) * (1.0 - ay) * s11[q];
            }
            const std::size_t g =
                static_cast<std::size_t>(ic) + static_cast<std::size_t>(m) * static_cast<std::size_t>(jr);
            if constexpr (V) gv[g] = static_cast<float>(r[0]);
            if constexpr (DX) gdx[g] = static_cast<float>(r[1]);
            if constexpr (DY) gdy[g] = static_cast<float>(r[2]);
        }
    }
}

}  // namespace

// alfa(t) + alfa(1 - t) = 1, so the blend treats both bands alike: alfa(0.25) = 0.84375 and
// alfa(0.75) = 0.15625.
double alfa(double t) { return (t - 1.0) * (t - 1.0) * (2.0 * t + 1.0); }

bool idtest(double a, double b, double c) { return a > b + c; }

double evsuv(int32_t i, int32_t j, double x, double y, int32_t& count, const table1<float>& xp,
             const table1<float>& yp, const table1<double>& patch_weights, const table1<double>& patch_linear,
             const table1<int32_t>& patch_start, const table1<int32_t>& indx, int32_t nx, int32_t ny) {
    (void)ny;
    const int32_t k = i + nx * (j - 1);
    std::vector<double> scratch(3 * static_cast<std::size_t>(std::max(patch_start(k + 1) - patch_start(k), 0)));
    const patch_eval ev{xp, yp, patch_weights, patch_linear, patch_start, indx, nx, scratch.data()};
    double v = 0.0, dx = 0.0, dy = 0.0;
    // gxp is still null here, so at reads the coordinates through indx. Only v is written; dx and
    // dy just fill the argument list.
    ev.at<true, false, false>(i, j, x, y, count, v, dx, dy);
    return v;
}

double evsdx(int32_t i, int32_t j, double x, double y, int32_t& count, const table1<float>& xp,
             const table1<float>& yp, const table1<double>& patch_weights, const table1<double>& patch_linear,
             const table1<int32_t>& patch_start, const table1<int32_t>& indx, int32_t nx, int32_t ny) {
    (void)ny;
    const int32_t k = i + nx * (j - 1);
    std::vector<double> scratch(3 * static_cast<std::size_t>(std::max(patch_start(k + 1) - patch_start(k), 0)));
    const patch_eval ev{xp, yp, patch_weights, patch_linear, patch_start, indx, nx, scratch.data()};
    double v = 0.0, dx = 0.0, dy = 0.0;
    ev.at<false, true, false>(i, j, x, y, count, v, dx, dy);
    return dx;
}

double evsdy(int32_t i, int32_t j, double x, double y, int32_t& count, const table1<float>& xp,
             const table1<float>& yp, const table1<double>& patch_weights, const table1<double>& patch_linear,
             const table1<int32_t>& patch_start, const table1<int32_t>& indx, int32_t nx, int32_t ny) {
    (void)ny;
    const int32_t k = i + nx * (j - 1);
    std::vector<double> scratch(3 * static_cast<std::size_t>(std::max(patch_start(k + 1) - patch_start(k), 0)));
    const patch_eval ev{xp, yp, patch_weights, patch_linear, patch_start, indx, nx, scratch.data()};
    double v = 0.0, dx = 0.0, dy = 0.0;
    ev.at<false, false, true>(i, j, x, y, count, v, dx, dy);
    return dy;
}

void esgd(const table1<float>& xp, const table1<float>& yp, int32_t np, const table1<double>& patch_weights,
          const table1<double>& patch_linear, const table1<int32_t>& patch_start, const table1<int32_t>& indx,
          const table1<double>& band_xmin, const table1<double>& band_xmax, int32_t nx,
          const table1<double>& band_ymin, const table1<double>& band_ymax, int32_t ny, table1<float>& grid_values,
          int32_t capacity, double dx, double dy, int32_t kind, int32_t m, int32_t n) {
    (void)np;
    (void)capacity;
    // scratch starts as null because largest_patch of this same object supplies its size; it must
    // be set before the first call of at.
    patch_eval ev{xp, yp, patch_weights, patch_linear, patch_start, indx, nx, nullptr};
    std::vector<double> scratch(3 * static_cast<std::size_t>(ev.largest_patch(nx * ny)));
    ev.scratch = scratch.data();
    std::vector<double> gathered;
    ev.gather(nx * ny, gathered);
    const axis_walk wx = walk_axis(band_xmin, band_xmax, nx, dx, m);
    const axis_walk wy = walk_axis(band_ymin, band_ymax, ny, dy, n);
    // Makes g[0] table entry 1 whatever the lower bound is. The table must hold m * n entries from
    // there on.
    float* g = grid_values.data() + (1 - grid_values.lo());
    if (kind == 1)
        blend_walk<true, false, false>(ev, wx, wy, m, n, g, nullptr, nullptr);
    else if (kind == 2)
        blend_walk<false, true, false>(ev, wx, wy, m, n, nullptr, g, nullptr);
    else if (kind == 3)
        blend_walk<false, false, true>(ev, wx, wy, m, n, nullptr, nullptr, g);
}

void esgd_all(const table1<float>& xp, const table1<float>& yp, int32_t np, const table1<double>& patch_weights,
              const table1<double>& patch_linear, const table1<int32_t>& patch_start, const table1<int32_t>& indx,
              const table1<double>& band_xmin, const table1<double>& band_xmax, int32_t nx,
              const table1<double>& band_ymin, const table1<double>& band_ymax, int32_t ny, table1<float>& values,
              table1<float>& ddx, table1<float>& ddy, int32_t capacity, double dx, double dy, int32_t m, int32_t n) {
    (void)np;
    (void)capacity;
    patch_eval ev{xp, yp, patch_weights, patch_linear, patch_start, indx, nx, nullptr};
    std::vector<double> scratch(3 * static_cast<std::size_t>(ev.largest_patch(nx * ny)));
    ev.scratch = scratch.data();
    std::vector<double> gathered;
    ev.gather(nx * ny, gathered);
    const axis_walk wx = walk_axis(band_xmin, band_xmax, nx, dx, m);
    const axis_walk wy = walk_axis(band_ymin, band_ymax, ny, dy, n);
    // All three tables are filled in the same layout, so each must hold entries 1 to m * n.
    blend_walk<true, true, true>(ev, wx, wy, m, n, values.data() + (1 - values.lo()), ddx.data() + (1 - ddx.lo()),
                                 ddy.data() + (1 - ddy.lo()));
}
