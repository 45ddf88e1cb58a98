// Cost of the neighbour-product correction per node: the product planes (subhart) and the
// two-stage peak search on them (find_peak_hart), boxes 31 / 63, on the whole regular grid.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "console.hpp"
#include "find_peak_hart.hpp"
#include "make_xcorrelation.hpp"
#include "subhart.hpp"
#include "synthpair.hpp"

using namespace qel1;

namespace {

// A 512 x 512 8-bit pair with a vortex at its centre; nodes every 16 pixels (29 x 29).
std::unique_ptr<qel1_state> make_grid_run(grid_shape& shape) {
    synth::pair_options o;
    o.nx = 512;
    o.ny = 512;
    o.noise = 4;
    const synth::image_pair pair = synth::make_pair(o, [](double x, double y, double& u, double& v) {
        // The 1e-9 keeps the division by r2 finite at the centre, where f tends to 300 / 3600,
        // about 0.083. The displacement grows from zero there to about 3.2 pixels near radius 67,
        // then falls off as 300 / r.
        const double rx = x - 256.5, ry = y - 256.5, r2 = rx * rx + ry * ry + 1e-9;
        const double f = 300.0 * (1.0 - std::exp(-r2 / 3600.0)) / r2;
        u = -ry * f;
        v = rx * f;
    });
    auto s = std::make_unique<qel1_state>();
    synth::fill_table(s->img.imagea, pair.a);
    synth::fill_table(s->img.imageb, pair.b);
    s->mek.nx = o.nx;
    s->mek.ny = o.ny;
    s->mek.roi = 1.0f;
    s->mek.isrx = s->mek.isry = 63;
    s->mek.dxshift = s->mek.dyshift = 16;
    const int box = 31, search = 63, spacing = 16;
    int columns = 0, rows = 0;
    // Positions run from 32 up to at most 512 - 31 = 481, so the last one is 480 and each
    // direction gets 29 nodes, 841 in all.
    for (int x = (search + 1) / 2; x <= o.nx - (search - 1) / 2; x += spacing) ++columns;
    for (int y = (search + 1) / 2; y <= o.ny - (search - 1) / 2; y += spacing) ++rows;
    const int count = columns * rows;
    s->grid.grille.resize(1, count, 1, 7, 0.0f);
    s->grid.ib.resize(1, count, 1, 2, box);
    s->grid.is.resize(1, count, 1, 2, search);
    for (int n = 1; n <= count; ++n) {
        // Nodes are numbered row by row with x fastest: n = 29 lies at (480, 32) and n = 30 starts
        // the next row at (32, 48).
        s->grid.grille(n, 1) = static_cast<float>((search + 1) / 2 + ((n - 1) % columns) * spacing);
        s->grid.grille(n, 2) = static_cast<float>((search + 1) / 2 + ((n - 1) / columns) * spacing);
        s->grid.grille(n, 3) = -1.0f;
    }
    s->grid.mg = count;
    s->grid.ng = 1;
    s->grid.new_default = 1;
    console::capture quiet;
    make_xcorrelation(*s);
    shape = hart_grid_shape(*s);
    return s;
}

void hart_products(benchmark::State& state) {
    grid_shape shape;
    auto s = make_grid_run(shape);
    // SkipWithError only marks the run as failed, so the return is needed to keep the loop from
    // starting.
    if (shape.ng <= 1) {
        state.SkipWithError("the node list is not the whole grid");
        return;
    }
    console::capture quiet;
    for (auto _ : state) {
        subhart(*s, shape);
        benchmark::DoNotOptimize(s->hart.corr_tab_hart.plane(1));
    }
    state.counters["nodes/s"] = benchmark::Counter(s->grid.mg, benchmark::Counter::kIsIterationInvariantRate);
}

void hart_peak_search(benchmark::State& state) {
    grid_shape shape;
    auto s = make_grid_run(shape);
    console::capture quiet;
    // The products are formed once, outside the timing, because the search reads the planes they
    // leave.
    subhart(*s, shape);
    const table2<float> entry = s->grid.grille;
    for (auto _ : state) {
        // Every iteration starts from the same node table, whatever the previous search wrote into
        // it. This copy of 841 x 7 floats is part of the measured time.
        s->grid.grille = entry;
        find_peak_hart(*s);
        benchmark::DoNotOptimize(s->grid.grille.data());
    }
    state.counters["nodes/s"] = benchmark::Counter(s->grid.mg, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(hart_products)->Unit(benchmark::kMillisecond);
BENCHMARK(hart_peak_search)->Unit(benchmark::kMillisecond);
