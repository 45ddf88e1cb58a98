// Low-pass filter of a real two-dimensional field through its half-complex spectrum.
#pragma once

#include <cstdint>

#include "table.hpp"

namespace ospen {

constexpr int32_t ffilt_ndim = 2;  // the filter works on two dimensions
constexpr int32_t ffilt_ip = 4;    // order of the gain

// Filters the mx by my real field in data in place. Element (j, i) of the field is data(j + nh2 * (i - 1)),
// nh2 = 2 * (mx/2 + 1): each row is padded to hold its half-complex spectrum. work and nwork go to fourt.
// When a transform refuses (odd mx, too little work space) the field is left as it was, fourt's lines printed.
void ffilt(table1<float>& data, int32_t mx, int32_t my, float kc, float r, table1<float>& work, int32_t nwork);

// Multiplies the half-complex spectrum (nh columns j = 0 .. nh - 1, my rows) by blpf(hypot(j, ky), kc, ip),
// ky = (y wavenumber of the row) * r / kc; complex value (j, i) is data(2 * (j + nh * (i - 1)) + 1 .. + 2).
// kc <= 0 leaves the spectrum unfiltered.
void hc_filt(table1<float>& data, int32_t nh, int32_t my, float kc, float r);

// 1 / (1 + 0.414 * (k / kc)^(2 * order)), the power taken as an integer power; 1 when kc <= 0.
float blpf(float k, float kc, int32_t order);

// sqrt(a^2 + b^2) in single precision.
float hypot(float a, float b);

}  // namespace ospen
