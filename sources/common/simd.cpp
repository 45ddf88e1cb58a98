/*
 * Finds once which vector forms the processor runs and keeps the form in use in one global atomic.
 * forms() builds the table on its first call, and the queries read from it. The atomic is filled
 * from the widest form at the first query, and simd_override swaps it for the life of the guard.
 */
#include "simd.hpp"

#include <array>
#include <stdexcept>
#include <string>

namespace {

bool processor_runs(simd_form f) {
#ifdef PIV_SIMD_X86
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    // Each form also requires the narrower one, which lets simd_uses compare forms by order.
    const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    switch (f) {
        case simd_form::portable:
        case simd_form::sse2: return true;
        case simd_form::avx2: return avx2;
        case simd_form::avx512: return avx512;
        case simd_form::avx512_vnni: return avx512 && __builtin_cpu_supports("avx512vnni");
    }
    return false;
#else
    return f == simd_form::portable;
#endif
}

// Must stay narrowest first: forms() takes the last form that runs as the widest. With avx2 but no
// avx512, runs holds portable, sse2 and avx2, and widest is avx2.
constexpr std::array<simd_form, 5> all_forms = {simd_form::portable, simd_form::sse2, simd_form::avx2,
                                                simd_form::avx512, simd_form::avx512_vnni};

struct form_table {
    std::array<simd_form, 5> runs{};
    int count = 0;
    simd_form widest = simd_form::portable;
};

// The static table is built once, even with several threads, and never moves, so the pointers from
// simd_forms_begin and simd_forms_end stay valid.
const form_table& forms() {
    static const form_table t = [] {
        form_table r;
        for (simd_form f : all_forms)
            if (processor_runs(f)) {
                r.runs[static_cast<std::size_t>(r.count++)] = f;
                r.widest = f;
            }
        return r;
    }();
    return t;
}

}  // namespace

namespace simd_detail {
constinit std::atomic<int> active{-1};

simd_form first_query() {
    int unset = -1;
    // Stores only while the value is still -1, so a form set meanwhile by another thread is kept;
    // the load below returns whichever won.
    active.compare_exchange_strong(unset, static_cast<int>(forms().widest), std::memory_order_relaxed);
    return static_cast<simd_form>(active.load(std::memory_order_relaxed));
}
}  // namespace simd_detail

bool simd_runs(simd_form f) {
    const form_table& t = forms();
    for (int i = 0; i < t.count; ++i)
        if (t.runs[static_cast<std::size_t>(i)] == f) return true;
    return false;
}

simd_form simd_widest() { return forms().widest; }

const simd_form* simd_forms_begin() { return forms().runs.data(); }
const simd_form* simd_forms_end() { return forms().runs.data() + forms().count; }

std::string_view simd_name(simd_form f) {
    switch (f) {
        case simd_form::portable: return "portable";
        case simd_form::sse2: return "sse2";
        case simd_form::avx2: return "avx2";
        case simd_form::avx512: return "avx512";
        case simd_form::avx512_vnni: return "avx512_vnni";
    }
    return "?";
}

// simd_active settles the first query, so before_ is a real form and never -1. A refused form
// throws before the store and leaves the choice unchanged. Nested guards must end in reverse
// order.
simd_override::simd_override(simd_form f) : before_(simd_active()) {
    if (!simd_runs(f)) throw std::invalid_argument("simd form not run by this processor: " + std::string(simd_name(f)));
    simd_detail::active.store(static_cast<int>(f), std::memory_order_relaxed);
}

simd_override::~simd_override() { simd_detail::active.store(static_cast<int>(before_), std::memory_order_relaxed); }
