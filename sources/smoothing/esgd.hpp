// Evaluation of the patch splines on the output grid, blended across the band overlaps.
#pragma once

#include <cstdint>

#include "table.hpp"

// Fills grid_values(i + m*(j-1)) for the m grid columns and the grid rows from band_xmin(1) by dx and
// band_ymin(1) by dy: kind 1 the value, 2 the x derivative, 3 the y derivative. In an overlap the two
// (four) patch results are blended with alfa of t clamped to [0, 1]. Never walks past m columns or
// n rows. np and capacity are not used.
void esgd(const table1<float>& xp, const table1<float>& yp, int32_t np, const table1<double>& patch_weights,
          const table1<double>& patch_linear, const table1<int32_t>& patch_start, const table1<int32_t>& indx,
          const table1<double>& band_xmin, const table1<double>& band_xmax, int32_t nx,
          const table1<double>& band_ymin, const table1<double>& band_ymax, int32_t ny, table1<float>& grid_values,
          int32_t capacity, double dx, double dy, int32_t kind, int32_t m, int32_t n);

// The three kinds in one walk into three tables: the same values as esgd with kinds 1, 2 and 3,
// each logarithm computed once for the three (a third of the work of three calls).
void esgd_all(const table1<float>& xp, const table1<float>& yp, int32_t np, const table1<double>& patch_weights,
              const table1<double>& patch_linear, const table1<int32_t>& patch_start, const table1<int32_t>& indx,
              const table1<double>& band_xmin, const table1<double>& band_xmax, int32_t nx,
              const table1<double>& band_ymin, const table1<double>& band_ymax, int32_t ny, table1<float>& values,
              table1<float>& ddx, table1<float>& ddy, int32_t capacity, double dx, double dy, int32_t m, int32_t n);

// Spline of patch k = i + nx*(j-1) at (x, y): value, d/dx, d/dy. Points with m <= 1e-40 add nothing.
// count receives the number of points of the patch.
double evsuv(int32_t i, int32_t j, double x, double y, int32_t& count, const table1<float>& xp,
             const table1<float>& yp, const table1<double>& patch_weights, const table1<double>& patch_linear,
             const table1<int32_t>& patch_start, const table1<int32_t>& indx, int32_t nx, int32_t ny);
double evsdx(int32_t i, int32_t j, double x, double y, int32_t& count, const table1<float>& xp,
             const table1<float>& yp, const table1<double>& patch_weights, const table1<double>& patch_linear,
             const table1<int32_t>& patch_start, const table1<int32_t>& indx, int32_t nx, int32_t ny);
double evsdy(int32_t i, int32_t j, double x, double y, int32_t& count, const table1<float>& xp,
             const table1<float>& yp, const table1<double>& patch_weights, const table1<double>& patch_linear,
             const table1<int32_t>& patch_start, const table1<int32_t>& indx, int32_t nx, int32_t ny);

// Blend weight (t-1)^2 (2t+1): 1 at 0, 0 at 1, flat at both ends.
double alfa(double t);

// a > b + c.
bool idtest(double a, double b, double c);
