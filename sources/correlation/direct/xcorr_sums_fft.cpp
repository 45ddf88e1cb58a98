#include "xcorr_sums_fft.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <new>

#include "stop.hpp"

namespace qel1 {

// The sums are a circular correlation on an N1 x N2 grid, N1 >= isx and N2 >= isy powers of two,
// so that no placement wraps: with a' = a - alpha and b' = b - beta (alpha, beta the box and
// search-box means rounded to integers, which keeps the spectra and the error bound small),
//   sab(s) = c'(s) + beta (SA - alpha npix) + alpha SB(s),   c'(s) = sum_p a'(p) b'(p + s),
// and n c' = F*(conj(F a') F b'), n = N1 N2, formed by two real-to-complex transforms, a product
// and a complex-to-real transform, all unnormalised; the division by n is exact.
//
// Error bound. A transform of size n = 2^L is taken to return y + e with ||e||2 <= delta ||y||2,
// delta = L eta / (1 - L eta): the worst-case bound of radix-2 Cooley-Tukey (Higham, Accuracy and
// Stability of Numerical Algorithms, 2nd ed., Thm 24.2) has eta = mu + gamma4 (sqrt2 + mu), mu
// the error of the twiddle factors, about 6.7 u with twiddles accurate to u; eta = 32 u is used
// here, a margin of nearly 5 for FFTW's higher-radix codelets and its real-data passes. A 2-D
// transform by rows (2^L1) and columns (2^L2) keeps the form with L = L1 + L2, since
// (1 - L1 eta)(1 - L2 eta) >= 1 - L eta; rows of zeros transform exactly. Since
// ||F x||2 = sqrt(n) ||x||2, |F* x|inf <= ||x||1 <= sqrt(n) ||x||2, and with MA, MB bounds on
// the largest moduli of the computed spectra (so max |F a'| <= MA + ea, ea = delta sqrt(n)
// ||a'||2) and a complex product carrying at most g = sqrt2 gamma2 relative error, every entry of
// the computed c' lies within
//   E = delta ||a'|| MB + (MA + ea) delta ||b'|| + (g + delta (1 + g)) (1 + delta) MA ||b'||
// of the exact integer: the terms are the errors of F a', of F b', of the product together with
// the inverse transform. The norms and moduli are first bounded from the grey-level range alone:
// |a'| <= ra gives ||a'||2 <= ra sqrt(npix) and max |F a'| <= ||a'||1 <= ra npix, enough for
// 8-bit boxes up to 63 / 127 and well beyond; where that bound is too large they come from exact
// integer sums of squares and the moduli of the computed spectra. The route is taken when E <= 1/4,
// half the distance at which rounding could fail.

namespace {

constexpr double unit = 0x1p-53;

struct plan_deleter {
    void operator()(fftw_plan_s* p) const { fftw_destroy_plan(p); }
};
using plan_holder = std::unique_ptr<fftw_plan_s, plan_deleter>;

struct buffer_deleter {
    void operator()(void* p) const { fftw_free(p); }
};
using real_buffer = std::unique_ptr<double[], buffer_deleter>;
using complex_buffer = std::unique_ptr<fftw_complex[], buffer_deleter>;

real_buffer real_array(std::size_t n) {
    double* d = fftw_alloc_real(n);
    if (!d) throw std::bad_alloc();
    return real_buffer(d);
}

complex_buffer complex_array(std::size_t n) {
    fftw_complex* d = fftw_alloc_complex(n);
    if (!d) throw std::bad_alloc();
    return complex_buffer(d);
}

// log2 of a power of two.
int levels(int size) {
    int count = 0;
    while (size > 1) {
        size /= 2;
        ++count;
    }
    return count;
}

// Nearest integer to num / den for num >= 0, den > 0.
int64_t rounded_mean(int64_t num, int64_t den) { return (2 * num + den) / (2 * den); }

}  // namespace

int fft_sums_size(int side) {
    int n = 1;
    while (n < side) n *= 2;
    return n;
}

bool fft_sums_faster(int ibx, int iby, int isx, int isy) {
    // Measured on an AVX-512 machine with the widest integer kernel (slower kernels only widen the
    // gain): the kernel takes about 0.011 ns per placement and box pixel (rows padded to 32), the
    // transforms with their passes about 0.5 ns per n log2 n. The FFT route is taken with a margin.
    const double nk = isx - ibx + 1, nj = isy - iby + 1;
    const double direct = 0.011 * nk * nj * static_cast<double>((ibx + 31) / 32 * 32) * iby;
    const double n = static_cast<double>(fft_sums_size(isx)) * fft_sums_size(isy);
    const double transforms = 0.5 * n * std::log2(n);
    return transforms < 0.75 * direct;
}

struct fft_cross_sums::work {
    int ibx = 0, iby = 0, isx = 0, isy = 0;
    int32_t top = 0;  // largest grey level
    int n1 = 0, n2 = 0;
    std::size_t nr = 0, nc = 0;
    double delta = 0;  // relative L2 error of one transform
    real_buffer a, b, c;
    complex_buffer ra, fa, fb, p;
    plan_holder rows_a, columns_a, plan_b, columns_c, rows_c;
    double bound = 0;
};

fft_cross_sums::fft_cross_sums(int ibx, int iby, int isx, int isy, int32_t top) : w_(std::make_unique<work>()) {
    work& k = *w_;
    assert(ibx >= 1 && ibx <= isx && iby >= 1 && iby <= isy && top >= 0 && top <= 65535);
    k.top = top;
    k.ibx = ibx;
    k.iby = iby;
    k.isx = isx;
    k.isy = isy;
    k.n1 = fft_sums_size(isx);
    k.n2 = fft_sums_size(isy);
    k.nr = static_cast<std::size_t>(k.n1) * static_cast<std::size_t>(k.n2);
    k.nc = static_cast<std::size_t>(k.n1 / 2 + 1) * static_cast<std::size_t>(k.n2);
    const double eta = 32 * unit, l = levels(k.n1) + levels(k.n2);
    k.delta = l * eta / (1 - l * eta);
    k.a = real_array(k.nr);
    k.b = real_array(k.nr);
    k.c = real_array(k.nr);
    for (complex_buffer* d : {&k.ra, &k.fa, &k.fb, &k.p}) *d = complex_array(k.nc);
    // Row-major dimensions (N2, N1): N1 varies fastest; a spectrum row holds h = N1 / 2 + 1
    // entries. The transforms of a and c run by rows and columns, so that the rows of a beyond
    // the box and the rows of c beyond the placements are skipped: the row transforms of a leave
    // the rows of ra beyond iby zero. Planning overwrites the arrays, so they are cleared
    // afterwards; the padding of a and b stays zero from then on.
    const unsigned flags = FFTW_MEASURE;
    const int n1 = k.n1, n2 = k.n2, h = n1 / 2 + 1, nj = isy - iby + 1;
    k.rows_a.reset(fftw_plan_many_dft_r2c(1, &n1, iby, k.a.get(), nullptr, 1, n1, k.ra.get(), nullptr, 1, h,
                                          flags | FFTW_PRESERVE_INPUT));
    k.columns_a.reset(fftw_plan_many_dft(1, &n2, h, k.ra.get(), nullptr, h, 1, k.fa.get(), nullptr, h, 1, FFTW_FORWARD,
                                         flags | FFTW_PRESERVE_INPUT));
    k.plan_b.reset(fftw_plan_dft_r2c_2d(n2, n1, k.b.get(), k.fb.get(), flags | FFTW_PRESERVE_INPUT));
    k.columns_c.reset(
        fftw_plan_many_dft(1, &n2, h, k.p.get(), nullptr, h, 1, k.p.get(), nullptr, h, 1, FFTW_BACKWARD, flags));
    k.rows_c.reset(fftw_plan_many_dft_c2r(1, &n1, nj, k.p.get(), nullptr, 1, h, k.c.get(), nullptr, 1, n1, flags));
    if (!k.rows_a || !k.columns_a || !k.plan_b || !k.columns_c || !k.rows_c)
        throw io_failure("FFTW: no plan for the FFT sums");
    std::fill(k.a.get(), k.a.get() + k.nr, 0.0);
    std::fill(k.b.get(), k.b.get() + k.nr, 0.0);
    std::fill(k.ra.get()[0], k.ra.get()[0] + 2 * k.nc, 0.0);
}

fft_cross_sums::~fft_cross_sums() = default;

bool fft_cross_sums::fits(int ibx, int iby, int isx, int isy) const {
    const work& k = *w_;
    return ibx == k.ibx && iby == k.iby && isx == k.isx && isy == k.isy;
}

double fft_cross_sums::bound() const { return w_->bound; }

bool fft_cross_sums::sums(const int32_t* a, const int32_t* b, const int64_t* sb, int64_t* sab) {
    work& k = *w_;
    const int ibx = k.ibx, iby = k.iby, isx = k.isx, isy = k.isy, n1 = k.n1;
    const int nk = isx - ibx + 1, nj = isy - iby + 1;
    const int64_t npix = static_cast<int64_t>(ibx) * iby, spix = static_cast<int64_t>(isx) * isy;

    int64_t sa = 0, stotal = 0;
    for (int64_t i = 0; i < npix; ++i) sa += a[i];
    for (int64_t i = 0; i < spix; ++i) stotal += b[i];
    const int32_t alpha = static_cast<int32_t>(rounded_mean(sa, npix));
    const int32_t beta = static_cast<int32_t>(rounded_mean(stotal, spix));
    for (int q = 0; q < iby; ++q) {
        const int32_t* src = a + static_cast<std::ptrdiff_t>(q) * ibx;
        double* dst = k.a.get() + static_cast<std::ptrdiff_t>(q) * n1;
        for (int i = 0; i < ibx; ++i) dst[i] = static_cast<double>(src[i] - alpha);
    }
    for (int q = 0; q < isy; ++q) {
        const int32_t* src = b + static_cast<std::ptrdiff_t>(q) * isx;
        double* dst = k.b.get() + static_cast<std::ptrdiff_t>(q) * n1;
        for (int i = 0; i < isx; ++i) dst[i] = static_cast<double>(src[i] - beta);
    }

    fftw_execute(k.rows_a.get());
    fftw_execute(k.columns_a.get());
    fftw_execute(k.plan_b.get());
    const fftw_complex* fa = k.fa.get();
    const fftw_complex* fb = k.fb.get();
    fftw_complex* p = k.p.get();
    for (std::size_t i = 0; i < k.nc; ++i) {
        const double ar = fa[i][0], ai = fa[i][1], br = fb[i][0], bi = fb[i][1];
        p[i][0] = ar * br + ai * bi;
        p[i][1] = ar * bi - ai * br;
    }

    // The bound, each factor rounded up by a few units: first from the grey-level range, |a'| <= ra
    // so ||a'||2 <= ra sqrt(npix) and max |F a'| <= ||a'||1 <= ra npix; where that is not enough,
    // from the sums of squares and the largest moduli of the computed spectra.
    const double up = 1 + 16 * unit;
    const double n = static_cast<double>(k.nr), root_n = std::sqrt(n), delta = k.delta;
    auto error_bound = [&](double na, double nb, double ma, double mb) {
        const double g = std::sqrt(2.0) * 2 * unit / (1 - 2 * unit) * up;
        const double ea = delta * root_n * na * up;
        return (delta * na * mb + (ma + ea) * delta * nb + (g + delta * (1 + g)) * (1 + delta) * ma * nb) * (1 + 1e-6);
    };
    const double ra = std::max(alpha, k.top - alpha), rb = std::max(beta, k.top - beta);
    double na = ra * std::sqrt(static_cast<double>(npix)) * up, nb = rb * std::sqrt(static_cast<double>(spix)) * up;
    k.bound = error_bound(na, nb, (ra * static_cast<double>(npix) + delta * root_n * na) * up,
                          (rb * static_cast<double>(spix) + delta * root_n * nb) * up);
    if (!(k.bound <= 0.25)) {
        int64_t qa = 0, qb = 0;
        for (int64_t i = 0; i < npix; ++i) qa += static_cast<int64_t>(a[i] - alpha) * (a[i] - alpha);
        for (int64_t i = 0; i < spix; ++i) qb += static_cast<int64_t>(b[i] - beta) * (b[i] - beta);
        double ma2 = 0, mb2 = 0;
        for (std::size_t i = 0; i < k.nc; ++i) {
            ma2 = std::max(ma2, fa[i][0] * fa[i][0] + fa[i][1] * fa[i][1]);
            mb2 = std::max(mb2, fb[i][0] * fb[i][0] + fb[i][1] * fb[i][1]);
        }
        na = std::sqrt(static_cast<double>(qa)) * up;
        nb = std::sqrt(static_cast<double>(qb)) * up;
        k.bound = error_bound(na, nb, std::sqrt(ma2) * up, std::sqrt(mb2) * up);
        if (!(k.bound <= 0.25)) return false;
    }
    if (!(na * nb < 0x1p50)) return false;

    fftw_execute(k.columns_c.get());
    fftw_execute(k.rows_c.get());
    // c / n is exact (n a power of two) and below ||a'|| ||b'|| + 1/4 < 2^51 in magnitude, where
    // adding and taking away 1.5 * 2^52 rounds it to the nearest integer.
    const double* c = k.c.get();
    const double scale = 1 / n, magic = 0x1.8p52;
    const int64_t offset = beta * (sa - alpha * npix);
    for (int j = 0; j < nj; ++j) {
        const double* row = c + static_cast<std::ptrdiff_t>(j) * n1;
        const int64_t* sbr = sb + static_cast<std::ptrdiff_t>(j) * nk;
        int64_t* out = sab + static_cast<std::ptrdiff_t>(j) * nk;
        for (int i = 0; i < nk; ++i) {
            const double r = (row[i] * scale + magic) - magic;
            out[i] = static_cast<int64_t>(r) + offset + alpha * sbr[i];
        }
    }
    return true;
}

}  // namespace qel1
