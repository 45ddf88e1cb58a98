#include "rd_i12.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "console.hpp"
#include "table.hpp"

namespace qel1 {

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

// Reads a pipe or a device in pieces, buf growing only with what has arrived, until size bytes or
// the end of the data; returns the count read (buf holds at least that many bytes).
std::size_t read_in_pieces(std::FILE* fp, std::vector<unsigned char>& buf, std::size_t size) {
    constexpr std::size_t piece = std::size_t{1} << 20;
    std::size_t got = 0;
    for (;;) {
        if (got == buf.size()) {
            if (got >= size) return got;
            const std::size_t next = std::min(size, std::max(piece, 2 * got));
            named_allocation("raw_bytes", {{1, static_cast<int64_t>(next)}}, 1, [&] { buf.resize(next); });
        }
        const std::size_t want = buf.size() - got;
        const std::size_t n = std::fread(buf.data() + got, 1, want, fp);
        got += n;
        if (n < want) return got;
    }
}

// Opens the file for reading only (a missing file is not created) and reads its first records, up to
// size bytes (size >= n), into buf: as many as a regular file holds, a regular file shorter than n
// bytes failing before any buffer is sized; a pipe or a device as much as it delivers. buf ends up
// holding n bytes, or size bytes when that many were there. Prints "Error reading image" and reports
// false when the open fails or fewer than n bytes are there. Nothing is opened for n = 0.
bool read_records(file_closer& f, const std::string& path, std::string_view name, std::vector<unsigned char>& buf,
                  std::size_t size, std::size_t n) {
    if (n > 0) f.fp = std::fopen(path.c_str(), "rb");
    if (!f.fp) {
        console::line() << "Error reading image";
        return false;
    }
    console::line() << "Reading image " << up_to_first_blank(name);
    const long long bytes = regular_size(f.fp);
    std::size_t got = 0;
    if (bytes < 0) {
        got = read_in_pieces(f.fp, buf, size);
    } else if (static_cast<unsigned long long>(bytes) >= n) {
        const std::size_t want = static_cast<unsigned long long>(bytes) < size ? n : size;
        assign_named(buf, "raw_bytes", want, static_cast<unsigned char>(0));
        got = std::fread(buf.data(), 1, want, f.fp);
    }
    if (got < n) {
        console::line() << "Error reading image";
        return false;
    }
    buf.resize(got < size ? n : size);
    return true;
}

// The raw file's bytes, npix of them (8-bit) or 2 x npix (12-bit), its depth by its length.
int32_t read_raw(const fixed_text<120>& name, std::size_t npix, std::vector<unsigned char>& b) {
    file_closer f;
    return read_records(f, name.trim(), name.view(), b, 2 * npix, npix) ? 0 : 1;
}

void convert(const std::vector<unsigned char>& b, std::span<int32_t> pixels) {
    const std::size_t npix = pixels.size();
    if (b.size() < 2 * npix) {
        console::line() << "8 bits image ";
        for (std::size_t i = 0; i < npix; ++i) pixels[i] = b[i];
    } else {
        console::line() << " Image 12 bits";
        for (std::size_t i = 0; i < npix; ++i) pixels[i] = b[2 * i] + 256 * b[2 * i + 1];
    }
    const auto [lo, hi] = std::minmax_element(pixels.begin(), pixels.end());
    console::line() << "Intensite min/max: " << *lo << *hi;
    console::line();
}

}  // namespace

bool raw_file_holds(const std::string& name, std::size_t npix) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return false;
    // Opening a pipe would wait for its writer, and closing it could lose the data.
    if (!S_ISREG(st.st_mode)) return true;
    file_closer f;
    f.fp = std::fopen(name.c_str(), "rb");
    return f.fp && static_cast<unsigned long long>(st.st_size) >= npix;
}

int32_t rd_i12(const fixed_text<120>& name, std::size_t npix, std::vector<int32_t>& pixels, const char* table) {
    std::vector<unsigned char> b;
    if (read_raw(name, npix, b) != 0) return 1;
    assign_named(pixels, table, npix, int32_t{0});
    convert(b, pixels);
    return 0;
}

int32_t rd_i12_only(const fixed_text<64>& name, std::span<int8_t> bytes) {
    const std::size_t npix = bytes.size() / 2;
    console::line() << "Opening " << name.view();
    file_closer f;
    std::vector<unsigned char> rec;
    if (!read_records(f, name.trim(), name.view(), rec, npix, npix)) return 1;
    for (std::size_t i = 0; i < npix; ++i) bytes[i] = static_cast<int8_t>(rec[i]);
    if (!read_record(f.fp, rec.data(), npix)) {
        console::line() << "problems during read operation";
        return 0;
    }
    for (std::size_t i = 0; i < npix; ++i) bytes[npix + i] = static_cast<int8_t>(rec[i]);
    return 0;
}

}  // namespace qel1
