// Tests run under each vector form this processor runs: a parameterised fixture whose cases are
// named after the forms ("portable", "sse2", "avx2", ...), each taking its form for the whole test.
//
//   class PeakFit : public simd_forms_test {};
//   TEST_P(PeakFit, AnalyticPeaks) { ... }
//   PIV_SIMD_FORMS(PeakFit);
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "simd.hpp"

inline std::vector<simd_form> simd_test_forms() { return {simd_available().begin(), simd_available().end()}; }

// gtest prints a form by its name.
inline void PrintTo(simd_form f, std::ostream* os) { *os << simd_name(f); }

inline std::string simd_case_name(const testing::TestParamInfo<simd_form>& info) {
    return std::string(simd_name(info.param));
}

class simd_forms_test : public testing::TestWithParam<simd_form> {
protected:
    void SetUp() override { guard_.emplace(GetParam()); }
    void TearDown() override { guard_.reset(); }

private:
    std::optional<simd_override> guard_;
};

#define PIV_SIMD_FORMS(suite) \
    INSTANTIATE_TEST_SUITE_P(Forms, suite, testing::ValuesIn(simd_test_forms()), simd_case_name)
