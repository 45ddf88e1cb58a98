#include "rd_i12.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "console.hpp"

namespace {

struct file_closer {
    std::FILE* fp = nullptr;
    ~file_closer() {
        if (fp) std::fclose(fp);
    }
};

std::string up_to_first_blank(std::string_view s) { return std::string(s.substr(0, s.find(' '))); }

// Reads exactly n bytes, or reports false.
bool read_record(std::FILE* fp, unsigned char* dst, std::size_t n) { return std::fread(dst, 1, n, fp) == n; }

// Size in bytes of the open file when it is a regular file; -1 for a pipe or a device, whose reads tell.
long long regular_size(std::FILE* fp) {
    struct stat st {};
    if (::fstat(::fileno(fp), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}

// Opens the file for reading only (a missing file is not created), sizes buf to size bytes, or to n
// when a regular file holds fewer than size bytes, and reads the first record of n bytes into it;
// prints "Error reading image" and reports false when the open or the read fails, a regular file
// shorter than n bytes failing before any buffer is sized. Nothing is opened for n = 0.
bool open_first_record(file_closer& f, const std::string& path, std::string_view name,
                       std::vector<unsigned char>& buf, std::size_t size, std::size_t n) {
    if (n > 0) f.fp = std::fopen(path.c_str(), "rb");
    if (!f.fp) {
        console::line() << "Error reading image";
        return false;
    }
    console::line() << "Reading image " << up_to_first_blank(name);
    const long long bytes = regular_size(f.fp);
    if (bytes >= 0 && static_cast<unsigned long long>(bytes) < n) {
        console::line() << "Error reading image";
        return false;
    }
    buf.resize(bytes >= 0 && static_cast<unsigned long long>(bytes) < size ? n : size);
    if (!read_record(f.fp, buf.data(), n)) {
        console::line() << "Error reading image";
        return false;
    }
    return true;
}

}  // namespace

bool raw_file_holds(const std::string& name, std::size_t npix) {
    file_closer f;
    f.fp = std::fopen(name.c_str(), "rb");
    if (!f.fp) return false;
    const long long bytes = regular_size(f.fp);
    return bytes < 0 || static_cast<unsigned long long>(bytes) >= npix;
}

int32_t rd_i12(const fixed_text<120>& name, std::span<int32_t> pixels) {
    const std::size_t npix = pixels.size();
    file_closer f;
    std::vector<unsigned char> b;
    if (!open_first_record(f, name.trim(), name.view(), b, 2 * npix, npix)) return 1;
    if (b.size() < 2 * npix || !read_record(f.fp, b.data() + npix, npix)) {
        console::line() << "8 bits image ";
        for (std::size_t i = 0; i < npix; ++i) pixels[i] = b[i];
    } else {
        console::line() << " Image 12 bits";
        for (std::size_t i = 0; i < npix; ++i) pixels[i] = b[2 * i] + 256 * b[2 * i + 1];
    }
    const auto [lo, hi] = std::minmax_element(pixels.begin(), pixels.end());
    console::line() << "Intensite min/max: " << *lo << *hi;
    console::line();
    return 0;
}

int32_t rd_i12_only(const fixed_text<64>& name, std::span<int8_t> bytes) {
    const std::size_t npix = bytes.size() / 2;
    console::line() << "Opening " << name.view();
    file_closer f;
    std::vector<unsigned char> rec;
    if (!open_first_record(f, name.trim(), name.view(), rec, npix, npix)) return 1;
    for (std::size_t i = 0; i < npix; ++i) bytes[i] = static_cast<int8_t>(rec[i]);
    if (!read_record(f.fp, rec.data(), npix)) {
        console::line() << "problems during read operation";
        return 0;
    }
    for (std::size_t i = 0; i < npix; ++i) bytes[npix + i] = static_cast<int8_t>(rec[i]);
    return 0;
}
