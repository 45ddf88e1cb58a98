// The direct correlation of the nodes, following a plan made once per run (direct_plan.hpp).
//
// How the planes are computed. Grey levels are integers, so every sum of the formula is exact in
// integer arithmetic, in any order: the box sums of image B slide over the search box (or are read
// from sums over every window of the image, window_sums.hpp), and the sums of products A x B come
// from an integer dot-product kernel (16-bit products summed in 32 bits, in blocks of rows short
// enough not to overflow, then in 64 bits; 16-bit search boxes are read in place from
// packed_image.hpp; grey levels above direct_limits::word_grey are split into bytes), or for big
// boxes of grey levels up to direct_limits::fft_grey from FFTs whose error bound proves every
// rounded sum exact (xcorr_sums_fft.hpp). Overlapping nodes share the kernel's sums of the rows and
// half boxes they have in common (shared_rows.hpp). From these exact sums,
//   sum (A - mA)^2         = (npix SAA - SA^2 + eA^2) / npix,
//   sum (A - mA)(B - mB)   = (npix SAB - SA SB + eA eB) / npix,
// with eA = SA - npix mA, exact in double since mA is SA / npix rounded to float. The rest of the
// formula is evaluated in the stated order, in double; the box spreads must be those of the
// extended-precision formula, so a spread whose double value lies within 2^-46 (relative) of a
// rounding boundary of float, far more than the few units of double rounding it carries, is
// computed again in long double from the exact sums, together with its plane entry. The stored
// floats then agree with the extended-precision formula to within one unit in the last place.
// Boxes of direct_limits::long_double_pixels or more, where the double steps are no longer exact
// enough, take the long double path throughout.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "direct_plan.hpp"
#include "packed_image.hpp"
#include "qel1_state.hpp"
#include "shared_rows.hpp"
#include "window_sums.hpp"
#include "xcorr_kernels.hpp"
#include "xcorr_sums_fft.hpp"

namespace qel1 {

class direct_correlator {
public:
    // The boxes and plan of the run's nodes, and the tables the plan asks for: the FFT sums, the
    // shared rows, the window table and the packed image of B. s.corr.ncor must be filled.
    direct_correlator(const qel1_state& s, xcorr_kernel k);
    ~direct_correlator();
    direct_correlator(const direct_correlator&) = delete;
    direct_correlator& operator=(const direct_correlator&) = delete;

    const direct_plan& plan() const { return plan_; }

    // Direct correlation of node n: the mean test, then its plane, into rows of ldp entries.
    // Returns whether the node passed the mean test; box_a() and box_b() then hold its interrogation
    // box and search box.
    bool correlate(qel1_state& s, int32_t n, float* plane, int ldp);
    const int32_t* box_a() const;
    const int32_t* box_b() const;
    // Node n is done: the sums it shared are free again.
    void done(int32_t n) { shared_.release(n); }

private:
    struct node_work;
    struct node_job;
    struct box_piece;

    void pack_boxes(node_job& job);
    void add_cross_rows(const node_job& job, const box_piece& piece, int q0, int q1, int64_t* out) const;
    void add_rows(const node_job& job, const box_piece& piece, int64_t* out, int done);
    void add_piece(const node_job& job, const box_piece& piece, int64_t* out, bool fresh);
    void cross_sums(node_job& job);
    void sums_of_b(const node_job& job);
    template <class Wide>
    void finish_plane(const node_job& job, int64_t sa, int64_t saa, float* plane, int ldp);

    std::vector<node_boxes> boxes_;
    direct_plan plan_;
    plane_kernels kernels_;
    std::unique_ptr<fft_cross_sums> fft_sums_;
    shared_rows shared_;
    std::unique_ptr<window_sums> windows_;
    std::unique_ptr<packed_image> image_b_;
    std::unique_ptr<node_work> work_;
};

}  // namespace qel1
