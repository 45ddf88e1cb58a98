// Tables with their own index bounds; the first index runs fastest (column-major storage).
#pragma once

#include <cassert>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <vector>

namespace table_detail {

// Storage of large tables in whole 2 MiB pages, offered to the kernel as huge pages: a table of
// tens of megabytes then costs a few dozen page faults instead of thousands. Smaller blocks come
// from operator new.
void* allocate_bytes(std::size_t bytes);
void deallocate_bytes(void* p, std::size_t bytes) noexcept;

template <class T>
struct big_allocator {
    using value_type = T;
    big_allocator() = default;
    template <class U>
    big_allocator(const big_allocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(allocate_bytes(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { deallocate_bytes(p, n * sizeof(T)); }
    friend bool operator==(const big_allocator&, const big_allocator&) { return true; }
};

template <class T>
using storage = std::vector<T, big_allocator<T>>;

struct bounds {
    int64_t lo, hi;
    int64_t extent() const { return hi >= lo ? hi - lo + 1 : 0; }
};

// A table's name, given where the table is declared. It stays with the table: assigning another
// table (a fresh one, say) to it changes its contents and bounds, not its name.
class table_name {
public:
    table_name() = default;
    table_name(const char* name) : name_(name) {}
    table_name(const table_name&) = default;
    table_name& operator=(const table_name& o) {
        if (*name_ == '\0') name_ = o.name_;
        return *this;
    }
    operator const char*() const { return name_; }

private:
    const char* name_ = "";
};

// Ends the run through io_failure: "allocate table <name>(lo:hi, ...), <n> elements of <size> bytes: <why>".
[[noreturn]] void allocation_failed(const char* name, std::initializer_list<bounds> b, std::size_t element_size,
                                    const char* why);

// Sizes d to the element count of the bounds, every element set to fill. A table that cannot be held
// (an extent beyond an int, a count beyond what a vector may hold, or no memory) is an io_failure
// naming the table and the sizes asked for.
template <class T, class A>
void allocate(std::vector<T, A>& d, const char* name, std::initializer_list<bounds> b, const T& fill) {
    std::size_t n = 1;
    for (const bounds& e : b) {
        const int64_t k = e.extent();
        if (k > INT_MAX || __builtin_mul_overflow(n, static_cast<std::size_t>(k), &n) || n > d.max_size())
            allocation_failed(name, b, sizeof(T), "too large");
    }
    try {
        d.assign(n, fill);
    } catch (const std::bad_alloc&) {
        allocation_failed(name, b, sizeof(T), "out of memory");
    } catch (const std::length_error&) {
        allocation_failed(name, b, sizeof(T), "too large");
    }
}

}  // namespace table_detail

// Runs f, which sizes or grows a run-sized std::vector: a std::bad_alloc or std::length_error from it
// becomes the allocation failure of the table name(b...) of elements of element_size bytes.
template <class F>
decltype(auto) named_allocation(const char* name, std::initializer_list<table_detail::bounds> b,
                                std::size_t element_size, F&& f) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        table_detail::allocation_failed(name, b, element_size, "out of memory");
    } catch (const std::length_error&) {
        table_detail::allocation_failed(name, b, element_size, "too large");
    }
}

// Sizes the run-sized vector v to n elements set to fill, failing as the table name(1:n).
template <class T, class A>
void assign_named(std::vector<T, A>& v, const char* name, std::size_t n, const T& fill = T{}) {
    named_allocation(name, {{1, static_cast<int64_t>(n)}}, sizeof(T), [&] { v.assign(n, fill); });
}

template <class T>
class table1 {
public:
    table1() = default;
    // name: the table's name in the message of a failed allocation.
    explicit table1(const char* name) : name_(name) {}
    table1(int lo, int hi, T fill = T{}) { resize(lo, hi, fill); }
    void resize(int lo, int hi, T fill = T{}) {
        table_detail::allocate(d_, name_, {{lo, hi}}, fill);
        lo_ = lo;
        hi_ = hi;
    }
    T& operator()(int i) {
        assert(i >= lo_ && i <= hi_);
        return d_[static_cast<std::size_t>(i - lo_)];
    }
    const T& operator()(int i) const {
        assert(i >= lo_ && i <= hi_);
        return d_[static_cast<std::size_t>(i - lo_)];
    }
    bool in(int i) const { return i >= lo_ && i <= hi_; }
    int lo() const { return lo_; }
    int hi() const { return hi_; }
    int size() const { return static_cast<int>(d_.size()); }
    bool allocated() const { return !d_.empty(); }
    void clear() { d_.clear(); lo_ = 1; hi_ = 0; }
    T* data() { return d_.data(); }
    const T* data() const { return d_.data(); }
    const char* name() const { return name_; }

private:
    table_detail::table_name name_;
    int lo_ = 1, hi_ = 0;
    table_detail::storage<T> d_;
};

template <class T>
class table2 {
public:
    table2() = default;
    explicit table2(const char* name) : name_(name) {}
    table2(int lo1, int hi1, int lo2, int hi2, T fill = T{}) { resize(lo1, hi1, lo2, hi2, fill); }
    void resize(int lo1, int hi1, int lo2, int hi2, T fill = T{}) {
        table_detail::allocate(d_, name_, {{lo1, hi1}, {lo2, hi2}}, fill);
        lo1_ = lo1; hi1_ = hi1; lo2_ = lo2; hi2_ = hi2;
        n1_ = hi1 >= lo1 ? hi1 - lo1 + 1 : 0;
    }
    T& operator()(int i, int j) {
        assert(in(i, j));
        return d_[offset(i, j)];
    }
    const T& operator()(int i, int j) const {
        assert(in(i, j));
        return d_[offset(i, j)];
    }
    bool in(int i, int j) const { return i >= lo1_ && i <= hi1_ && j >= lo2_ && j <= hi2_; }
    int lo1() const { return lo1_; }
    int hi1() const { return hi1_; }
    int lo2() const { return lo2_; }
    int hi2() const { return hi2_; }
    int n1() const { return n1_; }
    int n2() const { return hi2_ >= lo2_ ? hi2_ - lo2_ + 1 : 0; }
    bool allocated() const { return !d_.empty(); }
    void clear() { d_.clear(); lo1_ = lo2_ = 1; hi1_ = hi2_ = 0; n1_ = 0; }
    T* data() { return d_.data(); }
    const T* data() const { return d_.data(); }
    // Address of element (lo1, j): the j-th column is contiguous.
    T* column(int j) { return d_.data() + offset(lo1_, j); }
    const T* column(int j) const { return d_.data() + offset(lo1_, j); }
    const char* name() const { return name_; }

private:
    std::size_t offset(int i, int j) const {
        return static_cast<std::size_t>(i - lo1_) +
               static_cast<std::size_t>(n1_) * static_cast<std::size_t>(j - lo2_);
    }
    table_detail::table_name name_;
    int lo1_ = 1, hi1_ = 0, lo2_ = 1, hi2_ = 0, n1_ = 0;
    table_detail::storage<T> d_;
};

template <class T>
class table3 {
public:
    table3() = default;
    explicit table3(const char* name) : name_(name) {}
    table3(int lo1, int hi1, int lo2, int hi2, int lo3, int hi3, T fill = T{}) {
        resize(lo1, hi1, lo2, hi2, lo3, hi3, fill);
    }
    void resize(int lo1, int hi1, int lo2, int hi2, int lo3, int hi3, T fill = T{}) {
        table_detail::allocate(d_, name_, {{lo1, hi1}, {lo2, hi2}, {lo3, hi3}}, fill);
        lo1_ = lo1; hi1_ = hi1; lo2_ = lo2; hi2_ = hi2; lo3_ = lo3; hi3_ = hi3;
        n1_ = hi1 >= lo1 ? hi1 - lo1 + 1 : 0;
        n2_ = hi2 >= lo2 ? hi2 - lo2 + 1 : 0;
    }
    T& operator()(int i, int j, int k) {
        assert(in(i, j, k));
        return d_[offset(i, j, k)];
    }
    const T& operator()(int i, int j, int k) const {
        assert(in(i, j, k));
        return d_[offset(i, j, k)];
    }
    bool in(int i, int j, int k) const {
        return i >= lo1_ && i <= hi1_ && j >= lo2_ && j <= hi2_ && k >= lo3_ && k <= hi3_;
    }
    int lo1() const { return lo1_; }
    int hi1() const { return hi1_; }
    int lo2() const { return lo2_; }
    int hi2() const { return hi2_; }
    int lo3() const { return lo3_; }
    int hi3() const { return hi3_; }
    bool allocated() const { return !d_.empty(); }
    void clear() { d_.clear(); lo1_ = lo2_ = lo3_ = 1; hi1_ = hi2_ = hi3_ = 0; n1_ = n2_ = 0; }
    T* data() { return d_.data(); }
    const T* data() const { return d_.data(); }
    const char* name() const { return name_; }

private:
    std::size_t offset(int i, int j, int k) const {
        return static_cast<std::size_t>(i - lo1_) +
               static_cast<std::size_t>(n1_) * (static_cast<std::size_t>(j - lo2_) +
                                                static_cast<std::size_t>(n2_) * static_cast<std::size_t>(k - lo3_));
    }
    table_detail::table_name name_;
    int lo1_ = 1, hi1_ = 0, lo2_ = 1, hi2_ = 0, lo3_ = 1, hi3_ = 0, n1_ = 0, n2_ = 0;
    table_detail::storage<T> d_;
};
