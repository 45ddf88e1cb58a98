// Speed of the two hot stages of qel1, in nodes per second: the correlation of every node
// (boxes 31 / 63) by the direct method, the FFT path and the direct method with the intensity
// band, and the sub-pixel peak search on the planes it leaves.
#include <benchmark/benchmark.h>

#include <memory>

#include "console.hpp"
#include "find_peak.hpp"
#include "make_xcorrelation.hpp"
#include "synthpair.hpp"

namespace {

// A 512 x 512 8-bit pair moved by (2.3, -1.6), nodes every 16 pixels as the regular grid places them.
std::unique_ptr<qel1_state> make_run(int bits) {
    synth::pair_options o;
    o.nx = 512;
    o.ny = 512;
    o.bits = bits;
    o.noise = 4;
    const synth::image_pair pair = synth::make_pair(o, 2.3, -1.6);
    auto s = std::make_unique<qel1_state>();
    synth::fill_table(s->img.imagea, pair.a);
    synth::fill_table(s->img.imageb, pair.b);
    s->mek.nx = o.nx;
    s->mek.ny = o.ny;
    s->mek.roi = 1.0f;
    const int box = 31, search = 63, spacing = 16;
    int count = 0;
    for (int y = (search + 1) / 2; y <= o.ny - (search - 1) / 2; y += spacing)
        for (int x = (search + 1) / 2; x <= o.nx - (search - 1) / 2; x += spacing) ++count;
    s->grid.grille.resize(1, count, 1, 7, 0.0f);
    s->grid.ib.resize(1, count, 1, 2, box);
    s->grid.is.resize(1, count, 1, 2, search);
    int n = 0;
    for (int y = (search + 1) / 2; y <= o.ny - (search - 1) / 2; y += spacing)
        for (int x = (search + 1) / 2; x <= o.nx - (search - 1) / 2; x += spacing) {
            ++n;
            s->grid.grille(n, 1) = static_cast<float>(x);
            s->grid.grille(n, 2) = static_cast<float>(y);
            s->grid.grille(n, 3) = -1.0f;
        }
    s->grid.mg = count;
    s->grid.ng = 1;
    return s;
}

void correlation(benchmark::State& state, int bits, xcorr_kernel kernel) {
    if (!xcorr_kernel_available(kernel)) {
        state.SkipWithError("kernel not available on this processor");
        return;
    }
    auto s = make_run(bits);
    console::capture quiet;
    for (auto _ : state) {
        make_xcorrelation(*s, kernel);
        benchmark::DoNotOptimize(s->corr.corr_tab.plane(1));
    }
    state.counters["nodes/s"] = benchmark::Counter(s->grid.mg, benchmark::Counter::kIsIterationInvariantRate);
}

// The whole stage with corrmod 1 (FFT path; the plans are made again at each run, from FFTW's
// wisdom after the first) or with the intensity band [20, 255] on top of the direct method.
void correlation_method(benchmark::State& state, int corrmod, bool band) {
    auto s = make_run(8);
    s->corr.corrmod = corrmod;
    if (band) {
        s->mek.test_seuil = 1;
        s->mek.level1 = 0;
        s->mek.level2 = 255;
        table2<float> wide(1, s->grid.mg, 1, 10, 0.0f);
        for (int n = 1; n <= s->grid.mg; ++n)
            for (int k = 1; k <= 7; ++k) wide(n, k) = s->grid.grille(n, k);
        s->grid.grille = wide;
    }
    console::capture quiet;
    make_xcorrelation(*s);  // plans and wisdom outside the timing
    for (auto _ : state) {
        make_xcorrelation(*s);
        benchmark::DoNotOptimize(s->corr.corr_tab.plane(1));
    }
    state.counters["nodes/s"] = benchmark::Counter(s->grid.mg, benchmark::Counter::kIsIterationInvariantRate);
}

void peak_search(benchmark::State& state) {
    auto s = make_run(8);
    console::capture quiet;
    make_xcorrelation(*s);
    table2<float> entry = s->grid.grille;
    for (auto _ : state) {
        s->grid.grille = entry;
        find_peak(*s);
        benchmark::DoNotOptimize(s->grid.grille.data());
    }
    state.counters["nodes/s"] = benchmark::Counter(s->grid.mg, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK_CAPTURE(correlation, 8bit, 8, xcorr_kernel::fastest)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(correlation, 8bit_avx2, 8, xcorr_kernel::avx2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(correlation, 8bit_sse2, 8, xcorr_kernel::sse2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(correlation, 16bit, 16, xcorr_kernel::fastest)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(correlation_method, fft, 1, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(correlation_method, band, 0, true)->Unit(benchmark::kMillisecond);
BENCHMARK(peak_search)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
