// FFT correlation of a node, and its plane rearranged around zero shift for the peak searches.
#pragma once

#include <cstdint>
#include <memory>

#include "qel1_state.hpp"

namespace qel1 {

// Work arrays and the seven FFTW plans (double precision) of the FFT path, for transforms of
// N1 x N2 = (isx + 1) x (isy + 1), the first node's search box plus one. The plans are made with
// FFTW_PATIENT at the first correlate() call and released with the object.
//
// correlate(s, n) fills r(n, i, j), i = 1..N1, j = 1..N2, the window-weighted normalised
// correlation of the N1 x N2 region of image A whose first pixel is (nint(x - isx/2),
// nint(y - isy/2)) with the same region of image B displaced by the global shift (+nint(col 4)
// along x, -nint(col 5) along y), for the circular shift (i - 1, j - 1) of B against A taken
// modulo (N1, N2). The window is the (ibx + 1) x (iby + 1) block from cell ((isx - ibx)/2 + 1,
// (isy - iby)/2 + 1), weights 1 / ((ibx + 1)(iby + 1)). A shift whose denominator vanishes (a
// uniform block of A, or of B under the window) stores 0. s.corr.r must hold N1 x N2 planes.
class fft_correlation {
public:
    fft_correlation(int32_t isx, int32_t isy, int32_t ibx, int32_t iby);
    ~fft_correlation();
    fft_correlation(const fft_correlation&) = delete;
    fft_correlation& operator=(const fft_correlation&) = delete;

    void correlate(qel1_state& s, int32_t n);
    bool planned() const;

private:
    struct work;
    std::unique_ptr<work> w_;
};

// Node n's FFT plane r(n, :, :) rearranged as the peak searches fit it: with m = ncor(n,1)/2,
// o = ncor(n,2)/2, plane index (k, j) holds the shift (k - m - 1, j - o - 1) for k = 1..2m,
// j = 1..2o, so the centre (m + 1, o + 1) is zero shift as in the direct plane; the last column
// (k = ncor(n,1)) and the last row (j = ncor(n,2)) hold 0. Writes the ncor(n,1) x ncor(n,2) plane
// at plane[(k-1) + (j-1)*ldp], ldp >= ncor(n,1). Requires c.r to hold node n's plane.
void fft_rearranged_plane(const modcorr& c, int32_t n, float* plane, int32_t ldp);

}  // namespace qel1
