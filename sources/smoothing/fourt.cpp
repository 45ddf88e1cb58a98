/*
 * Runs a multidimensional transform as a series of one-dimensional FFTW passes, one per dimension,
 * inside an aligned private buffer. fourt validates its arguments, copies data in, transforms
 * dimension by dimension and copies the result back at the end. An exception on the way therefore
 * leaves data as it was, while a refused length still delivers the passes already done. Real
 * transforms use half-complex rows along the first dimension, and unpack_fft can expand such a
 * half spectrum to its full length.
 */
#include "fourt.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "console.hpp"

namespace ospen {

namespace {

// Memory and plans from FFTW must go back through FFTW's own functions, so the default delete of
// unique_ptr cannot be used.
struct plan_deleter {
    void operator()(fftwf_plan_s* p) const { fftwf_destroy_plan(p); }
};
struct buffer_deleter {
    void operator()(float* p) const { fftwf_free(p); }
};

// One FFTW plan, destroyed with its holder.
class plan_holder {
public:
    explicit plan_holder(fftwf_plan p) : p_(p) {
        if (!p_) throw std::runtime_error("fourt: FFTW could not plan the transform");
    }
    void execute() const { fftwf_execute(p_.get()); }

private:
    std::unique_ptr<fftwf_plan_s, plan_deleter> p_;
};

// Aligned floats from fftwf_malloc, freed with their holder.
std::unique_ptr<float[], buffer_deleter> fftw_floats(std::size_t n) {
    // Asking for at least one float keeps a null result meaning failure, not an empty request.
    auto* p = static_cast<float*>(fftwf_malloc(sizeof(float) * std::max<std::size_t>(n, 1)));
    if (!p) throw std::bad_alloc();
    return std::unique_ptr<float[], buffer_deleter>(p);
}

// Fortran Iw: right-adjusted in w columns, w asterisks when it does not fit.
std::string fixed_int(int64_t v, std::size_t w) {
    // For example 7 in width 5 gives four blanks and the digit, while 123456 in width 5 gives five
    // asterisks.
    const std::string s = std::to_string(v);
    return s.size() > w ? std::string(w, '*') : std::string(w - s.size(), ' ') + s;
}

// Expects n of at least 1, which fourt has checked for its dimensions; 1 itself counts as a power
// of two.
bool power_of_two(int64_t n) { return (n & (n - 1)) == 0; }

void conjugate(float* c, int64_t count) {
    for (int64_t q = 0; q < count; ++q) c[2 * q + 1] = -c[2 * q + 1];
}

}  // namespace

bool fourt(table1<float>& data, const table1<int32_t>& nn, int32_t ndim, int32_t isign, int32_t iform,
           table1<float>& /*work*/, int32_t nwork) {
    if (ndim < 1 || !nn.in(1) || !nn.in(ndim)) throw std::invalid_argument("fourt: ndim does not match nn");
    for (int32_t d = 1; d <= ndim; ++d)
        if (nn(d) < 1) throw std::invalid_argument("fourt: a dimension is below 1");
    if (isign != 1 && isign != -1) throw std::invalid_argument("fourt: isign must be +1 or -1");

    const bool real = iform <= 0;
    if (real && nn(1) % 2 != 0) {
        std::string dims = " DIMENSIONS = ";
        for (int32_t d = 1; d <= ndim; ++d) dims += fixed_int(nn(d), 5);
        // The layout's 1X blank, then the text's own.
        console::raw("  ERROR IN FOURT.  IFORM = " + fixed_int(iform, 2) + " (REAL OR HALF-COMPLEX)" +
                     " BUT N(1) IS NOT EVEN.");
        console::raw(dims);
        return false;
    }

    // Complex elements along each dimension of the storage: half-complex rows for the real forms.
    std::vector<int64_t> width(static_cast<std::size_t>(ndim) + 1);
    int64_t total = 1;
    for (int32_t d = 1; d <= ndim; ++d) {
        // For nn = (8, 4) a real form stores 5 by 4 complex values, so total is 20 and data needs
        // 40 floats; the complex form needs 64.
        width[d] = (real && d == 1) ? nn(1) / 2 + 1 : nn(d);
        total *= width[d];
    }
    if (data.lo() != 1 || data.size() < 2 * total) throw std::invalid_argument("fourt: data is too small");

    auto buf = fftw_floats(static_cast<std::size_t>(2 * total));
    float* const r = buf.get();
    auto* const c = reinterpret_cast<fftwf_complex*>(r);
    std::copy_n(data.data(), 2 * total, r);

    std::vector<int32_t> order;
    if (iform < 0) {
        // The reverse transform leaves the first dimension for last, because its pass turns the
        // rows into real numbers and the other passes need complex ones.
        for (int32_t d = 2; d <= ndim; ++d) order.push_back(d);
        order.push_back(1);
    } else {
        for (int32_t d = 1; d <= ndim; ++d) order.push_back(d);
    }

    bool done = true;
    for (const int32_t d : order) {
        const int64_t n = nn(d);
        if (!power_of_two(n) && nwork < 2 * n) {
            console::line() << "TOTO";
            done = false;
            break;
        }
        // stride is the distance between neighbours along d, and upper the number of blocks above
        // it. For the 5 by 4 case, d = 2 has stride 5 and upper 1: five transforms of length 4.
        int64_t stride = 1, upper = 1;
        for (int32_t l = 1; l < d; ++l) stride *= width[l];
        for (int32_t l = d + 1; l <= ndim; ++l) upper *= width[l];

        if (real && d == 1) {
            const int64_t nh = width[1];
            fftwf_iodim64 dim{n, 1, 1};
            if (iform == 0) {
                // Row distances are counted in reals on the input side and in complex values on
                // the output side; 2 * nh reals and nh complex values cover the same memory, so
                // the pass works in place.
                fftwf_iodim64 rows{upper, 2 * nh, nh};
                plan_holder(fftwf_plan_guru64_dft_r2c(1, &dim, 1, &rows, r, c, FFTW_ESTIMATE)).execute();
                if (isign > 0) conjugate(r, total);  // FFTW's real transform has the exponent sign -1
            } else {
                fftwf_iodim64 rows{upper, nh, 2 * nh};
                if (isign < 0) conjugate(r, total);  // real result: sum X e- = conj(sum conj(X) e+)
                plan_holder(fftwf_plan_guru64_dft_c2r(1, &dim, 1, &rows, c, r, FFTW_ESTIMATE)).execute();
            }
        } else {
            fftwf_iodim64 dim{n, stride, stride};
            // The first loop steps through the elements below dimension d, the second through
            // whole blocks of stride * n. FFTW_ESTIMATE plans without overwriting the arrays, so
            // the buffer may already be filled.
            fftwf_iodim64 loops[2] = {{stride, 1, 1}, {upper, stride * n, stride * n}};
            const int sign = isign < 0 ? FFTW_FORWARD : FFTW_BACKWARD;
            plan_holder(fftwf_plan_guru64_dft(1, &dim, 2, loops, c, c, sign, FFTW_ESTIMATE)).execute();
        }
    }

    // Also reached after a refused length, which is how the completed dimensions get back to the
    // caller.
    std::copy_n(r, 2 * total, data.data());
    return done;
}

void unpack_fft(table1<float>& data, int32_t n) {
    if (n < 3) return;
    if (data.lo() != 1 || data.size() < 2 * (2 * n - 2)) throw std::invalid_argument("unpack_fft: data is too small");
    // With n = 5, elements 6, 7 and 8 become the conjugates of 4, 3 and 2. Elements 1 and n have
    // no partner, so nothing is left to fill when n < 3.
    for (int32_t k = 1; k <= n - 2; ++k) {
        data(2 * (n + k) - 1) = data(2 * (n - k) - 1);
        data(2 * (n + k)) = -data(2 * (n - k));
    }
}

}  // namespace ospen
