#include "table.hpp"

#include <algorithm>
#include <string>

#include "stop.hpp"

namespace table_detail {

namespace {

// Every extent is below 2^33, so the count of up to three of them is exact in 128 bits.
std::string decimal(unsigned __int128 v) {
    std::string s;
    do {
        s += static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    } while (v != 0);
    std::reverse(s.begin(), s.end());
    return s;
}

}  // namespace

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
