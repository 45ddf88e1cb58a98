// Correlation planes of all nodes.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "table.hpp"

namespace qel1 {

// Planes of all nodes, entry (n, k, j) with n = 1..N, k = 1..K, j = 1..J.
// Each node's K x J plane is contiguous, k running fastest: plane(n)[(k-1) + K*(j-1)].
class plane_table {
public:
    plane_table() = default;
    // name: the table's name in the message of a failed allocation.
    explicit plane_table(const char* name) : name_(name) {}
    void resize(int n, int k, int j, float fill) {
        table_detail::allocate(d_, name_, {{1, n}, {1, k}, {1, j}}, fill);
        n_ = n > 0 ? n : 0;
        k_ = k > 0 ? k : 0;
        j_ = j > 0 ? j : 0;
    }
    float& operator()(int n, int k, int j) {
        assert(in(n, k, j));
        return d_[offset(n, k, j)];
    }
    float operator()(int n, int k, int j) const {
        assert(in(n, k, j));
        return d_[offset(n, k, j)];
    }
    bool in(int n, int k, int j) const { return n >= 1 && n <= n_ && k >= 1 && k <= k_ && j >= 1 && j <= j_; }
    float* plane(int n) {
        assert(n >= 1 && n <= n_);
        return d_.data() + static_cast<std::size_t>(n - 1) * plane_size();
    }
    const float* plane(int n) const {
        assert(n >= 1 && n <= n_);
        return d_.data() + static_cast<std::size_t>(n - 1) * plane_size();
    }
    int nodes() const { return n_; }
    int size_k() const { return k_; }
    int size_j() const { return j_; }
    bool allocated() const { return !d_.empty(); }

private:
    std::size_t plane_size() const { return static_cast<std::size_t>(k_) * static_cast<std::size_t>(j_); }
    std::size_t offset(int n, int k, int j) const {
        return static_cast<std::size_t>(n - 1) * plane_size() + static_cast<std::size_t>(k - 1) +
               static_cast<std::size_t>(k_) * static_cast<std::size_t>(j - 1);
    }
    table_detail::table_name name_;
    int n_ = 0, k_ = 0, j_ = 0;
    table_detail::storage<float> d_;
};

struct modcorr {
    table2<int32_t> ncor{"ncor"};      // (node, 2): placements along x and y, isx-ibx+1 and isy-iby+1
    plane_table corr_tab{"corr_tab"};  // direct planes; 1.0 where a node is not correlated directly
    plane_table corr_tab2{"corr_tab2"}; // intensity-band planes, same shape (band mode only)
    plane_table r{"r"};                // FFT planes (node, isx + 1, isy + 1), allocated when a node takes the FFT path
    int32_t corrmod = 0;               // 0 direct, 1 FFT, 2 both with comparison lines, other: both
};

}  // namespace qel1
