// The terms and values of the peak fit's thin-plate spline, computed several at a time, each the
// same as the plain sum sp2 gives, bit for bit; and the memo of the values of one search.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qel1 {

// Value of the spline at (x, y).
float sp2(float x, float y, const float* xdata, const float* ydata, int32_t n, const double* s, const double* t);

// Values of the spline at (x[i], y[i]), i = 0..k-1, each the same as sp2(x[i], y[i], ...),
// computed together. coarse: most r^2 are multiples of 1/4096 below 32 (coordinates on a 1/64
// grid), whose logarithms come from a table.
void sp2_points(const float* x, const float* y, int32_t k, const float* xdata, const float* ydata, int32_t n,
                const double* s, const double* t, float* value, bool coarse = false);

// Whether every weight is 0 or of magnitude in [2^-60, 2^60].
bool weights_in_range(const double* s, int32_t n);

// sp2_points, told whether the weights are in that range (weights_ok) and on which lattice the
// r^2 mostly lie: multiples of 1 / lattice, lattice 256 or 4096, or 0 for none.
void spline_values(const float* x, const float* y, int32_t k, const float* xdata, const float* ydata, int32_t n,
                   const double* s, const double* t, float* value, int32_t lattice, bool weights_ok);

// The terms of sp2's sum, bit for bit, computed several at a time: out[i] = -0 where r2[i] = 0
// (a term left out), float((s[i] * d) * std::log(d)) with d = r2[i] otherwise.
void spline_terms(const float* r2, const double* s, int32_t count, float* out);

// Spline values already computed during one search: the levels revisit about a quarter of their
// points, and a value is the same however often it is computed.
class evaluation_memo {
public:
    evaluation_memo() { keys_.fill(empty); }
    // The value stored for (x, y), if any.
    bool find(float x, float y, float& value) const {
        const uint64_t k = key(x, y);
        for (std::size_t slot = first_slot(k); keys_[slot] != empty; slot = (slot + 1) & (slots - 1)) {
            if (keys_[slot] == k) {
                value = values_[slot];
                return true;
            }
        }
        return false;
    }
    void put(float x, float y, float value) {
        const uint64_t k = key(x, y);
        std::size_t slot = first_slot(k);
        while (keys_[slot] != empty && keys_[slot] != k) slot = (slot + 1) & (slots - 1);
        keys_[slot] = k;
        values_[slot] = value;
    }

private:
    static uint64_t key(float x, float y) {
        uint32_t bx, by;
        std::memcpy(&bx, &x, sizeof bx);
        std::memcpy(&by, &y, sizeof by);
        return (static_cast<uint64_t>(bx) << 32) | by;
    }
    static std::size_t first_slot(uint64_t k) {
        return static_cast<std::size_t>((k * 0x9E3779B97F4A7C15ULL) >> (64 - bits));
    }
    static constexpr int bits = 9;
    static constexpr std::size_t slots = std::size_t{1} << bits;  // more than a search's points, at most 50 a level
    static constexpr uint64_t empty = ~uint64_t{0};               // two NaN coordinates: never a point
    std::array<uint64_t, slots> keys_;
    std::array<float, slots> values_;  // read only where a key is set
};

}  // namespace qel1
