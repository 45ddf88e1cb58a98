// Partition of the point box into nx by ny overlapping patches, and the index of every patch's points.
#pragma once

#include <cstdint>

#include "table.hpp"

// Patch (i, j) is x band i and y band j; patches are numbered k = i + nx*(j-1). Band tables are
// 1-based with room for nxmax+1 (nymax+1) entries; band_xmin(nx+1) = band_xmax(nx), likewise in y.

// Chooses nx, ny by iflag and computes the band limits:
//   0: ratio P = n/m; 1: P = (ymax-ymin)/(xmax-xmin); 2: ny = nx = nint(sqrt(np/nopt));
//   3: nx, ny as passed; 4: as passed, then the limits are offered for editing on the console
//      (answers and new limits read through console_input, see iver.hpp).
// A count of 0 or 1 becomes 1. Band width w = (xmax-xmin)/nx in float, w + w*overlap in float; the
// lower limits accumulate in double. Stops " --- nx,ny too high ---" when nx > nxmax or ny > nymax,
// "IFLAG not set correctly in CUTVF" for another iflag.
void cutvf(int32_t m, int32_t n, int32_t np, float xmin, float xmax, float ymin, float ymax, int32_t& nx,
           int32_t& ny, table1<double>& band_xmin, table1<double>& band_xmax, table1<double>& band_ymin,
           table1<double>& band_ymax, int32_t nopt, float overlap, int32_t nxmax, int32_t nymax, int32_t iflag);

// Counts the points of every patch (a point lies in 1, 2 or 4 patches) and turns the counts into starts:
// patch_start(1) = 0, patch_start(k+1) = points of patches 1..k (nx*ny+1 entries written).
// xp, yp: the np points (1-based).
void cpdr(int32_t np, const table1<float>& xp, const table1<float>& yp, const table1<double>& band_xmin,
          const table1<double>& band_xmax, int32_t nx, const table1<double>& band_ymin,
          const table1<double>& band_ymax, int32_t ny, table1<int32_t>& patch_start);

// Fills indx(patch_start(k)+1 .. patch_start(k+1)) with the point numbers of patch k in increasing
// order. Needs the patch_start of cpdr on the same points and limits; patch_start is the same on return.
// indx must hold patch_start(nx*ny+1) entries (the caller checks the capacity).
void ipcr(int32_t np, const table1<float>& xp, const table1<float>& yp, const table1<double>& band_xmin,
          const table1<double>& band_xmax, int32_t nx, const table1<double>& band_ymin,
          const table1<double>& band_ymax, int32_t ny, table1<int32_t>& patch_start, table1<int32_t>& indx);
