// Sums of products of an interrogation box with every placement of it in a search box, through
// double-precision FFTs, taken only where an error bound proves every rounded sum exact.
#pragma once

#include <cstdint>
#include <memory>

namespace qel1 {

// Transform size along one side: the smallest power of two at least `side`.
int fft_sums_size(int side);

// Whether the FFT route is expected to be faster than the integer kernel for these boxes.
bool fft_sums_faster(int ibx, int iby, int isx, int isy);

// FFT sums for boxes ibx x iby in search boxes isx x isy (1 <= ibx <= isx, 1 <= iby <= isy) of
// grey levels 0..top (top <= 65535); the plans (FFTW_MEASURE) are made by the constructor.
// Buffers and plans are kept across nodes.
//
// sums(a, b, sb, sab): a holds the box (ibx x iby), b the search box (isx x isy), first index
// fastest; sb[k + nk j] the sum of b over placement (k, j), nk = isx - ibx + 1,
// nj = isy - iby + 1. Writes sab[k + nk j] = sum over q < iby, i < ibx of a[i + ibx q] b[k + i +
// isx (j + q)] and returns true when the error bound of the transforms stays below a quarter, so
// that each sum, rounded to the nearest integer, is exact; otherwise returns false and sab is
// unspecified. bound() is the error bound of the last call.
class fft_cross_sums {
public:
    fft_cross_sums(int ibx, int iby, int isx, int isy, int32_t top);
    ~fft_cross_sums();
    fft_cross_sums(const fft_cross_sums&) = delete;
    fft_cross_sums& operator=(const fft_cross_sums&) = delete;

    bool fits(int ibx, int iby, int isx, int isy) const;
    bool sums(const int32_t* a, const int32_t* b, const int64_t* sb, int64_t* sab);
    double bound() const;

private:
    struct work;
    std::unique_ptr<work> w_;
};

}  // namespace qel1
