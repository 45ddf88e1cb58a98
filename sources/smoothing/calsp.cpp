/*
 * Fits a smoothing thin-plate spline to the points of each grid patch. calsp copies a patch into
 * the shared work tables, smetq solves for one weight per point plus a plane, and calsp stores
 * both under the patch's own positions. smetq projects constants and linear terms out of the
 * kernel system, factors it once and refines the solution against the unprojected kernel. The work
 * tables are overwritten for each patch, so results must be copied out before the next one.
 */
#include "calsp.hpp"

#include <cmath>
#include <cstddef>

#include "console.hpp"
#include "dmsub.hpp"
#include "stop.hpp"

namespace {

// 0-based position of the kernel element (j, c), j < c, in the packed strict upper triangle.
inline std::size_t kat(int32_t j, int32_t c) {
    // Columns lie one after another without the diagonal: (1,2) is at 0, (1,3) at 1, (2,3) at 2.
    return static_cast<std::size_t>(c - 1) * static_cast<std::size_t>(c - 2) / 2 + static_cast<std::size_t>(j - 1);
}
// 0-based position of the element (j, c), j <= c, in the packed upper triangle with diagonal.
inline std::size_t mat(int32_t j, int32_t c) {
    // Here the diagonal is stored: (1,1) is at 0, (1,2) at 1, (2,2) at 2, (1,3) at 3.
    return static_cast<std::size_t>(c) * static_cast<std::size_t>(c - 1) / 2 + static_cast<std::size_t>(j - 1);
}

constexpr float factor_eps = 1.0E-5f;
constexpr int refinement_rounds = 3;

}  // namespace

// The packed size is computed in 64 bits because the product overflows 32 bits before it is
// halved; maxp = 4 gives 10 elements.
spline_work::spline_work(int32_t maxp_)
    : maxp(maxp_),
      x(1, maxp_),
      y(1, maxp_),
      f(1, maxp_),
      w(1, maxp_),
      kernel(1, static_cast<int32_t>(static_cast<int64_t>(maxp_) * (maxp_ + 1) / 2)),
      system(1, static_cast<int32_t>(static_cast<int64_t>(maxp_) * (maxp_ + 1) / 2)),
      trac(1, maxp_),
      a(1, maxp_),
      b(1, maxp_),
      c(1, maxp_),
      one(1, maxp_),
      d(1, maxp_),
      e(1, maxp_) {}

double provec(int32_t n, const table1<double>& a, const table1<double>& b) {
    const double* pa = a.data();
    const double* pb = b.data();
    double s = 0.0;
    for (int32_t i = 0; i < n; ++i) s += pa[i] * pb[i];
    return s;
}

double dprovec(int32_t n, const table1<float>& a, const table1<double>& b) {
    const float* pa = a.data();
    const double* pb = b.data();
    double s = 0.0;
    for (int32_t i = 0; i < n; ++i) s += static_cast<double>(pa[i]) * pb[i];
    return s;
}

// Computes r = (K + ro I) v in one sweep, using each stored element for both of its symmetric
// places. r must not be the same table as v, since r is written while v is still being read. For n
// = 2, r1 = ro v1 + K12 v2 and r2 = ro v2 + K12 v1.
void promat(int32_t n, double ro, const table1<double>& K, const table1<double>& v, table1<double>& r) {
    const double* k = K.data();
    const double* pv = v.data();
    double* pr = r.data();
    for (int32_t i = 0; i < n; ++i) pr[i] = ro * pv[i];
    // Column c of the strict upper triangle: rows 1..c-1 contribute to r(c) and receive K(j,c) v(c).
    for (int32_t c = 2; c <= n; ++c) {
        const double* col = k + kat(1, c);
        const double vc = pv[c - 1];
        double s = 0.0;
        for (int32_t j = 0; j < c - 1; ++j) {
            s += col[j] * pv[j];
            pr[j] += col[j] * vc;
        }
        pr[c - 1] += s;
    }
}

// Removes from v its parts along one, d and e. one holds plain ones, so its product is divided by
// n, while d and e must already have unit length. The three products are taken before v changes.
void projec(int32_t n, const table1<double>& one, const table1<double>& d, const table1<double>& e,
            table1<double>& v) {
    const double s1 = provec(n, one, v) / static_cast<double>(n);
    const double sd = provec(n, d, v);
    const double se = provec(n, e, v);
    const double* pd = d.data();
    const double* pe = e.data();
    double* pv = v.data();
    for (int32_t i = 0; i < n; ++i) pv[i] = pv[i] - s1 - sd * pd[i] - se * pe[i];
}

bool smetq(int32_t n, double ro, const table1<float>& x, const table1<float>& y, const table1<float>& f,
           table1<double>& w, std::array<double, 3>& lin, table1<double>& M, table1<double>& K, table1<double>& trac,
           table1<double>& a, table1<double>& b, table1<double>& c, table1<double>& one, table1<double>& d,
           table1<double>& e) {
    const float* px = x.data();
    const float* py = y.data();
    const float* pf = f.data();
    double* pw = w.data();
    double* pa = a.data();
    double* pb = b.data();
    double* pc = c.data();
    double* po = one.data();
    double* pd = d.data();
    double* pe = e.data();
    const double dn = static_cast<double>(n);

    // Kernel m ln m of every pair (0 for two points at one position).
    double* k = K.data();
    for (int32_t cc = 2; cc <= n; ++cc) {
        double* col = k + kat(1, cc);
        const double xc = px[cc - 1];
        const double yc = py[cc - 1];
        for (int32_t j = 0; j < cc - 1; ++j) {
            const double ddx = static_cast<double>(px[j]) - xc;
            const double ddy = static_cast<double>(py[j]) - yc;
            const double m = ddx * ddx + ddy * ddy;
            // m is the squared distance, so this is 2 r² ln r without a square root. At m = 0 the
            // logarithm is infinite, while the product tends to 0.
            col[j] = m > 0.0 ? m * std::log(m) : 0.0;
        }
    }

    // Centred coordinates, e made orthogonal to d.
    double sx = 0.0, sy = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        sx += static_cast<double>(px[i]);
        sy += static_cast<double>(py[i]);
    }
    const double xm = sx / dn;
    const double ym = sy / dn;
    for (int32_t i = 0; i < n; ++i) {
        pd[i] = static_cast<double>(px[i]) - xm;
        pe[i] = static_cast<double>(py[i]) - ym;
    }
    const double u = provec(n, d, d);
    // v is the slope of y on x; it is needed again below to turn the fitted plane back into x and
    // y terms.
    const double v = u > 0.0 ? provec(n, d, e) / u : 0.0;
    for (int32_t i = 0; i < n; ++i) pe[i] = pe[i] - v * pd[i];
    const double w2 = provec(n, e, e);

    // Points on one line, or too few of them, do not determine a plane. The fit falls back to zero
    // weights and the mean of f, so values 1, 2, 6 give the constant 3. The negated tests also
    // send NaN here, and n = 0 gives a constant of 0.
    if (!(u > 0.0) || !(w2 > 1e-10 * u)) {
        double sf = 0.0;
        for (int32_t i = 0; i < n; ++i) {
            pw[i] = 0.0;
            sf += static_cast<double>(pf[i]);
        }
        lin = {0.0, 0.0, n > 0 ? sf / dn : 0.0};
        return false;
    }

    const double su = std::sqrt(u);
    const double sw = std::sqrt(w2);
    for (int32_t i = 0; i < n; ++i) {
        po[i] = 1.0;
        pd[i] = pd[i] / su;
        pe[i] = pe[i] / sw;
    }

    promat(n, ro, K, one, a);
    promat(n, ro, K, d, b);
    promat(n, ro, K, e, c);
    const double alpha = provec(n, one, a);
    const double beta = provec(n, one, b);
    const double gamma = provec(n, d, b);
    const double delta = provec(n, one, c);
    const double epsil = provec(n, d, c);
    const double zeta = provec(n, e, c);
    // Splits the projection's correction into vectors, so that each matrix element needs a few
    // products instead of a full matrix product. The halves are there because every correction
    // enters an element once through its row and once through its column.
    for (int32_t i = 0; i < n; ++i) {
        pa[i] = (alpha / (2.0 * dn) + (beta / 2.0) * pd[i] + (delta / 2.0) * pe[i] - pa[i]) / dn;
        pb[i] = beta / (2.0 * dn) + (gamma / 2.0) * pd[i] + (epsil / 2.0) * pe[i] - pb[i];
        pc[i] = delta / (2.0 * dn) + (epsil / 2.0) * pd[i] + (zeta / 2.0) * pe[i] - pc[i];
    }

    // Projected system P (K + ro I) P, packed with its diagonal.
    double* pm = M.data();
    for (int32_t kk = 1; kk <= n; ++kk) {
        double* col = pm + mat(1, kk);
        const double* kcol = k + (kk >= 2 ? kat(1, kk) : 0);
        const double ak = pa[kk - 1], bk = pb[kk - 1], ck = pc[kk - 1];
        const double dk = pd[kk - 1], ek = pe[kk - 1];
        for (int32_t j = 0; j < kk - 1; ++j)
            col[j] = kcol[j] + pa[j] + ak + bk * pd[j] + pb[j] * dk + ck * pe[j] + pc[j] * ek;
        // The kernel is 0 on the diagonal and the row and column terms coincide, hence the factor
        // 2.
        col[kk - 1] = 2.0 * (ak + bk * dk + ck * ek) + ro;
    }

    // The projected matrix maps one, d and e to zero, so it is singular by construction and the
    // solver has to work with the rank found here.
    int32_t irank = 0;
    dmfss(M, n, factor_eps, irank, trac);

    for (int32_t i = 0; i < n; ++i) {
        pb[i] = static_cast<double>(pf[i]);
        pw[i] = 0.0;
    }
    double gx = 0.0, gy = 0.0, g0 = 0.0;
    for (int round = 0; round < refinement_rounds; ++round) {
        // Projecting first puts the right side in the range of the singular system; projecting
        // again removes any part along one, d or e from the solution. The summed weights thus stay
        // orthogonal to constants, x and y.
        projec(n, one, d, e, b);
        int32_t ier = 0;
        dmlss(M, n, irank, trac, 0, b, ier);
        projec(n, one, d, e, b);
        for (int32_t i = 0; i < n; ++i) pw[i] = pw[i] + pb[i];

        // Residual and its least-squares plane.
        promat(n, ro, K, w, a);
        for (int32_t i = 0; i < n; ++i) pa[i] = static_cast<double>(pf[i]) - pa[i];
        const double s1 = provec(n, one, a) / dn;
        const double hx = dprovec(n, x, a) / dn - xm * s1;
        const double hy = dprovec(n, y, a) / dn - ym * s1;
        // hx and hy are the residual's covariances with x and y. gy comes first, from the part of
        // y independent of x, and gx is then corrected by the slope v.
        gy = dn * (hy - v * hx) / w2;
        gx = dn * hx / u - v * gy;
        g0 = s1 - xm * gx - ym * gy;
        for (int32_t i = 0; i < n; ++i)
            pb[i] = pa[i] - (g0 + gx * static_cast<double>(px[i]) + gy * static_cast<double>(py[i]));
    }
    lin = {gx, gy, g0};
    return true;
}

// patch_start holds offsets and needs nx * ny + 1 entries: with 10 and 14 in a row, the patch has
// 4 points, listed in indx 11 to 14. Patches are numbered along i first, so nx = 3, i = 2, j = 2
// is patch 5.
void calsp(int32_t np, const table1<float>& xp, const table1<float>& yp, const table1<float>& f,
           table1<double>& patch_weights, table1<double>& patch_linear, const table1<int32_t>& patch_start,
           const table1<int32_t>& indx, int32_t nx, int32_t ny, double ro, spline_work& work, int32_t maxp) {
    (void)np;
    for (int32_t j = 1; j <= ny; ++j) {
        for (int32_t i = 1; i <= nx; ++i) {
            const int32_t k = i + nx * (j - 1);
            const int32_t start = patch_start(k);
            const int32_t n = patch_start(k + 1) - start;
            // Checked before the copy, which would otherwise run past the work tables.
            if (n > maxp || n > work.maxp) throw stop{" ERROR --- Too many points ---"};
            for (int32_t c = 1; c <= n; ++c) {
                const int32_t p = indx(start + c);
                work.x(c) = xp(p);
                work.y(c) = yp(p);
                work.f(c) = f(p);
            }
            std::array<double, 3> lin{};
            // A degenerate patch is reported but not fatal; its fallback values are stored like
            // any others.
            if (!smetq(n, ro, work.x, work.y, work.f, work.w, lin, work.system, work.kernel, work.trac, work.a,
                       work.b, work.c, work.one, work.d, work.e))
                console::line() << "degenerate patch" << k;
            patch_linear(3 * k - 2) = lin[0];
            patch_linear(3 * k - 1) = lin[1];
            patch_linear(3 * k) = lin[2];
            // Weights share the positions of indx, so weight start + c belongs to point indx(start
            // + c).
            for (int32_t c = 1; c <= n; ++c) patch_weights(start + c) = work.w(c);
        }
    }
}
