// Speed of the smoothing program's two stages on 10,000 vectors (a jittered 100 x 100 lattice with a
// smooth vortex), grid 200 x 200, ro = 0.5: the spline fit of U and V over all patches, and the
// evaluation of both components and their derivatives on the grid.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

#include "calsp.hpp"
#include "console.hpp"
#include "cutvf.hpp"
#include "esgd.hpp"
#include "ospen.hpp"

namespace {

constexpr int32_t grid = 200;

// Points, partition and index as a pass leaves them before the fit.
std::unique_ptr<ospen::ospen_state> make_pass() {
    auto s = std::make_unique<ospen::ospen_state>();
    s->work = std::make_unique<ospen::work_tables>();
    ospen::work_tables& w = *s->work;
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> jitter(-0.3f, 0.3f);
    w.np = 0;
    for (int r = 0; r < 100; ++r)
        for (int c = 0; c < 100; ++c) {
            const float x = (static_cast<float>(c) + 0.5f + jitter(gen)) * 0.1f;
            const float y = (static_cast<float>(r) + 0.5f + jitter(gen)) * 0.1f;
            const float xc = x - 5.0f, yc = y - 5.0f, g = std::exp(-(xc * xc + yc * yc) / 8.0f);
            ++w.np;
            w.xp(w.np) = x;
            w.yp(w.np) = y;
            w.up(w.np) = -yc * g * 10.0f;
            w.vp(w.np) = xc * g * 10.0f;
        }
    ospen::minmax(w.xp, w.np, s->xmin, s->xmax);
    ospen::minmax(w.yp, w.np, s->ymin, s->ymax);
    s->dx = (static_cast<double>(s->xmax) - static_cast<double>(s->xmin)) / (grid - 1);
    s->dy = (static_cast<double>(s->ymax) - static_cast<double>(s->ymin)) / (grid - 1);
    cutvf(grid, grid, w.np, s->xmin, s->xmax, s->ymin, s->ymax, s->nx, s->ny, w.band_xmin, w.band_xmax, w.band_ymin,
          w.band_ymax, 300, ospen::overlap, ospen::nxmax, ospen::nymax, ospen::iflag);
    cpdr(w.np, w.xp, w.yp, w.band_xmin, w.band_xmax, s->nx, w.band_ymin, w.band_ymax, s->ny, w.patch_start);
    ipcr(w.np, w.xp, w.yp, w.band_xmin, w.band_xmax, s->nx, w.band_ymin, w.band_ymax, s->ny, w.patch_start, w.indx);
    return s;
}

void fit(ospen::ospen_state& s, const table1<float>& values, double ro) {
    ospen::work_tables& w = *s.work;
    calsp(w.np, w.xp, w.yp, values, w.patch_weights, w.patch_linear, w.patch_start, w.indx, s.nx, s.ny, ro, w.spline,
          ospen::maxp);
}

void evaluate(ospen::ospen_state& s) {
    ospen::work_tables& w = *s.work;
    esgd_all(w.xp, w.yp, w.np, w.patch_weights, w.patch_linear, w.patch_start, w.indx, w.band_xmin, w.band_xmax, s.nx,
             w.band_ymin, w.band_ymax, s.ny, w.grid_values, w.grid_ddx, w.grid_ddy, ospen::max_points, s.dx, s.dy,
             grid, grid);
}

// One pass's fit: U and V over all patches.
void ospen_fit(benchmark::State& state) {
    auto s = make_pass();
    console::capture quiet;
    for (auto _ : state) {
        fit(*s, s->work->up, 0.5);
        fit(*s, s->work->vp, 0.5);
        benchmark::DoNotOptimize(s->work->patch_weights.data());
    }
}

// One pass's grid evaluation: value and both derivatives of U and of V at every grid point.
void ospen_grid(benchmark::State& state) {
    auto s = make_pass();
    console::capture quiet;
    fit(*s, s->work->up, 0.5);
    for (auto _ : state) {
        evaluate(*s);
        evaluate(*s);
        benchmark::DoNotOptimize(s->work->grid_values.data());
    }
}

}  // namespace

BENCHMARK(ospen_fit)->Unit(benchmark::kMillisecond);
BENCHMARK(ospen_grid)->Unit(benchmark::kMillisecond);
