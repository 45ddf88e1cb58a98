/*
 * Gives the tables their memory and words the failure when they cannot have it. The byte count
 * alone decides where a block comes from, so allocate_bytes and deallocate_bytes must be given the
 * same count for the same block.
 */
#include "table.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "stop.hpp"

namespace table_detail {

namespace {

// A table's extents are below 2^33 and a vector's one count below 2^64, so the count is exact in 128 bits.
std::string decimal(unsigned __int128 v) {
    // Digits come out last first and are then reversed; the do loop makes zero print as "0".
    std::string s;
    do {
        s += static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    } while (v != 0);
    std::reverse(s.begin(), s.end());
    return s;
}

constexpr std::size_t huge_page = std::size_t{2} << 20;
constexpr std::size_t huge_from = std::size_t{4} << 20;

// Rounds up to a multiple of 2 MiB, as aligned_alloc is given: 5 MiB becomes 6 MiB.
std::size_t whole_pages(std::size_t bytes) { return (bytes + huge_page - 1) / huge_page * huge_page; }

}  // namespace

void* allocate_bytes(std::size_t bytes) {
    if (bytes < huge_from) return ::operator new(bytes);
    // Rounding a larger count up would wrap around to a small size.
    if (bytes > SIZE_MAX - huge_page) throw std::bad_alloc();
    const std::size_t size = whole_pages(bytes);
    void* p = std::aligned_alloc(huge_page, size);
    if (!p) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    ::madvise(p, size, MADV_HUGEPAGE);  // advice only: without huge pages the table works the same
#endif
    return p;
}

void deallocate_bytes(void* p, std::size_t bytes) noexcept {
    if (bytes < huge_from) {
        ::operator delete(p);
    } else {
        std::free(p);
    }
}

// Bounds 1:3 and 0:4 of 8-byte elements read "(1:3, 0:4), 15 elements of 8 bytes".
void allocation_failed(const char* name, std::initializer_list<bounds> b, std::size_t element_size, const char* why) {
    std::string what = std::string("allocate table ") + name + "(";
    unsigned __int128 elements = 1;
    const char* sep = "";
    for (const bounds& e : b) {
        what += sep + std::to_string(e.lo) + ":" + std::to_string(e.hi);
        elements *= static_cast<unsigned __int128>(e.extent());
        sep = ", ";
    }
    what += "), " + decimal(elements) + " elements of " + std::to_string(element_size) + " bytes: " + why;
    throw io_failure(what);
}

}  // namespace table_detail
