// Speed of ospen's numerical core on 10,000 scattered vectors, 200 x 200 grid, nopt 300 (36 patches):
// the spline fits of one component, its grid evaluation (three walks, or the one-walk variant), and
// both passes of a run (U and V, smoothed then interpolating).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

#include "calsp.hpp"
#include "console.hpp"
#include "cutvf.hpp"
#include "esgd.hpp"

namespace {

constexpr int32_t np = 10000, m = 200, n = 200, nopt = 300, maxp = 4000;

// Data shared by all the benchmarks below. The constructor makes the points and their partition
// once; fit then leaves its result in weights and linear, where eval and eval_all read it, so an
// evaluation always concerns the last component fitted.
struct core {
    table1<float> xp{1, np}, yp{1, np}, up{1, np}, vp{1, np};
    // The bounds start inverted so that the first point replaces all four.
    float xmin = 1e30f, xmax = -1e30f, ymin = 1e30f, ymax = -1e30f;
    int32_t nx = 0, ny = 0;
    // Sizes follow the 24 x 24 patch limit given to cutvf: 576 patches, with one more entry in the
    // tables of 577, and 576 x maxp = 2304000 for indx and weights.
    table1<double> bxmin{1, 577}, bxmax{1, 577}, bymin{1, 577}, bymax{1, 577};
    table1<int32_t> patch_start{1, 577}, indx{1, 2304000};
    table1<double> weights{1, 2304000}, linear{1, 3 * 576};
    table1<float> grid{1, 40000}, gx{1, 40000}, gy{1, 40000};
    spline_work work{maxp};
    double dx = 0, dy = 0;

    core() {
        std::mt19937 gen(1);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        for (int32_t p = 1; p <= np; ++p) {
            xp(p) = 100.0f * u(gen);
            yp(p) = 100.0f * u(gen);
            // The added noise stays within 0.005 of the smooth field. With the fixed seed, the
            // order of the draws decides the data, so moving one changes every later point.
            up(p) = std::sin(0.05f * xp(p)) * std::cos(0.04f * yp(p)) + 0.01f * (u(gen) - 0.5f);
            vp(p) = -std::cos(0.05f * xp(p)) * std::sin(0.04f * yp(p)) + 0.01f * (u(gen) - 0.5f);
            xmin = std::min(xmin, xp(p));
            xmax = std::max(xmax, xp(p));
            ymin = std::min(ymin, yp(p));
            ymax = std::max(ymax, yp(p));
        }
        // 200 grid points span 199 intervals, which puts the last one on xmax.
        dx = (static_cast<double>(xmax) - static_cast<double>(xmin)) / (m - 1);
        dy = (static_cast<double>(ymax) - static_cast<double>(ymin)) / (n - 1);
        // The order matters: cutvf sets nx, ny and the bands that cpdr and ipcr take, and cpdr
        // comes before ipcr, which is handed patch_start.
        cutvf(m, n, np, xmin, xmax, ymin, ymax, nx, ny, bxmin, bxmax, bymin, bymax, nopt, 0.2f, 24, 24, 2);
        cpdr(np, xp, yp, bxmin, bxmax, nx, bymin, bymax, ny, patch_start);
        ipcr(np, xp, yp, bxmin, bxmax, nx, bymin, bymax, ny, patch_start, indx);
    }
    void fit(const table1<float>& f, double ro) {
        calsp(np, xp, yp, f, weights, linear, patch_start, indx, nx, ny, ro, work, maxp);
    }
    void eval(int32_t kind) {
        // Each kind writes to the same grid table, so a later kind replaces the one before;
        // eval_all keeps three separate tables.
        esgd(xp, yp, np, weights, linear, patch_start, indx, bxmin, bxmax, nx, bymin, bymax, ny, grid, 40000, dx, dy,
             kind, m, n);
    }
    void eval_all() {
        esgd_all(xp, yp, np, weights, linear, patch_start, indx, bxmin, bxmax, nx, bymin, bymax, ny, grid, gx, gy,
                 40000, dx, dy, m, n);
    }
};

core& the_core() {
    // Built on the first call, which each benchmark makes before its timed loop.
    static const auto c = std::make_unique<core>();
    return *c;
}

void BM_SplineFitOneComponent(benchmark::State& state) {
    core& c = the_core();
    // Benchmark arguments are integers, so 1 stands for ro = 0.5 and 0 for ro = 0.
    const double ro = state.range(0) == 0 ? 0.0 : 0.5;
    for (auto _ : state) c.fit(c.up, ro);
    state.counters["patches"] = c.nx * c.ny;
}
BENCHMARK(BM_SplineFitOneComponent)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_GridThreeWalks(benchmark::State& state) {
    core& c = the_core();
    c.fit(c.up, 0.5);
    for (auto _ : state)
        for (int32_t kind = 1; kind <= 3; ++kind) c.eval(kind);
}
BENCHMARK(BM_GridThreeWalks)->Unit(benchmark::kMillisecond);

void BM_GridOneWalk(benchmark::State& state) {
    core& c = the_core();
    c.fit(c.up, 0.5);
    for (auto _ : state) c.eval_all();
}
BENCHMARK(BM_GridOneWalk)->Unit(benchmark::kMillisecond);

// Both passes of a run: partition, then for U and V a fit and the three kinds, with ro 0.5 and 0.
void BM_BothPasses(benchmark::State& state) {
    core& c = the_core();
    const bool one_walk = state.range(0) != 0;
    for (auto _ : state) {
        for (double ro : {0.5, 0.0}) {
            // The bands from the constructor are reused; only cpdr and ipcr are timed again, once
            // per ro.
            cpdr(np, c.xp, c.yp, c.bxmin, c.bxmax, c.nx, c.bymin, c.bymax, c.ny, c.patch_start);
            ipcr(np, c.xp, c.yp, c.bxmin, c.bxmax, c.nx, c.bymin, c.bymax, c.ny, c.patch_start, c.indx);
            // One iteration makes four fits, followed by twelve single-kind walks or four combined
            // ones.
            for (const table1<float>* f : {&c.up, &c.vp}) {
                c.fit(*f, ro);
                if (one_walk)
                    c.eval_all();
                else
                    for (int32_t kind = 1; kind <= 3; ++kind) c.eval(kind);
            }
        }
    }
}
BENCHMARK(BM_BothPasses)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
