/*
 * Computes correlation planes in two stages: integer kernels add scaled sums of products of a
 * patch of A with nk x nj placements in B to 64-bit totals, and row functions turn totals into
 * float coefficients. The kernels that take several rows sum a block of them in 32 bits and widen
 * after each block, so block must be small enough for such a sum to fit. prepare_row or cross_row
 * makes the doubles that finish_row or spread_row takes, and spread_row also needs the output of
 * window_row. choose_kernels returns one set of functions for an instruction set.
 */
#include "xcorr_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "simd.hpp"

namespace qel1 {

namespace {

// Takes cols columns of an A whose rows lie wa apart, so a strip of a wider box can be summed by
// itself. Results are added to out, not stored, which lets several parts build up one plane.
void part_scalar(const int16_t* a, int wa, int cols, int rows, const int16_t* b, int wb, int nk, int nj, int block,
                 int64_t scale, int64_t* out) {
    for (int j = 0; j < nj; ++j) {
        for (int k = 0; k < nk; ++k) {
            int64_t total = 0;
            for (int q0 = 0; q0 < rows; q0 += block) {
                const int q1 = std::min(rows, q0 + block);
                // A block's sum must fit in int32. With values up to 4095 in magnitude a product
                // is at most 16769025, so 128 products reach 2146435200 and still fit; for 32
                // columns that is a block of 4 rows. block must be at least 1, or q0 would not
                // advance.
                int32_t part = 0;
                for (int q = q0; q < q1; ++q) {
                    const int16_t* ar = a + static_cast<std::ptrdiff_t>(q) * wa;
                    const int16_t* br = b + static_cast<std::ptrdiff_t>(j + q) * wb + k;
                    for (int i = 0; i < cols; ++i) part += static_cast<int32_t>(ar[i]) * static_cast<int32_t>(br[i]);
                }
                total += part;
            }
            out[k + static_cast<std::ptrdiff_t>(nk) * j] += scale * total;
        }
    }
}

// A whole box is the part that is as wide as its row spacing.
void cross_scalar(const int16_t* a, int wa, int rows, const int16_t* b, int wb, int nk, int nj, int block,
                  int64_t scale, int64_t* out) {
    part_scalar(a, wa, wa, rows, b, wb, nk, nj, block, scale, out);
}

// Sums of products of one column of A with every placement: lanes are placements of a row.
inline __attribute__((always_inline)) void column_sums(const int16_t* a, int wa, int rows, const int16_t* b, int wb,
                                                       int nk, int nj, int block, int64_t scale, int64_t* out) {
    // Placements are cut into runs of 64 so that both arrays of sums stay small and on the stack;
    // nk = 70 gives runs of 64 and 6.
    constexpr int chunk = 64;
    int32_t part[chunk];
    int64_t total[chunk];
    for (int j = 0; j < nj; ++j) {
        for (int k0 = 0; k0 < nk; k0 += chunk) {
            const int n = std::min(chunk, nk - k0);
            for (int k = 0; k < n; ++k) total[k] = 0;
            for (int q0 = 0; q0 < rows; q0 += block) {
                const int q1 = std::min(rows, q0 + block);
                for (int k = 0; k < n; ++k) part[k] = 0;
                for (int q = q0; q < q1; ++q) {
                    // One value of A multiplies a whole run of B, so the inner loop goes over
                    // placements and needs no sum across lanes when it is vectorised.
                    const int32_t v = a[static_cast<std::ptrdiff_t>(q) * wa];
                    const int16_t* br = b + static_cast<std::ptrdiff_t>(j + q) * wb + k0;
                    for (int k = 0; k < n; ++k) part[k] += v * static_cast<int32_t>(br[k]);
                }
                for (int k = 0; k < n; ++k) total[k] += part[k];
            }
            int64_t* o = out + static_cast<std::ptrdiff_t>(nk) * j + k0;
            for (int k = 0; k < n; ++k) o[k] += scale * total[k];
        }
    }
}

void column_portable(const int16_t* a, int wa, int rows, const int16_t* b, int wb, int nk, int nj, int block,
                     int64_t scale, int64_t* out) {
    column_sums(a, wa, rows, b, wb, nk, nj, block, scale, out);
}

// There is no block here: all cols products of a placement are summed in int32 and must fit there
// together.
void row_portable(const int16_t* a, int cols, const int16_t* b, int wb, int nk, int nj, int64_t scale, int64_t* out) {
    for (int j = 0; j < nj; ++j) {
        const int16_t* br = b + static_cast<std::ptrdiff_t>(j) * wb;
        for (int k = 0; k < nk; ++k) {
            int32_t sum = 0;
            for (int i = 0; i < cols; ++i) sum += int32_t{a[i]} * int32_t{br[k + i]};
            out[k + static_cast<std::ptrdiff_t>(nk) * j] += scale * int64_t{sum};
        }
    }
}

#ifdef PIV_SIMD_X86

// Lane sums of four accumulators: (sum of s0, sum of s1, sum of s2, sum of s3).
inline __m128i sum4(__m128i s0, __m128i s1, __m128i s2, __m128i s3) {
    // SSE2 has no horizontal add, so the accumulators are transposed by unpacking. t0 holds lanes
    // 0 + 2 of s0 and s1, then lanes 1 + 3 of both; t1 does the same for s2 and s3, and the last
    // line adds the two halves.
    const __m128i t0 = _mm_add_epi32(_mm_unpacklo_epi32(s0, s1), _mm_unpackhi_epi32(s0, s1));
    const __m128i t1 = _mm_add_epi32(_mm_unpacklo_epi32(s2, s3), _mm_unpackhi_epi32(s2, s3));
    return _mm_add_epi32(_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1));
}

// The last group of four may run past nk; its extra lanes are dropped here and again when total is
// added to the plane.
void store4(__m128i sums, int k, int nk, int64_t* total) {
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums);
    for (int t = 0; t < 4 && k + t < nk; ++t) total[t] += lanes[t];
}

void part_sse2(const int16_t* a, int wa, int cols, int rows, const int16_t* b, int wb, int nk, int nj, int block,
               int64_t scale, int64_t* out) {
    for (int j = 0; j < nj; ++j) {
        // Placements go in fours even at the end: with nk = 5 the group at k = 4 also computes
        // placements 5..7. The rows of B must therefore be readable as far as nk rounded up to a
        // multiple of 4 would need.
        for (int k = 0; k < nk; k += 4) {
            int64_t total[4] = {0, 0, 0, 0};
            for (int q0 = 0; q0 < rows; q0 += block) {
                const int q1 = std::min(rows, q0 + block);
                __m128i s0 = _mm_setzero_si128(), s1 = s0, s2 = s0, s3 = s0;
                for (int q = q0; q < q1; ++q) {
                    const int16_t* ar = a + static_cast<std::ptrdiff_t>(q) * wa;
                    const int16_t* br = b + static_cast<std::ptrdiff_t>(j + q) * wb + k;
                    // Eight columns are loaded at a time with no loop for a remainder, so cols
                    // must be a multiple of 8. The multiply already adds neighbouring products,
                    // which leaves four 32-bit lanes per placement.
                    for (int i = 0; i < cols; i += 8) {
                        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ar + i));
                        s0 = _mm_add_epi32(
                            s0, _mm_madd_epi16(va, _mm_loadu_si128(reinterpret_cast<const __m128i*>(br + i))));
                        s1 = _mm_add_epi32(
                            s1, _mm_madd_epi16(va, _mm_loadu_si128(reinterpret_cast<const __m128i*>(br + i + 1))));
                        s2 = _mm_add_epi32(
                            s2, _mm_madd_epi16(va, _mm_loadu_si128(reinterpret_cast<const __m128i*>(br + i + 2))));
                        s3 = _mm_add_epi32(
                            s3, _mm_madd_epi16(va, _mm_loadu_si128(reinterpret_cast<const __m128i*>(br + i + 3))));
                    }
                }
                store4(sum4(s0, s1, s2, s3), k, nk, total);
            }
            for (int t = 0; t < 4 && k + t < nk; ++t)
                out[k + t + static_cast<std::ptrdiff_t>(nk) * j] += scale * total[t];
        }
    }
}

void cross_sse2(const int16_t* a, int wa, int rows, const int16_t* b, int wb, int nk, int nj, int block,
                int64_t scale, int64_t* out) {
    part_sse2(a, wa, wa, rows, b, wb, nk, nj, block, scale, out);
}

PIV_TARGET_BEGIN_AVX2
// o[k] += scale * lanes[k] for k < count; lanes 32-byte aligned.
inline void add_lanes(int64_t* o, const int32_t* lanes, int count, int64_t scale) {
    int k = 0;
    // AVX2 has no 64-bit multiply that keeps the low half, so the vector loop serves scale 1 only.
    // Other scales, and the last count % 4 lanes, go through the scalar loop.
    if (scale == 1) {
        for (; k + 4 <= count; k += 4) {
            __m256i* to = reinterpret_cast<__m256i*>(o + k);
            const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes + k));
            _mm256_storeu_si256(to, _mm256_add_epi64(_mm256_loadu_si256(to), _mm256_cvtepi32_epi64(v)));
        }
    }
    for (; k < count; ++k) o[k] += scale * int64_t{lanes[k]};
}

void column_avx2(const int16_t* a, int wa, int rows, const int16_t* b, int wb, int nk,
                                                 int nj, int block, int64_t scale, int64_t* out) {
    constexpr int most_chunks = 16;
    const int chunks = (nk + 15) / 16;
    // A product of two int16 values is at most 2^30 in magnitude, so the 32-bit multiply cannot
    // overflow and block plays no part. Eight values are loaded only while k + 8 <= nk, so nothing
    // past nk is read.
    if (rows == 1) {  // one product per placement
        const int32_t v = a[0];
        const __m256i vv = _mm256_set1_epi32(v);
        for (int j = 0; j < nj; ++j) {
            const int16_t* br = b + static_cast<std::ptrdiff_t>(j) * wb;
            int64_t* o = out + static_cast<std::ptrdiff_t>(nk) * j;
            int k = 0;
            if (scale == 1) {
                for (; k + 8 <= nk; k += 8) {
                    const __m256i p = _mm256_mullo_epi32(
                        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(br + k))), vv);
                    __m256i* o0 = reinterpret_cast<__m256i*>(o + k);
                    __m256i* o1 = reinterpret_cast<__m256i*>(o + k + 4);
                    _mm256_storeu_si256(
                        o0, _mm256_add_epi64(_mm256_loadu_si256(o0), _mm256_cvtepi32_epi64(_mm256_castsi256_si128(p))));
                    _mm256_storeu_si256(o1, _mm256_add_epi64(_mm256_loadu_si256(o1),
                                                             _mm256_cvtepi32_epi64(_mm256_extracti128_si256(p, 1))));
                }
            }
            for (; k < nk; ++k) o[k] += scale * (int64_t{v} * br[k]);
        }
        return;
    }
    // A block below 2 would make pairs_per_block 0, and the loop over p0 would not advance. More
    // than 16 chunks, that is nk > 256, would overrun lanes. These cases take the plain loops,
    // which give the same sums.
    if (block < 2 || chunks > most_chunks || rows < 2 || nj < 1)
        return column_sums(a, wa, rows, b, wb, nk, nj, block, scale, out);
    const int pairs = (rows + 1) / 2, pairs_per_block = block / 2;
    // For rows = 5 and nj = 3 there are 3 pairs and 7 rows of B. The last pair for j = 2 starts at
    // row 2 + 4 = 6, and its second row, 7, is past the end: load gives zeros for it, and the
    // matching half of the pair of A is 0 too.
    const int have = nj + rows - 1;          // rows of B
    const int starts = nj + 2 * pairs - 2;   // first rows r of the pairs taken
    // Pairs of rows (r, r + 1) of B interleaved 16 bits at a time, so that vpmaddwd adds the
    // products of two rows of the column; lanes are placements k. 16 values at
    // ((r * chunks + c) * 2 + h) * 16, kept across calls.
    thread_local std::vector<int16_t> table;
    // Each thread has its own table, so concurrent calls do not share it. Old contents may survive
    // the resize, but the loop over r and c below writes every entry before one is used.
    table.resize(static_cast<std::size_t>(starts + 1) * static_cast<std::size_t>(chunks) * 32);
    // The vector's storage need not be 32-byte aligned, hence the unaligned loads and stores
    // wherever entry is used.
    auto entry = [&](int r, int c, int h) {
        return reinterpret_cast<__m256i*>(table.data() + ((static_cast<std::size_t>(r) * chunks + c) * 2 + h) * 16);
    };
    // 16 values of row r of B from placement 16 c: rows can be read up to round_up(nk, 4) values;
    // lanes beyond nk are not used.
    const int readable = (nk + 3) / 4 * 4;
    auto load = [&](int r, int c) {
        if (r >= have) return _mm256_setzero_si256();
        const int16_t* src = b + static_cast<std::ptrdiff_t>(r) * wb + 16 * c;
        if (16 * c + 16 <= readable) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
        // The pairs of values that can be read (readable is even), the rest 0.
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        // For nk = 17 readable is 20, so chunk 1 has 4 values to read and two 32-bit lanes are
        // switched on. A masked load does not touch the lanes that are off, so memory past the
        // readable part is left alone.
        const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32((readable - 16 * c) / 2), lane);
        return _mm256_maskload_epi32(reinterpret_cast<const int*>(src), mask);
    };
    for (int r = 0; r <= starts; ++r) {
        for (int c = 0; c < chunks; ++c) {
            const __m256i x = load(r, c), y = load(r + 1, c);
            _mm256_storeu_si256(entry(r, c, 0), _mm256_unpacklo_epi16(x, y));  // k 0-3, 8-11
            _mm256_storeu_si256(entry(r, c, 1), _mm256_unpackhi_epi16(x, y));  // k 4-7, 12-15
        }
    }
    // The column of A in pairs (a[2p], a[2p + 1]), 0 beyond the rows.
    alignas(32) int32_t apair[128];
    std::vector<int32_t> many;
    int32_t* ap = apair;
    // Up to 256 rows fit the array on the stack; a taller column takes its pairs from the heap.
    if (pairs > 128) {
        many.resize(static_cast<std::size_t>(pairs));
        ap = many.data();
    }
    for (int p = 0; p < pairs; ++p) {
        // The casts to uint16_t stop sign extension: the pair (-1, 2) becomes 0x0002FFFF, where a
        // widened -1 would fill the upper half with ones and lose the 2.
        const uint16_t lo = static_cast<uint16_t>(a[static_cast<std::ptrdiff_t>(2 * p) * wa]);
        const uint16_t hi =
            2 * p + 1 < rows ? static_cast<uint16_t>(a[static_cast<std::ptrdiff_t>(2 * p + 1) * wa]) : 0;
        ap[p] = static_cast<int32_t>(static_cast<uint32_t>(lo) | (static_cast<uint32_t>(hi) << 16));
    }
    alignas(32) int32_t lanes[most_chunks * 16];
    for (int j = 0; j < nj; ++j) {
        int64_t* o = out + static_cast<std::ptrdiff_t>(nk) * j;
        // An odd block is rounded down to whole pairs: block = 5 gives 2 pairs, or 4 rows, so a
        // 32-bit lane never takes more rows than the caller allowed.
        for (int p0 = 0; p0 < pairs; p0 += pairs_per_block) {
            const int p1 = std::min(pairs, p0 + pairs_per_block);
            for (int c = 0; c < chunks; ++c) {
                __m256i lo = _mm256_setzero_si256(), hi = lo;
                for (int p = p0; p < p1; ++p) {
                    const __m256i av = _mm256_set1_epi32(ap[p]);
                    lo = _mm256_add_epi32(lo, _mm256_madd_epi16(av, _mm256_loadu_si256(entry(j + 2 * p, c, 0))));
                    hi = _mm256_add_epi32(hi, _mm256_madd_epi16(av, _mm256_loadu_si256(entry(j + 2 * p, c, 1))));
                }
                // Unpacking works inside each 128-bit half, so lo holds placements 0-3 and 8-11
                // and hi holds 4-7 and 12-15. The two permutes restore the order, 0-7 and then
                // 8-15, so that lanes can be indexed by k.
                _mm256_store_si256(reinterpret_cast<__m256i*>(lanes + 16 * c), _mm256_permute2x128_si256(lo, hi, 0x20));
                _mm256_store_si256(reinterpret_cast<__m256i*>(lanes + 16 * c + 8),
                                   _mm256_permute2x128_si256(lo, hi, 0x31));
            }
            // The block's sums are widened here before the next block starts from zero. Passing nk
            // as the count leaves out the unused lanes of the last chunk.
            add_lanes(o, lanes, nk, scale);
        }
    }
}

// One row of A: lanes are placements, even and odd ones apart, each vpmaddwd taking a pair of
// values of A; placements past the last whole 16 are summed one by one.
void row_avx2(const int16_t* a, int cols, const int16_t* b, int wb, int nk, int nj, int64_t scale, int64_t* out) {
    const int pairs = cols / 2;
    alignas(32) int32_t apair[64];
    // The pairs need an even number of columns, and apair has room for 128 of them; other widths
    // take the portable form.
    if (cols % 2 != 0 || pairs > 64) return row_portable(a, cols, b, wb, nk, nj, scale, out);
    for (int p = 0; p < pairs; ++p)
        apair[p] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(a[2 * p])) |
                                        (static_cast<uint32_t>(static_cast<uint16_t>(a[2 * p + 1])) << 16));
    alignas(32) int32_t lanes[16];
    for (int j = 0; j < nj; ++j) {
        const int16_t* br = b + static_cast<std::ptrdiff_t>(j) * wb;
        int64_t* o = out + static_cast<std::ptrdiff_t>(nk) * j;
        int c0 = 0;
        for (; c0 + 16 <= nk; c0 += 16) {
            __m256i even = _mm256_setzero_si256(), odd = even;
            for (int p = 0; p < pairs; ++p) {
                const __m256i av = _mm256_set1_epi32(apair[p]);
                // Lane i of even is placement c0 + 2i, and lane i of odd is c0 + 2i + 1. The loads
                // end exactly where the sums do: with cols = 4 and c0 = 0 the last value read is
                // br[18], which placement 15 multiplies by a[3].
                const int16_t* at = br + c0 + 2 * p;
                const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
                const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
                even = _mm256_add_epi32(even, _mm256_madd_epi16(av, x0));
                odd = _mm256_add_epi32(odd, _mm256_madd_epi16(av, x1));
            }
            // Interleaving even and odd puts neighbouring placements side by side, but again
            // within 128-bit halves, so the permutes are needed to bring 0-7 and 8-15 together.
            const __m256i lo = _mm256_unpacklo_epi32(even, odd), hi = _mm256_unpackhi_epi32(even, odd);
            _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_permute2x128_si256(lo, hi, 0x20));
            _mm256_store_si256(reinterpret_cast<__m256i*>(lanes + 8), _mm256_permute2x128_si256(lo, hi, 0x31));
            add_lanes(o + c0, lanes, 16, scale);
        }
        // Fewer than 16 placements are left, and a full vector load could read past the values
        // they need.
        for (int k = c0; k < nk; ++k) {
            int32_t sum = 0;
            for (int i = 0; i < cols; ++i) sum += int32_t{a[i]} * int32_t{br[k + i]};
            o[k] += scale * int64_t{sum};
        }
    }
}
PIV_TARGET_END

// Sums of the 32-bit lanes of four accumulators, wrapping as int32, into out[0..3].
PIV_TARGET_AVX2 inline void lane_sums256(__m256i s0, __m256i s1, __m256i s2, __m256i s3, int32_t* out) {
    // After two rounds of horizontal adds, the low 128 bits hold the sums over the lower half of
    // s0, s1, s2 and s3 in that order, and the high 128 bits those over the upper halves. Adding
    // the two finishes all four at once.
    const __m256i h = _mm256_hadd_epi32(_mm256_hadd_epi32(s0, s1), _mm256_hadd_epi32(s2, s3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1)));
}

// (the zero-masked extract keeps GCC from seeing an undefined operand)
PIV_TARGET_AVX512 inline __m256i halves(__m512i v) {
    return _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xFF, v, 0), _mm512_maskz_extracti64x4_epi64(0xFF, v, 1));
}

// Each accumulator is first folded to 256 bits, which changes only the order of the adds; as they
// wrap, the result is the same.
PIV_TARGET_AVX512 inline void lane_sums512(__m512i s0, __m512i s1, __m512i s2, __m512i s3, int32_t* out) {
    lane_sums256(halves(s0), halves(s1), halves(s2), halves(s3), out);
}

}  // namespace

// The tiled kernels, one namespace per instruction set.
PIV_TARGET_BEGIN_AVX2
namespace tiles_avx2 {
namespace {
using vec = __m256i;
// xcorr_tiles.inc is compiled inside this namespace and builds on the names defined here, giving
// the part and cross that are chosen further down. width must stay the number of int16 values in a
// vec, as load takes in that many.
constexpr int width = 16, tile_j = 3, tile_k = 3;
inline vec load(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline vec zero() { return _mm256_setzero_si256(); }
inline vec madd_add(vec s, vec a, vec b) { return _mm256_add_epi32(s, _mm256_madd_epi16(a, b)); }
inline void lane_sums4(vec s0, vec s1, vec s2, vec s3, int32_t* out) { lane_sums256(s0, s1, s2, s3, out); }
#include "xcorr_tiles.inc"
}  // namespace
}  // namespace tiles_avx2
PIV_TARGET_END

PIV_TARGET_BEGIN_AVX512
namespace tiles_avx512 {
namespace {
using vec = __m512i;
// The same names for 512-bit vectors, with 32 int16 values in each, so the included text serves
// both sizes unchanged.
constexpr int width = 32, tile_j = 3, tile_k = 9;
inline vec load(const int16_t* p) { return _mm512_loadu_si512(p); }
inline vec zero() { return _mm512_setzero_si512(); }
inline vec madd_add(vec s, vec a, vec b) { return _mm512_add_epi32(s, _mm512_madd_epi16(a, b)); }
inline void lane_sums4(vec s0, vec s1, vec s2, vec s3, int32_t* out) { lane_sums512(s0, s1, s2, s3, out); }
#include "xcorr_tiles.inc"
}  // namespace
}  // namespace tiles_avx512
PIV_TARGET_END

// vpdpwssd adds both products of a pair and the lane in one step, wrapping like vpmaddwd followed
// by vpaddd (only the pair -32768 * -32768 twice differs before the add, and it wraps the same way),
// so it gives the same lanes.
PIV_TARGET_BEGIN_AVX512_VNNI
namespace tiles_vnni {
namespace {
using vec = __m512i;
constexpr int width = 32, tile_j = 6, tile_k = 4;
inline vec load(const int16_t* p) { return _mm512_loadu_si512(p); }
inline vec zero() { return _mm512_setzero_si512(); }
inline vec madd_add(vec s, vec a, vec b) { return _mm512_dpwssd_epi32(s, a, b); }
inline void lane_sums4(vec s0, vec s1, vec s2, vec s3, int32_t* out) { lane_sums512(s0, s1, s2, s3, out); }
#include "xcorr_tiles.inc"
}  // namespace
}  // namespace tiles_vnni
PIV_TARGET_END

namespace {

// Parts narrower than a 512-bit vector take the 256-bit tiles.
void part_avx512(const int16_t* a, int wa, int cols, int rows, const int16_t* b, int wb, int nk, int nj, int block,
                 int64_t scale, int64_t* out) {
    // The test is for a multiple of 32, not only for width: 64 columns take the 512-bit tiles,
    // while 48 leave a remainder of 16 and go to the 256-bit tiles as a whole.
    if (cols % 32 == 0) return tiles_avx512::part(a, wa, cols, rows, b, wb, nk, nj, block, scale, out);
    tiles_avx2::part(a, wa, cols, rows, b, wb, nk, nj, block, scale, out);
}

void part_vnni(const int16_t* a, int wa, int cols, int rows, const int16_t* b, int wb, int nk, int nj, int block,
               int64_t scale, int64_t* out) {
    if (cols % 32 == 0) return tiles_vnni::part(a, wa, cols, rows, b, wb, nk, nj, block, scale, out);
    tiles_avx2::part(a, wa, cols, rows, b, wb, nk, nj, block, scale, out);
}

#endif

// Relative distance below which a spread computed in double may round to another float than the
// long double formula.
constexpr double near_boundary = 0x1p-46;

// One row of plane entries from the exact sums of its placements, given as doubles: SB,
// npix SBB - SB^2 and npix SAB - SA SB. Every operation is correctly rounded, so the vector
// versions below give the same values as this one. Returns how many placements have a spread
// near a float rounding boundary, and lists them (from 0) in redo.
int finish_row_portable(int nk, double dn, float sa_spread, double sa_error, const double* sb, const double* vb,
                        const double* cross, float* out, int* redo) {
    const double sa = static_cast<double>(sa_spread);
    int count = 0;
    for (int k = 0; k < nk; ++k) {
        const float mean = static_cast<float>(sb[k] / dn);
        // error is what rounding the mean to float leaves over: for SB = 10 and dn = 3 it is about
        // 2.4e-7. Adding its square to npix SBB - SB^2 gives dn times the sum of squares about the
        // rounded mean, not the exact one.
        const double error = sb[k] - dn * static_cast<double>(mean);
        const double squares = (vb[k] + error * error) / dn;
        const double root = std::sqrt(squares / dn);
        const float spread = static_cast<float>(root);
        // With A = B = 1, 2, 3, 4: SB = 10 and SBB = SAB = 30, so vb = cross = 120 - 100 = 20 and
        // both errors are 0. squares is 5, spread is sqrt(1.25) = 1.118, sum is 5, and 5 / 1.118 /
        // 1.118 / 4 gives 1.
        const double sum = (cross[k] + sa_error * error) / dn;
        const float value = static_cast<float>(((sum / sa) / static_cast<double>(spread)) / dn);
        // A window of equal pixels has spread 0, and its entry is set to 0 in place of a quotient
        // by zero.
        out[k] = spread != 0.0f ? value : 0.0f;
        // The root is moved up and down by the margin; if the two results round to different
        // floats, the placement is listed. redo needs room for nk entries, as nothing limits how
        // many are near.
        if (static_cast<float>(root * (1.0 + near_boundary)) != static_cast<float>(root * (1.0 - near_boundary)))
            redo[count++] = k;
    }
    return count;
}

// Does the part of finish_row that depends on B alone, so its results can be kept per window and
// used with more than one A. Near placements come out as one flag per window instead of a list.
void window_row_portable(int nk, double dn, const double* sb, const double* vb, double* error, float* spread,
                         uint8_t* near) {
    for (int k = 0; k < nk; ++k) {
        const float mean = static_cast<float>(sb[k] / dn);
        const double e = sb[k] - dn * static_cast<double>(mean);
        const double squares = (vb[k] + e * e) / dn;
        const double root = std::sqrt(squares / dn);
        error[k] = e;
        spread[k] = static_cast<float>(root);
        near[k] = static_cast<float>(root * (1.0 + near_boundary)) != static_cast<float>(root * (1.0 - near_boundary));
    }
}

// Completes what window_row began, with the same operations in the same order as finish_row, so
// the entries agree. It reports no near placements: those are in the flags of window_row.
void spread_row_portable(int nk, double dn, float sa_spread, double sa_error, const double* error, const float* spread,
                         const double* cross, float* out) {
    const double sa = static_cast<double>(sa_spread);
    for (int k = 0; k < nk; ++k) {
        const double sum = (cross[k] + sa_error * error[k]) / dn;
        const float value = static_cast<float>(((sum / sa) / static_cast<double>(spread[k])) / dn);
        out[k] = spread[k] != 0.0f ? value : 0.0f;
    }
}

#ifdef PIV_SIMD_X86

int finish_row_sse2(int nk, double dn, float sa_spread, double sa_error, const double* sb, const double* vb,
                    const double* cross, float* out, int* redo) {
    const __m128d n = _mm_set1_pd(dn), sa = _mm_set1_pd(static_cast<double>(sa_spread)), ea = _mm_set1_pd(sa_error);
    const __m128d up = _mm_set1_pd(1.0 + near_boundary), down = _mm_set1_pd(1.0 - near_boundary);
    int k = 0, count = 0;
    for (; k + 2 <= nk; k += 2) {
        const __m128d b = _mm_loadu_pd(sb + k);
        const __m128d mean = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_div_pd(b, n)));
        // The product and the difference stay separate instructions. A fused step would round once
        // where two roundings are expected, and the entry could then differ from the portable one.
        const __m128d error = _mm_sub_pd(b, _mm_mul_pd(n, mean));
        const __m128d squares = _mm_div_pd(_mm_add_pd(_mm_loadu_pd(vb + k), _mm_mul_pd(error, error)), n);
        const __m128d root = _mm_sqrt_pd(_mm_div_pd(squares, n));
        const __m128 spread = _mm_cvtpd_ps(root);
        const __m128d sum = _mm_div_pd(_mm_add_pd(_mm_loadu_pd(cross + k), _mm_mul_pd(ea, error)), n);
        const __m128d value = _mm_div_pd(_mm_div_pd(_mm_div_pd(sum, sa), _mm_cvtps_pd(spread)), n);
        // The mask clears the lanes whose spread is 0, and with them the NaN or infinity that the
        // division left there.
        const __m128 kept = _mm_and_ps(_mm_cvtpd_ps(value), _mm_cmpneq_ps(spread, _mm_setzero_ps()));
        _mm_storel_pi(reinterpret_cast<__m64*>(out + k), kept);
        int near =
            _mm_movemask_ps(_mm_cmpneq_ps(_mm_cvtpd_ps(_mm_mul_pd(root, up)), _mm_cvtpd_ps(_mm_mul_pd(root, down)))) &
            3;
        // near &= near - 1 clears the lowest set bit, so placements are listed in rising order; a
        // mask of 0b10 at k = 6 lists 7.
        for (; near != 0; near &= near - 1) redo[count++] = k + __builtin_ctz(static_cast<unsigned>(near));
    }
    const int tail =
        finish_row_portable(nk - k, dn, sa_spread, sa_error, sb + k, vb + k, cross + k, out + k, redo + count);
    // The portable form counts from the start of the tail, so its entries are moved by k: for nk =
    // 5 the vector loop stops at k = 4, and a tail entry of 0 becomes 4.
    for (int i = count; i < count + tail; ++i) redo[i] += k;
    return count + tail;
}

// The doubles of a row for the finisher: SB, npix SBB - SB^2 and npix SAB - SA SB, each product
// and difference an integer below 2^51, so exact in double. Integers below 2^51 in magnitude turn
// into doubles by adding the bits of 2^52 + 2^51 and subtracting that number again.
void cross_row_portable(int nk, double dn, double sa, const uint32_t* sb, const int64_t* sab, double* row_cross) {
    // sa is the sum SA here, not the spread that finish_row takes. sb is uint32_t, the type in
    // which window_sums holds its sums, so a row of them can be passed in place.
    for (int k = 0; k < nk; ++k) row_cross[k] = dn * static_cast<double>(sab[k]) - sa * static_cast<double>(sb[k]);
}

void prepare_row_portable(int nk, double dn, double sa, const int64_t* sb, const int64_t* sbb, const int64_t* sab,
                          double* row_sb, double* row_vb, double* row_cross) {
    for (int k = 0; k < nk; ++k) {
        const double b = static_cast<double>(sb[k]);
        row_sb[k] = b;
        row_vb[k] = dn * static_cast<double>(sbb[k]) - b * b;
        row_cross[k] = dn * static_cast<double>(sab[k]) - sa * b;
    }
}

// Four int64 values below 2^51 in magnitude, as doubles (exact).
PIV_TARGET_AVX2 inline __m256d to_double(const int64_t* v) {
    const __m256i magic = _mm256_set1_epi64x(0x4338000000000000LL);  // bits of 2^52 + 2^51
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v));
    // For x = 5 the added bits read as 2^52 + 2^51 + 5, and the subtraction leaves 5. A negative x
    // borrows from the 2^51 bit and not from the exponent, so -3 comes out right as well. AVX2 has
    // no direct conversion from int64 to double.
    return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(x, magic)), _mm256_set1_pd(6755399441055744.0));
}

PIV_TARGET_AVX2 void prepare_row_avx2(int nk, double dn, double sa, const int64_t* sb, const int64_t* sbb,
                                      const int64_t* sab, double* row_sb, double* row_vb, double* row_cross) {
    const __m256d n = _mm256_set1_pd(dn), a = _mm256_set1_pd(sa);
    int k = 0;
    for (; k + 4 <= nk; k += 4) {
        const __m256d b = to_double(sb + k);
        _mm256_storeu_pd(row_sb + k, b);
        _mm256_storeu_pd(row_vb + k, _mm256_sub_pd(_mm256_mul_pd(n, to_double(sbb + k)), _mm256_mul_pd(b, b)));
        _mm256_storeu_pd(row_cross + k, _mm256_sub_pd(_mm256_mul_pd(n, to_double(sab + k)), _mm256_mul_pd(a, b)));
    }
    // The last nk % 4 placements go to the portable form; with all steps exact, it makes no
    // difference which form handles a value.
    prepare_row_portable(nk - k, dn, sa, sb + k, sbb + k, sab + k, row_sb + k, row_vb + k, row_cross + k);
}

PIV_TARGET_AVX2 void cross_row_avx2(int nk, double dn, double sa, const uint32_t* sb, const int64_t* sab,
                                    double* row_cross) {
    const __m256d n = _mm256_set1_pd(dn), a = _mm256_set1_pd(sa);
    int k = 0;
    for (; k + 4 <= nk; k += 4) {
        const __m256d ab = to_double(sab + k);
        // AVX2 converts 32-bit integers as signed: 3000000000 reads as -1294967296, and the
        // 4294967296 added below brings it back.
        const __m256d b = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sb + k)));
        // An SB of 2^31 or more reads negative as int32: 2^32 more.
        const __m256d sbd = _mm256_add_pd(b, _mm256_and_pd(_mm256_cmp_pd(b, _mm256_setzero_pd(), _CMP_LT_OQ),
                                                           _mm256_set1_pd(4294967296.0)));
        _mm256_storeu_pd(row_cross + k, _mm256_sub_pd(_mm256_mul_pd(n, ab), _mm256_mul_pd(a, sbd)));
    }
    cross_row_portable(nk - k, dn, sa, sb + k, sab + k, row_cross + k);
}

PIV_TARGET_AVX2 int finish_row_avx2(int nk, double dn, float sa_spread, double sa_error, const double* sb,
                                    const double* vb, const double* cross, float* out, int* redo) {
    const __m256d n = _mm256_set1_pd(dn), sa = _mm256_set1_pd(static_cast<double>(sa_spread)),
                  ea = _mm256_set1_pd(sa_error);
    const __m256d up = _mm256_set1_pd(1.0 + near_boundary), down = _mm256_set1_pd(1.0 - near_boundary);
    int k = 0, count = 0;
    for (; k + 4 <= nk; k += 4) {
        const __m256d b = _mm256_loadu_pd(sb + k);
        const __m256d mean = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_div_pd(b, n)));
        const __m256d error = _mm256_sub_pd(b, _mm256_mul_pd(n, mean));
        const __m256d squares = _mm256_div_pd(_mm256_add_pd(_mm256_loadu_pd(vb + k), _mm256_mul_pd(error, error)), n);
        const __m256d root = _mm256_sqrt_pd(_mm256_div_pd(squares, n));
        const __m128 spread = _mm256_cvtpd_ps(root);
        const __m256d sum = _mm256_div_pd(_mm256_add_pd(_mm256_loadu_pd(cross + k), _mm256_mul_pd(ea, error)), n);
        const __m256d value = _mm256_div_pd(_mm256_div_pd(_mm256_div_pd(sum, sa), _mm256_cvtps_pd(spread)), n);
        const __m128 kept = _mm_and_ps(_mm256_cvtpd_ps(value), _mm_cmp_ps(spread, _mm_setzero_ps(), _CMP_NEQ_UQ));
        _mm_storeu_ps(out + k, kept);
        // _CMP_NEQ_UQ is true when an operand is NaN, just as != is in the portable form, so both
        // list the same placements.
        int near = _mm_movemask_ps(_mm_cmp_ps(_mm256_cvtpd_ps(_mm256_mul_pd(root, up)),
                                              _mm256_cvtpd_ps(_mm256_mul_pd(root, down)), _CMP_NEQ_UQ));
        for (; near != 0; near &= near - 1) redo[count++] = k + __builtin_ctz(static_cast<unsigned>(near));
    }
    const int tail =
        finish_row_portable(nk - k, dn, sa_spread, sa_error, sb + k, vb + k, cross + k, out + k, redo + count);
    for (int i = count; i < count + tail; ++i) redo[i] += k;
    return count + tail;
}

PIV_TARGET_AVX2 void window_row_avx2(int nk, double dn, const double* sb, const double* vb, double* error,
                                     float* spread, uint8_t* near) {
    const __m256d n = _mm256_set1_pd(dn);
    const __m256d up = _mm256_set1_pd(1.0 + near_boundary), down = _mm256_set1_pd(1.0 - near_boundary);
    int k = 0;
    for (; k + 4 <= nk; k += 4) {
        const __m256d b = _mm256_loadu_pd(sb + k);
        const __m256d mean = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_div_pd(b, n)));
        const __m256d e = _mm256_sub_pd(b, _mm256_mul_pd(n, mean));
        const __m256d squares = _mm256_div_pd(_mm256_add_pd(_mm256_loadu_pd(vb + k), _mm256_mul_pd(e, e)), n);
        const __m256d root = _mm256_sqrt_pd(_mm256_div_pd(squares, n));
        _mm256_storeu_pd(error + k, e);
        _mm_storeu_ps(spread + k, _mm256_cvtpd_ps(root));
        // The four mask bits are spread out to one byte per window: 0b0101 sets near[k] and near[k
        // + 2] to 1 and the other two to 0.
        const int flags = _mm_movemask_ps(_mm_cmp_ps(_mm256_cvtpd_ps(_mm256_mul_pd(root, up)),
                                                     _mm256_cvtpd_ps(_mm256_mul_pd(root, down)), _CMP_NEQ_UQ));
        for (int t = 0; t < 4; ++t) near[k + t] = static_cast<uint8_t>((flags >> t) & 1);
    }
    window_row_portable(nk - k, dn, sb + k, vb + k, error + k, spread + k, near + k);
}

PIV_TARGET_AVX2 void spread_row_avx2(int nk, double dn, float sa_spread, double sa_error, const double* error,
                                     const float* spread, const double* cross, float* out) {
    const __m256d n = _mm256_set1_pd(dn), sa = _mm256_set1_pd(static_cast<double>(sa_spread)),
                  ea = _mm256_set1_pd(sa_error);
    int k = 0;
    for (; k + 4 <= nk; k += 4) {
        // The division uses the spread already rounded to float, widened again, as finish_row
        // does; dividing by the unrounded root would give other entries.
        const __m128 s4 = _mm_loadu_ps(spread + k);
        const __m256d e = _mm256_loadu_pd(error + k);
        const __m256d sum = _mm256_div_pd(_mm256_add_pd(_mm256_loadu_pd(cross + k), _mm256_mul_pd(ea, e)), n);
        const __m256d value = _mm256_div_pd(_mm256_div_pd(_mm256_div_pd(sum, sa), _mm256_cvtps_pd(s4)), n);
        _mm_storeu_ps(out + k, _mm_and_ps(_mm256_cvtpd_ps(value), _mm_cmp_ps(s4, _mm_setzero_ps(), _CMP_NEQ_UQ)));
    }
    spread_row_portable(nk - k, dn, sa_spread, sa_error, error + k, spread + k, cross + k, out + k);
}

#endif

}  // namespace

namespace {

// The form of the layer that a kernel choice takes; `fastest` the active one.
simd_form form_of(xcorr_kernel k) {
    // portable, and a value that matches no case, end at the portable form after the switch.
    switch (k) {
        case xcorr_kernel::fastest: return simd_active();
        case xcorr_kernel::avx512_vnni: return simd_form::avx512_vnni;
        case xcorr_kernel::avx512: return simd_form::avx512;
        case xcorr_kernel::avx2: return simd_form::avx2;
        case xcorr_kernel::sse2: return simd_form::sse2;
        case xcorr_kernel::portable: break;
    }
    return simd_form::portable;
}

}  // namespace

// fastest is first turned into the active form, so it can be asked about like a named kernel.
bool xcorr_kernel_available(xcorr_kernel k) { return simd_runs(form_of(k)); }

// The braces fill plane_kernels in the order of its fields, so a change of that order must be made
// in each list here. The choice does not test whether the processor runs the form;
// xcorr_kernel_available answers that.
plane_kernels choose_kernels(xcorr_kernel k) {
    switch (form_of(k)) {
#ifdef PIV_SIMD_X86
        // The two 512-bit forms differ from the AVX2 one only in cross and part; their other
        // functions are the AVX2 versions, so the processor must run those too.
        case simd_form::avx512_vnni:
            return {tiles_vnni::cross, part_vnni, column_avx2, row_avx2, prepare_row_avx2, finish_row_avx2,
                    window_row_avx2, spread_row_avx2, cross_row_avx2};
        case simd_form::avx512:
            return {tiles_avx512::cross, part_avx512, column_avx2, row_avx2, prepare_row_avx2, finish_row_avx2,
                    window_row_avx2, spread_row_avx2, cross_row_avx2};
        case simd_form::avx2:
            return {tiles_avx2::cross, tiles_avx2::part, column_avx2, row_avx2, prepare_row_avx2, finish_row_avx2,
                    window_row_avx2, spread_row_avx2, cross_row_avx2};
        case simd_form::sse2:
            // Only cross, part and finish_row have SSE2 versions; the rest of this set is
            // portable.
            return {cross_sse2, part_sse2, column_portable, row_portable, prepare_row_portable, finish_row_sse2,
                    window_row_portable, spread_row_portable, cross_row_portable};
#else
        // Without the x86 code, a request for a vector form gets the portable set below.
        case simd_form::avx512_vnni:
        case simd_form::avx512:
        case simd_form::avx2:
        case simd_form::sse2:
#endif
        case simd_form::portable:
            break;
    }
    return {cross_scalar, part_scalar, column_portable, row_portable, prepare_row_portable, finish_row_portable,
            window_row_portable, spread_row_portable, cross_row_portable};
}

}  // namespace qel1
