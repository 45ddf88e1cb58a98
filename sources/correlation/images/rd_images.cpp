#include "rd_images.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "console.hpp"
#include "image_stats.hpp"
#include "name_field.hpp"
#include "rd_i12.hpp"
#include "read_png.hpp"
#include "stop.hpp"

namespace qel1 {

namespace {

bool file_exists(const std::string& name) {
    std::error_code ec;
    return !name.empty() && std::filesystem::exists(name, ec);
}

// An image of nx x ny pixels whose table, margin included, no table can hold is an io_failure.
void check_image_size(const table2<int32_t>& t, int32_t nx, int32_t ny) {
    constexpr int32_t largest = std::numeric_limits<int32_t>::max() - 100;
    const uint64_t elements = (static_cast<uint64_t>(nx) + 200) * (static_cast<uint64_t>(ny) + 200);
    if (nx > largest || ny > largest || elements > std::vector<int32_t>().max_size())
        throw io_failure(std::string("allocate table ") + t.name() + ": image size " + std::to_string(nx) + " x " +
                         std::to_string(ny) + " too large");
}

void allocate_image(table2<int32_t>& t, int32_t nx, int32_t ny) {
    check_image_size(t, nx, ny);
    t.resize(-99, nx + 100, -99, ny + 100, 0);
}

// Sample s (from 0, file order) goes to pixel x = s mod nx + 1, y = ny - s div nx.
void place_samples(table2<int32_t>& t, int32_t nx, int32_t ny, const std::vector<int32_t>& samples) {
    const int32_t* s = samples.data();
    for (int32_t y = ny; y >= 1; --y, s += nx) std::copy(s, s + nx, &t(1, y));
}

// Decodes 8- and 16-bit rows straight into the image table (created once the header is read),
// sample s of a row going to x = s + 1; other depths leave the image at 0. Rows read in one pass
// go through a buffer of one row; interlaced rows are built in the table, in the last rowbytes of
// their pixels' span, and widened once complete.
class table_rows final : public png_row_sink {
public:
    explicit table_rows(table2<int32_t>& t) : t_(t) {}
    void begin(const modexchg& ex, std::size_t rowbytes, int passes) override {
        allocate_image(t_, ex.pngx, ex.pngy);
        nx_ = ex.pngx;
        ny_ = ex.pngy;
        depth_ = ex.nbpp;
        rowbytes_ = rowbytes;
        in_table_ = passes > 1 && (depth_ == 8 || depth_ == 16);
        line_.assign(rowbytes, 0);
    }
    unsigned char* row(std::size_t r) override {
        if (!in_table_) return line_.data();
        return reinterpret_cast<unsigned char*>(pixels(r)) + (4 * static_cast<std::size_t>(nx_) - rowbytes_);
    }
    void end_row(std::size_t r) override {
        if (depth_ != 8 && depth_ != 16) return;
        if (in_table_) std::copy(row(r), row(r) + rowbytes_, line_.data());
        int32_t* dst = pixels(r);
        const unsigned char* b = line_.data();
        const std::size_t n = static_cast<std::size_t>(nx_);
        if (depth_ == 8) {
            for (std::size_t i = 0; i < n; ++i) dst[i] = b[i];
        } else {
            for (std::size_t i = 0; i < n; ++i) dst[i] = 256 * b[2 * i] + b[2 * i + 1];
        }
    }

private:
    // Pixel (1, ny - r): the first sample of file row r.
    int32_t* pixels(std::size_t r) { return &t_(1, ny_ - static_cast<int32_t>(r)); }

    table2<int32_t>& t_;
    int32_t nx_ = 0, ny_ = 0, depth_ = 0;
    std::size_t rowbytes_ = 0;
    bool in_table_ = false;
    std::vector<unsigned char> line_;
};

// Checks and messages of one image of a PNG pair, imagea (first) or imageb, once s.exchg holds
// the result of its reading.
void finish_png_image(qel1_state& s, const std::string& name, bool first) {
    modimage& img = s.img;
    modmek& m = s.mek;
    if (s.exchg.nbpp < 0) {
        console::line() << "Can not read image :" << name;
        throw stop{};
    }
    const int32_t w = s.exchg.pngx, h = s.exchg.pngy;
    int32_t& nxr = first ? img.nxa : img.nxb;
    int32_t& nyr = first ? img.nya : img.nyb;
    if (w != nxr || h != nyr) {
        console::line() << "Error in .qel, image size";
        if (first)
            console::line() << "Real image size is " << w << " " << h << " instead of " << nxr << " " << nyr;
        else
            console::line() << "Real image size is " << w << " " << h;
    }
    nxr = w;
    nyr = h;
    m.nx = w;
    m.ny = h;
    if (!first) console::line() << "Allocating imageB size " << m.nx << m.ny;
    console::line() << "nbpp" << s.exchg.nbpp;
}

struct pair_stats {
    image_stats a, b;
};

// One image of a PNG pair: read, decoded into its table, checked, and its statistics taken.
image_stats read_png_image(qel1_state& s, const std::string& name, bool first) {
    table2<int32_t>& t = first ? s.img.imagea : s.img.imageb;
    table_rows rows(t);
    png_file file;
    console::line() << "reading png";
    if (file.open(name, s.exchg) && !file.decode(s.exchg, rows)) {
        console::line() << "Error reading file";
        s.exchg.nbpp = -1;
    }
    finish_png_image(s, name, first);
    return table_stats(t, s.exchg.pngx, s.exchg.pngy);
}

pair_stats read_png_pair(qel1_state& s, const std::string& a, const std::string& b) {
    modimage& img = s.img;
    pair_stats st;
    st.a = read_png_image(s, a, true);
    st.b = read_png_image(s, b, false);
    if (img.nxa != img.nxb || img.nya != img.nyb) {
        console::line() << "Images of different size :" << img.nxa << img.nya << img.nxb << img.nyb;
        throw stop{};
    }
    return st;
}

// Each image's table is made once its file's data is there: a pipe or a device, whose length no
// check can confirm beforehand, thus allocates no more than what has arrived.
pair_stats read_raw_pair(qel1_state& s) {
    modimage& img = s.img;
    modmek& m = s.mek;
    if (m.nx < 1 || m.ny < 1) {
        console::line() << "Raw image size must be at least 1 x 1 :" << m.namea.trimmed() << m.nx << m.ny;
        throw stop{};
    }
    console::line() << "allocating image A & B " << m.nx << m.ny;
    // Regular files must hold the configured size before any table is sized from it.
    const std::size_t npix = static_cast<std::size_t>(m.nx) * static_cast<std::size_t>(m.ny);
    for (const fixed_text<120>* name : {&m.namea, &m.nameb}) {
        if (!raw_file_holds(name->trim(), npix)) {
            console::line() << "Error reading image";
            throw stop{};
        }
    }
    check_image_size(img.imagea, m.nx, m.ny);
    std::vector<int32_t> work;
    if (rd_i12(m.namea, npix, work, "raw_pixels") != 0) throw stop{};
    allocate_image(img.imagea, m.nx, m.ny);
    place_samples(img.imagea, m.nx, m.ny, work);
    if (rd_i12(m.nameb, npix, work, "raw_pixels") != 0) throw stop{};
    allocate_image(img.imageb, m.nx, m.ny);
    place_samples(img.imageb, m.nx, m.ny, work);
    img.nxa = img.nxb = m.nx;
    img.nya = img.nyb = m.ny;
    return {table_stats(img.imagea, img.nxa, img.nya), table_stats(img.imageb, img.nxb, img.nyb)};
}

}  // namespace

void rd_images(qel1_state& s) {
    modmek& m = s.mek;
    m.namea = m.namea.adjustl();
    m.nameb = m.nameb.adjustl();
    console::line() << "rd_images" << m.namea.trimmed() << " & " << m.nameb.trimmed();
    const std::string a = m.namea.trim();

    pair_stats st;
    if (m.namea.contains(".png")) {
        st = read_png_pair(s, a, m.nameb.trim());
    } else if (m.namea.contains(".tif")) {
        console::line() << "TIFF images are not supported :" << a;
        throw stop{};
    } else if (file_exists(a)) {
        st = read_raw_pair(s);
    } else if (file_exists(a + ".png")) {
        m.nameb = checked_name(m.nameb.trim() + ".png");
        st = read_png_pair(s, a + ".png", m.nameb.trim());
    } else {
        console::line() << "CANNOT FIND IMAGE FILES";
        throw stop{};
    }

    const image_stats &sa = st.a, &sb = st.b;
    console::line() << sa.min << sa.max << sa.mean << sb.min;
    console::line() << sb.max << sb.mean;
}

}  // namespace qel1
