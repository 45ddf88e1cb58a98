#include "xcorr_fft.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <new>

#include "numeric.hpp"
#include "stop.hpp"
#include "table.hpp"

namespace qel1 {

// With the window w (weights adding up to 1) the inverse transforms give, for every circular
// shift s: c(s) = sum w(p) a(p) b(p + s), m(s) = sum w(p) b(p + s), m2(s) = sum w(p) b(p + s)^2,
// and with mA = sum w a, mA2 = sum w a^2 the correlation is
//   r(s) = (c(s) - mA m(s)) / sqrt(|(mA2 - mA^2)(m2(s) - m(s)^2)|).
// The window and its transform are the same for every node, so Fw is computed once. Each inverse
// result is divided by N1 x N2 in double, mA and mA2 are summed in double in storage order, and r
// is formed in long double from those doubles and rounded once to float. A shift stores 0 when
// mA2 - mA^2 <= 1e-12 mA2, or when m2 - m^2 <= 1e-12 times the node's largest m2 (a uniform block
// of B under the window inside a textured region leaves only FFT noise in m and m2).

struct fft_correlation::work {
    int n1 = 0, n2 = 0;
    std::size_t nr = 0, nc = 0;  // real and complex array sizes
    int v = 0, u = 0;            // first window cell (0-based)
    int wx = 0, wy = 0;          // window size, ibx + 1 by iby + 1
    double* a = nullptr;
    double* b = nullptr;
    double* w = nullptr;
    double* aw = nullptr;
    double* b2 = nullptr;
    double* a2w = nullptr;
    double* c = nullptr;
    double* m = nullptr;
    double* m2 = nullptr;
    fftw_complex* faw = nullptr;
    fftw_complex* fb = nullptr;
    fftw_complex* fw = nullptr;
    fftw_complex* fb2 = nullptr;
    fftw_complex* p1 = nullptr;
    fftw_complex* p2 = nullptr;
    fftw_complex* p3 = nullptr;
    fftw_plan plan[7] = {};
    bool planned = false;

    ~work() {
        for (fftw_plan& p : plan)
            if (p) fftw_destroy_plan(p);
        for (double* d : {a, b, w, aw, b2, a2w, c, m, m2}) fftw_free(d);
        for (fftw_complex* d : {faw, fb, fw, fb2, p1, p2, p3}) fftw_free(d);
    }
};

namespace {

// A work array of n1 x n2 elements (n1 complex ones for the transforms); one that cannot be had
// fails as the table name(1:n1, 1:n2).
template <class T>
T* work_array(const char* name, int n1, int n2, T* (*alloc)(std::size_t)) {
    const std::size_t n = static_cast<std::size_t>(n1) * static_cast<std::size_t>(n2);
    return named_allocation(name, {{1, n1}, {1, n2}}, sizeof(T), [&] {
        T* d = alloc(n);
        if (!d) throw std::bad_alloc();
        return d;
    });
}

// Copies the n1 x n2 region of img whose first pixel is (x0, y0) into out (first index fastest);
// pixels outside the table read 0.
void copy_region(const table2<int32_t>& img, int64_t x0, int64_t y0, int n1, int n2, double* out) {
    std::fill(out, out + static_cast<std::size_t>(n1) * static_cast<std::size_t>(n2), 0.0);
    const int64_t xlo = std::max<int64_t>(x0, img.lo1()), xhi = std::min<int64_t>(x0 + n1 - 1, img.hi1());
    if (xlo > xhi) return;
    for (int j = 0; j < n2; ++j) {
        const int64_t y = y0 + j;
        if (y < img.lo2() || y > img.hi2()) continue;
        const int32_t* src = img.column(static_cast<int>(y)) + (xlo - img.lo1());
        double* dst = out + static_cast<std::ptrdiff_t>(j) * n1 + (xlo - x0);
        for (int64_t i = 0; i <= xhi - xlo; ++i) dst[i] = static_cast<double>(src[i]);
    }
}

// P = F x conj(G), element by element.
void product(const fftw_complex* f, const fftw_complex* g, fftw_complex* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const double fr = f[i][0], fi = f[i][1], gr = g[i][0], gi = -g[i][1];
        p[i][0] = fr * gr - fi * gi;
        p[i][1] = fr * gi + fi * gr;
    }
}

}  // namespace

fft_correlation::fft_correlation(int32_t isx, int32_t isy, int32_t ibx, int32_t iby) : w_(std::make_unique<work>()) {
    work& k = *w_;
    k.n1 = isx + 1;
    k.n2 = isy + 1;
    assert(k.n1 >= 2 && k.n2 >= 2 && ibx >= 1 && ibx <= isx && iby >= 1 && iby <= isy);
    k.nr = static_cast<std::size_t>(k.n1) * static_cast<std::size_t>(k.n2);
    k.nc = static_cast<std::size_t>(k.n1 / 2 + 1) * static_cast<std::size_t>(k.n2);
    k.v = (isx - ibx) / 2;
    k.u = (isy - iby) / 2;
    k.wx = ibx + 1;
    k.wy = iby + 1;
    const struct {
        double** d;
        const char* name;
    } reals[] = {{&k.a, "a"},    {&k.b, "b"}, {&k.w, "w"}, {&k.aw, "aw"}, {&k.b2, "b2"},
                 {&k.a2w, "a2w"}, {&k.c, "c"}, {&k.m, "m"}, {&k.m2, "m2"}};
    for (const auto& r : reals) *r.d = work_array(r.name, k.n1, k.n2, fftw_alloc_real);
    const struct {
        fftw_complex** d;
        const char* name;
    } complexes[] = {{&k.faw, "Faw"}, {&k.fb, "Fb"}, {&k.fw, "Fw"}, {&k.fb2, "Fb2"},
                     {&k.p1, "P1"},   {&k.p2, "P2"}, {&k.p3, "P3"}};
    for (const auto& c : complexes) *c.d = work_array(c.name, k.n1 / 2 + 1, k.n2, fftw_alloc_complex);
}

fft_correlation::~fft_correlation() = default;

bool fft_correlation::planned() const { return w_->planned; }

void fft_correlation::correlate(qel1_state& s, int32_t n) {
    work& k = *w_;
    const int n1 = k.n1, n2 = k.n2;
    const std::size_t nr = k.nr, nc = k.nc;

    if (!k.planned) {
        // Row-major dimensions (N2, N1): N1 varies fastest. Planning overwrites the arrays, so
        // every plan is made before its arrays are filled.
        k.plan[0] = fftw_plan_dft_r2c_2d(n2, n1, k.aw, k.faw, FFTW_PATIENT);
        k.plan[1] = fftw_plan_dft_r2c_2d(n2, n1, k.b, k.fb, FFTW_PATIENT);
        k.plan[2] = fftw_plan_dft_r2c_2d(n2, n1, k.w, k.fw, FFTW_PATIENT);
        k.plan[3] = fftw_plan_dft_r2c_2d(n2, n1, k.b2, k.fb2, FFTW_PATIENT);
        k.plan[4] = fftw_plan_dft_c2r_2d(n2, n1, k.p1, k.c, FFTW_PATIENT);
        k.plan[5] = fftw_plan_dft_c2r_2d(n2, n1, k.p2, k.m, FFTW_PATIENT);
        k.plan[6] = fftw_plan_dft_c2r_2d(n2, n1, k.p3, k.m2, FFTW_PATIENT);
        for (const fftw_plan p : k.plan)
            if (!p) throw io_failure("FFTW: no plan for the FFT correlation");
        // The window and its transform.
        std::fill(k.w, k.w + nr, 0.0);
        const double weight = 1.0 / static_cast<double>(k.wx * k.wy);
        for (int j = k.u; j < k.u + k.wy; ++j)
            for (int i = k.v; i < k.v + k.wx; ++i)
                k.w[static_cast<std::size_t>(i) + static_cast<std::size_t>(n1) * j] = weight;
        fftw_execute(k.plan[2]);
        k.planned = true;
    }

    const modgrille& g = s.grid;
    const float x = g.grille(n, grille_col::x), y = g.grille(n, grille_col::y);
    const int isx = n1 - 1, isy = n2 - 1;
    const int64_t xa = num::nint(x - static_cast<float>(isx / 2));
    const int64_t ya = num::nint(y - static_cast<float>(isy / 2));
    const int64_t xb = xa + num::nint(g.grille(n, grille_col::dx));
    const int64_t yb = ya - num::nint(g.grille(n, grille_col::dy));
    copy_region(s.img.imagea, xa, ya, n1, n2, k.a);
    copy_region(s.img.imageb, xb, yb, n1, n2, k.b);

    double ma = 0.0, ma2 = 0.0;
    for (std::size_t i = 0; i < nr; ++i) {
        k.aw[i] = k.a[i] * k.w[i];
        k.a2w[i] = k.a[i] * k.a[i] * k.w[i];
        k.b2[i] = k.b[i] * k.b[i];
    }
    for (std::size_t i = 0; i < nr; ++i) ma += k.aw[i];
    for (std::size_t i = 0; i < nr; ++i) ma2 += k.a2w[i];

    fftw_execute(k.plan[0]);
    fftw_execute(k.plan[1]);
    fftw_execute(k.plan[3]);
    product(k.fb, k.faw, k.p1, nc);
    product(k.fb, k.fw, k.p2, nc);
    product(k.fb2, k.fw, k.p3, nc);
    fftw_execute(k.plan[4]);
    fftw_execute(k.plan[5]);
    fftw_execute(k.plan[6]);

    // Division by N1 x N2; for a power of two, multiplying by its inverse gives the same values.
    const double size = static_cast<double>(n1) * static_cast<double>(n2);
    if ((nr & (nr - 1)) == 0) {
        const double inverse = 1.0 / size;
        for (double* d : {k.c, k.m, k.m2})
            for (std::size_t i = 0; i < nr; ++i) d[i] *= inverse;
    } else {
        for (double* d : {k.c, k.m, k.m2})
            for (std::size_t i = 0; i < nr; ++i) d[i] /= size;
    }
    double top_m2 = 0.0;
    for (std::size_t i = 0; i < nr; ++i) top_m2 = std::max(top_m2, k.m2[i]);

    float* out = s.corr.r.plane(n);
    const long double lma = ma, lma2 = ma2;
    const long double var_a = lma2 - lma * lma;
    if (!(var_a > 1e-12L * lma2)) {  // a uniform block of A
        std::fill(out, out + nr, 0.0f);
        return;
    }
    const long double floor_b = 1e-12L * static_cast<long double>(top_m2);
    for (std::size_t i = 0; i < nr; ++i) {
        const long double mb = k.m[i];
        const long double var_b = static_cast<long double>(k.m2[i]) - mb * mb;
        if (!(var_b > floor_b)) {
            out[i] = 0.0f;
            continue;
        }
        const long double num = static_cast<long double>(k.c[i]) - lma * mb;
        out[i] = static_cast<float>(num / std::sqrt(std::fabs(var_a * var_b)));
    }
}

void fft_rearranged_plane(const modcorr& c, int32_t n, float* plane, int32_t ldp) {
    const int nk = c.ncor(n, 1), nj = c.ncor(n, 2);
    const int m = nk / 2, o = nj / 2;
    const int n1 = c.r.size_k(), n2 = c.r.size_j();
    assert(c.r.allocated() && m < n1 && o < n2 && ldp >= nk);
    const auto at = [&](int k, int j) -> float& {
        return plane[static_cast<std::ptrdiff_t>(k - 1) + static_cast<std::ptrdiff_t>(ldp) * (j - 1)];
    };
    for (int j = 1; j <= o; ++j) {
        for (int k = 1; k <= m; ++k) {
            at(k, j) = c.r(n, n1 - m + k, n2 - o + j);
            at(k, o + j) = c.r(n, n1 - m + k, j);
            at(m + k, j) = c.r(n, k, n2 - o + j);
            at(m + k, o + j) = c.r(n, k, j);
        }
    }
    for (int j = 1; j <= nj; ++j) at(nk, j) = 0.0f;
    for (int k = 1; k <= nk; ++k) at(k, nj) = 0.0f;
}

}  // namespace qel1
