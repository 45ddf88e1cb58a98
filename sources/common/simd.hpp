// The vector forms of the code, the processor's support for them, and the one run-time choice
// among them. All forms give the same bits; a form only decides which instructions compute them.
//
// PIV_SIMD_X86 is set where the x86 forms are compiled (GCC or clang on x86-64); elsewhere only
// the portable form exists. Code for a form is compiled under its target attribute
// (PIV_TARGET_SSE2 .. PIV_TARGET_AVX512_VNNI; SSE2 is the x86-64 baseline) or, for a whole block
// (templates and lambdas included), between PIV_TARGET_BEGIN_<form> and PIV_TARGET_END. The avx2
// and wider targets enable FMA: the build's -ffp-contract=off keeps the compiler from fusing
// products and sums, so that only an explicit FMA intrinsic fuses.
//
// Converting a function with __attribute__((target_clones("avx2", "default"))):
//
//   namespace {
//   inline __attribute__((always_inline)) void fill_body(args) { ...the loop, unchanged... }
//   #ifdef PIV_SIMD_X86
//   PIV_TARGET_AVX2 void fill_avx2(args) { fill_body(args); }
//   #endif
//   }  // namespace
//   void fill(args) {
//   #ifdef PIV_SIMD_X86
//       if (simd_uses(simd_form::avx2)) return fill_avx2(args);
//   #endif
//       fill_body(args);
//   }
//
// simd_uses reads a cached value; in a hot inner function, take the decision once outside the loop
// (or keep a function pointer chosen per call of the outer routine) rather than per element.
#pragma once

#include <atomic>
#include <string_view>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PIV_SIMD_X86 1
#include <immintrin.h>
#endif

// Forms by width; each runs only where every narrower one runs. avx2 includes FMA.
enum class simd_form { portable, sse2, avx2, avx512, avx512_vnni };

#ifdef PIV_SIMD_X86
#define PIV_TARGET_SSE2 __attribute__((target("sse2")))
#define PIV_TARGET_AVX2 __attribute__((target("avx2,fma")))
#define PIV_TARGET_AVX512 __attribute__((target("avx2,fma,avx512f,avx512bw")))
#define PIV_TARGET_AVX512_VNNI __attribute__((target("avx2,fma,avx512f,avx512bw,avx512vnni")))
#if defined(__clang__)
#define PIV_TARGET_BEGIN_AVX2 \
    _Pragma("clang attribute push(__attribute__((target(\"avx2,fma\"))), apply_to = function)")
#define PIV_TARGET_BEGIN_AVX512 \
    _Pragma("clang attribute push(__attribute__((target(\"avx2,fma,avx512f,avx512bw\"))), apply_to = function)")
#define PIV_TARGET_BEGIN_AVX512_VNNI \
    _Pragma("clang attribute push(__attribute__((target(\"avx2,fma,avx512f,avx512bw,avx512vnni\"))),apply_to=function)")
#define PIV_TARGET_END _Pragma("clang attribute pop")
#else
#define PIV_TARGET_BEGIN_AVX2 _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,fma\")")
#define PIV_TARGET_BEGIN_AVX512 _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,fma,avx512f,avx512bw\")")
#define PIV_TARGET_BEGIN_AVX512_VNNI \
    _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,fma,avx512f,avx512bw,avx512vnni\")")
#define PIV_TARGET_END _Pragma("GCC pop_options")
#endif
#endif

// Whether this processor (and build) runs form f; the portable form always runs.
bool simd_runs(simd_form f);

// The widest form this processor runs.
simd_form simd_widest();

namespace simd_detail {
extern constinit std::atomic<int> active;  // a simd_form, or -1 before the first query
simd_form first_query();
}  // namespace simd_detail

// The form the code takes: the widest unless a simd_override is in force.
inline simd_form simd_active() {
    const int f = simd_detail::active.load(std::memory_order_relaxed);
    return f >= 0 ? static_cast<simd_form>(f) : simd_detail::first_query();
}

// Whether the code takes form f or a wider one.
inline bool simd_uses(simd_form f) { return simd_active() >= f; }

// The forms this processor runs, narrowest first, and a name of each ("portable", "sse2", "avx2",
// "avx512", "avx512_vnni").
const simd_form* simd_forms_begin();
const simd_form* simd_forms_end();
struct simd_form_list {
    const simd_form* begin() const { return simd_forms_begin(); }
    const simd_form* end() const { return simd_forms_end(); }
};
inline simd_form_list simd_available() { return {}; }
std::string_view simd_name(simd_form f);

// For tests and measurements: the code takes form f (which must run) while the guard lives. The
// choice is global; set it while no other thread runs vector code.
class simd_override {
public:
    explicit simd_override(simd_form f);
    ~simd_override();
    simd_override(const simd_override&) = delete;
    simd_override& operator=(const simd_override&) = delete;

private:
    simd_form before_;
};
