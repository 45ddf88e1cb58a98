// Speed of the two hot stages of qel1, in nodes per second: the correlation of every node
// (boxes 31 / 63) by the direct method, the FFT path and the direct method with the intensity
// band, and the sub-pixel peak search on the planes it leaves; then the integer kernel of the
// correlation alone, in useful multiply-adds per second (box area x placements, padding not
// counted), beside the bounds it is measured against: the rate of the multiply-add step of each
// instruction set (vpmaddwd and vpaddd, or vpdpwssd), with every operand in registers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "console.hpp"
#include "find_peak.hpp"
#include "make_xcorrelation.hpp"
#include "simd.hpp"
#include "synthpair.hpp"

using namespace qel1;

namespace {

// A 512 x 512 8-bit pair moved by (2.3, -1.6), nodes every 16 pixels as the regular grid places them.
std::unique_ptr<qel1_state> make_run(int bits) {
    // The sizes set here feed both the image pair and mek.nx and mek.ny, so images and node limits
    // stay in step.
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
    // The first pass only counts nodes, because the tables below need their size before they are
    // filled. Its bounds must match the second pass exactly. With a search box of 63, each axis
    // runs from 32 to 481 in steps of 16, which gives 29 positions and 29 * 29 = 841 nodes.
    int count = 0;
    for (int y = (search + 1) / 2; y <= o.ny - (search - 1) / 2; y += spacing)
        for (int x = (search + 1) / 2; x <= o.nx - (search - 1) / 2; x += spacing) ++count;
    s->grid.grille.resize(1, count, 1, 7, 0.0f);
    s->grid.ib.resize(1, count, 1, 2, box);
    s->grid.is.resize(1, count, 1, 2, search);
    int n = 0;
    for (int y = (search + 1) / 2; y <= o.ny - (search - 1) / 2; y += spacing)
        for (int x = (search + 1) / 2; x <= o.nx - (search - 1) / 2; x += spacing) {
            // Raised before the first store because the table rows start at 1; it ends equal to
            // count.
            ++n;
            s->grid.grille(n, 1) = static_cast<float>(x);
            s->grid.grille(n, 2) = static_cast<float>(y);
            s->grid.grille(n, 3) = -1.0f;
        }
    s->grid.mg = count;
    // With ng at 1 the grid is one column of mg nodes, so the rates below can use mg alone as the
    // node count.
    s->grid.ng = 1;
    return s;
}

void correlation(benchmark::State& state, int bits, xcorr_kernel kernel) {
    // Tested before the pair is built, so an unavailable kernel costs no setup and is never
    // called.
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
    // The library multiplies mg by the iterations and divides by the time: 841 nodes over 10
    // iterations in 2 seconds give 4205 nodes per second.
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
    // Run once outside the timed loop, since find_peak needs the planes it leaves.
    make_xcorrelation(*s);
    table2<float> entry = s->grid.grille;
    for (auto _ : state) {
        // Puts the table back so that each pass starts from the same node values. The copy lies
        // inside the timed loop, so its cost is part of the figure.
        s->grid.grille = entry;
        find_peak(*s);
        benchmark::DoNotOptimize(s->grid.grille.data());
    }
    state.counters["nodes/s"] = benchmark::Counter(s->grid.mg, benchmark::Counter::kIsIterationInvariantRate);
}

// The kernel on one node's boxes, laid out as the correlation lays them out: rows of A padded to
// a multiple of 32, rows of B to round_up(nk, 4) + that.
void kernel_only(benchmark::State& state, int box, int search, int bits, xcorr_kernel kernel) {
    if (!xcorr_kernel_available(kernel)) {
        state.SkipWithError("kernel not available on this processor");
        return;
    }
    const int nk = search - box + 1, wa = (box + 31) / 32 * 32, wb = (nk + 3) / 4 * 4 + wa;
    const int top = (1 << bits) - 1;
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> grey(0, top);
    std::vector<int16_t> a(static_cast<std::size_t>(wa) * box, 0), b(static_cast<std::size_t>(wb) * search, 0);
    for (int q = 0; q < box; ++q)
        for (int i = 0; i < box; ++i) a[static_cast<std::size_t>(q) * wa + i] = static_cast<int16_t>(grey(gen));
    for (int q = 0; q < search; ++q)
        for (int i = 0; i < search; ++i) b[static_cast<std::size_t>(q) * wb + i] = static_cast<int16_t>(grey(gen));
    std::vector<int64_t> out(static_cast<std::size_t>(nk) * nk);
    const int64_t per_row = static_cast<int64_t>(wa) * top * top;
    const int block = static_cast<int>(std::min<int64_t>(2147483647 / per_row, 2147483647));
    const cross_kernel cross = choose_kernels(kernel).cross;
    for (auto _ : state) {
        cross(a.data(), wa, box, b.data(), wb, nk, nk, block, 1, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    const double useful = static_cast<double>(box) * box * nk * nk;
    state.counters["nodes/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["madd/s"] = benchmark::Counter(useful, benchmark::Counter::kIsIterationInvariantRate);
}

#ifdef PIV_SIMD_X86
// Twelve independent chains of multiply-add (16 products per 256 bits) and add, or of the fused
// VNNI form, all in registers: the rate each kernel's inner step can reach on one core.
#define PIV_MADD_CHAINS(NAME, TARGET, VEC, SET1, MADD)                                                     \
    __attribute__((target(TARGET), noinline)) void NAME(int64_t n, VEC* sink) {                          \
        VEC x = SET1(3), y = SET1(5), z = SET1(7), w = SET1(9);                                          \
        VEC s0 = x, s1 = y, s2 = z, s3 = w, s4 = x, s5 = y, s6 = z, s7 = w, s8 = x, s9 = y, s10 = z,     \
            s11 = w;                                                                                     \
        for (int64_t i = 0; i < n; ++i) {                                                                \
            asm volatile("" : "+v"(x), "+v"(y), "+v"(z), "+v"(w));                                       \
            s0 = MADD(s0, x, y);                                                                         \
            s1 = MADD(s1, x, z);                                                                         \
            s2 = MADD(s2, y, z);                                                                         \
            s3 = MADD(s3, x, w);                                                                         \
            s4 = MADD(s4, y, w);                                                                         \
            s5 = MADD(s5, z, w);                                                                         \
            s6 = MADD(s6, x, x);                                                                         \
            s7 = MADD(s7, w, w);                                                                         \
            s8 = MADD(s8, y, y);                                                                         \
            s9 = MADD(s9, z, z);                                                                         \
            s10 = MADD(s10, w, x);                                                                       \
            s11 = MADD(s11, z, y);                                                                       \
        }                                                                                                \
        asm volatile("" : : "v"(s0), "v"(s1), "v"(s2), "v"(s3), "v"(s4), "v"(s5), "v"(s6), "v"(s7),      \
                     "v"(s8), "v"(s9), "v"(s10), "v"(s11));                                              \
        sink[0] = s0;                                                                                    \
    }

#define PIV_MADD_AVX2(s, a, b) _mm256_add_epi32(s, _mm256_madd_epi16(a, b))
#define PIV_MADD_AVX512(s, a, b) _mm512_add_epi32(s, _mm512_madd_epi16(a, b))
PIV_MADD_CHAINS(madd_chains_avx2, "avx2", __m256i, _mm256_set1_epi16, PIV_MADD_AVX2)
PIV_MADD_CHAINS(madd_chains_avx512, "avx512f,avx512bw", __m512i, _mm512_set1_epi16, PIV_MADD_AVX512)
PIV_MADD_CHAINS(madd_chains_vnni, "avx512f,avx512bw,avx512vnni", __m512i, _mm512_set1_epi16, _mm512_dpwssd_epi32)

template <typename V>
void madd_bound(benchmark::State& state, xcorr_kernel kernel, void (*chains)(int64_t, V*)) {
    if (!xcorr_kernel_available(kernel)) {
        state.SkipWithError("not available on this processor");
        return;
    }
    const int64_t n = 1 << 20;
    V sink[1];
    for (auto _ : state) {
        chains(n, sink);
        benchmark::DoNotOptimize(sink);
    }
    const double products = static_cast<double>(sizeof(V)) / 2 * 12;
    state.counters["madd/s"] =
        benchmark::Counter(static_cast<double>(n) * products, benchmark::Counter::kIsIterationInvariantRate);
}
#endif

}  // namespace

BENCHMARK_CAPTURE(kernel_only, vnni_8bit_31_63, 31, 63, 8, xcorr_kernel::avx512_vnni);
BENCHMARK_CAPTURE(kernel_only, vnni_8bit_63_127, 63, 127, 8, xcorr_kernel::avx512_vnni);
BENCHMARK_CAPTURE(kernel_only, vnni_12bit_31_63, 31, 63, 12, xcorr_kernel::avx512_vnni);
BENCHMARK_CAPTURE(kernel_only, avx512_8bit_31_63, 31, 63, 8, xcorr_kernel::avx512);
BENCHMARK_CAPTURE(kernel_only, avx2_8bit_31_63, 31, 63, 8, xcorr_kernel::avx2);
BENCHMARK_CAPTURE(kernel_only, avx2_8bit_63_127, 63, 127, 8, xcorr_kernel::avx2);
BENCHMARK_CAPTURE(kernel_only, avx2_12bit_31_63, 31, 63, 12, xcorr_kernel::avx2);
BENCHMARK_CAPTURE(kernel_only, sse2_8bit_31_63, 31, 63, 8, xcorr_kernel::sse2);
#ifdef PIV_SIMD_X86
BENCHMARK_CAPTURE(madd_bound, vnni, xcorr_kernel::avx512_vnni, madd_chains_vnni);
BENCHMARK_CAPTURE(madd_bound, avx512, xcorr_kernel::avx512, madd_chains_avx512);
BENCHMARK_CAPTURE(madd_bound, avx2, xcorr_kernel::avx2, madd_chains_avx2);
#endif
BENCHMARK_CAPTURE(correlation, 8bit, 8, xcorr_kernel::fastest)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(correlation, 8bit_avx512, 8, xcorr_kernel::avx512)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(correlation, 8bit_avx2, 8, xcorr_kernel::avx2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(correlation, 8bit_sse2, 8, xcorr_kernel::sse2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(correlation, 16bit, 16, xcorr_kernel::fastest)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(correlation_method, fft, 1, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(correlation_method, band, 0, true)->Unit(benchmark::kMillisecond);
BENCHMARK(peak_search)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
