/*
 * Loads the image pair named in the configuration into two pixel tables and prints their
 * statistics. The name of the first image decides the path: PNG files are decoded and their real
 * size replaces the configured one, while raw files must fit the configured size. Both paths end
 * in the same placement of samples, with y counted upwards from the last row of the file. Whatever
 * prevents a usable pair ends the run by an exception.
 */
#include "rd_images.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "console.hpp"
#include "name_field.hpp"
#include "rd_i12.hpp"
#include "read_png.hpp"
#include "stop.hpp"

namespace {

// The error_code overload keeps a failed lookup from throwing, so it counts as a missing file.
bool file_exists(const std::string& name) {
    std::error_code ec;
    return !name.empty() && std::filesystem::exists(name, ec);
}

// Each side gets a margin of 100 zero pixels: nx = 1000 gives columns -99 to 1100, 1200 in all.
// The limit `largest` keeps nx + 100 within int32_t, and the element count is formed in 64 bits
// for the same reason.
void allocate_image(table2<int32_t>& t, int32_t nx, int32_t ny) {
    constexpr int32_t largest = std::numeric_limits<int32_t>::max() - 100;
    // With the margin, the table's element count must also be one a table can hold.
    const uint64_t elements = (static_cast<uint64_t>(nx) + 200) * (static_cast<uint64_t>(ny) + 200);
    if (nx > largest || ny > largest || elements > std::vector<int32_t>().max_size())
        throw io_failure(std::string("allocate table ") + t.name() + ": image size " + std::to_string(nx) + " x " +
                         std::to_string(ny) + " too large");
    t.resize(-99, nx + 100, -99, ny + 100, 0);
}

// Sample s (from 0, file order) goes to pixel x = s mod nx + 1, y = ny - s div nx.
template <class Sample>
void place_samples(table2<int32_t>& t, int32_t nx, int32_t ny, Sample sample) {
    // Example with nx = 4, ny = 3: the row y = 3 takes samples 0 to 3, so sample 5 lands at x = 2,
    // y = 2.
    std::size_t s = 0;
    for (int32_t y = ny; y >= 1; --y)
        for (int32_t x = 1; x <= nx; ++x, ++s) t(x, y) = sample(s);
}

void convert_png(const modexchg& ex, table2<int32_t>& t, int32_t nx, int32_t ny) {
    const unsigned char* b = ex.in.data();
    if (ex.nbpp == 8) {
        place_samples(t, nx, ny, [b](std::size_t s) { return static_cast<int32_t>(b[s]); });
    } else if (ex.nbpp == 16) {
        // Samples of 16 bits are stored high byte first: the bytes 1 and 44 give 256 + 44 = 300.
        place_samples(t, nx, ny, [b](std::size_t s) { return 256 * b[2 * s] + b[2 * s + 1]; });
    }
    // Any other depth leaves the image at 0.
}

// Reads one image of a PNG pair into imagea (first) or imageb.
void read_png_image(qel1_state& s, const std::string& name, bool first) {
    modimage& img = s.img;
    modmek& m = s.mek;
    console::line() << "reading png";
    from_png(name, s.exchg);
    // A negative depth is how the decoder's failure shows here; it must be tested before the size
    // is used.
    if (s.exchg.nbpp < 0) {
        console::line() << "Can not read image :" << name;
        throw stop{};
    }
    const int32_t w = s.exchg.pngx, h = s.exchg.pngy;
    // References into the image record, so the assignments below replace the expected size of the
    // image being read.
    int32_t& nxr = first ? img.nxa : img.nxb;
    int32_t& nyr = first ? img.nya : img.nyb;
    // A size other than the configured one is only reported; reading goes on with the real size.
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
    table2<int32_t>& t = first ? img.imagea : img.imageb;
    allocate_image(t, m.nx, m.ny);
    console::line() << "nbpp" << s.exchg.nbpp;
    convert_png(s.exchg, t, m.nx, m.ny);
}

void read_png_pair(qel1_state& s, const std::string& a, const std::string& b) {
    read_png_image(s, a, true);
    read_png_image(s, b, false);
    const modimage& img = s.img;
    // Compares the sizes kept per image, because m.nx and m.ny hold only those of the image read
    // last.
    if (img.nxa != img.nxb || img.nya != img.nyb) {
        console::line() << "Images of different size :" << img.nxa << img.nya << img.nxb << img.nyb;
        throw stop{};
    }
}

void read_raw_pair(qel1_state& s) {
    modimage& img = s.img;
    modmek& m = s.mek;
    // Must come before the casts to size_t below, where a negative size would become a huge count.
    if (m.nx < 1 || m.ny < 1) {
        console::line() << "Raw image size must be at least 1 x 1 :" << m.namea.trimmed() << m.nx << m.ny;
        throw stop{};
    }
    console::line() << "allocating image A & B " << m.nx << m.ny;
    // The files must hold the configured size before any table is sized from it.
    const std::size_t npix = static_cast<std::size_t>(m.nx) * static_cast<std::size_t>(m.ny);
    for (const fixed_text<120>* name : {&m.namea, &m.nameb}) {
        if (!raw_file_holds(name->trim(), npix)) {
            console::line() << "Error reading image";
            throw stop{};
        }
    }
    allocate_image(img.imagea, m.nx, m.ny);
    allocate_image(img.imageb, m.nx, m.ny);
    // One buffer serves both files, so image A has to be placed before B is read over it.
    std::vector<int32_t> work(npix);
    if (rd_i12(m.namea, work) != 0) throw stop{};
    place_samples(img.imagea, m.nx, m.ny, [&work](std::size_t k) { return work[k]; });
    if (rd_i12(m.nameb, work) != 0) throw stop{};
    place_samples(img.imageb, m.nx, m.ny, [&work](std::size_t k) { return work[k]; });
    img.nxa = img.nxb = m.nx;
    img.nya = img.nyb = m.ny;
}

struct image_stats {
    int32_t min = 0, max = 0;
    float mean = 0;
};

// Minimum over the image proper, maximum and sum over the whole table (margin included).
image_stats stats(const table2<int32_t>& t, int32_t nx, int32_t ny) {
    image_stats r;
    // Without a table there is no d[0] to start from, and all values stay 0.
    if (!t.allocated()) return r;
    const int32_t* d = t.data();
    const std::size_t n = static_cast<std::size_t>(t.n1()) * static_cast<std::size_t>(t.n2());
    // 32 bits would not do: 4000 x 4000 pixels of 65535 already sum to about 1.05e12.
    int64_t sum = 0;
    int32_t mx = d[0];
    for (std::size_t k = 0; k < n; ++k) {
        sum += d[k];
        mx = std::max(mx, d[k]);
    }
    int32_t mn = 0;
    // The first pixel is taken unconditionally; otherwise the starting 0 would win over every
    // positive minimum.
    bool first = true;
    for (int32_t y = 1; y <= ny; ++y)
        for (int32_t x = 1; x <= nx; ++x)
            if (t.in(x, y) && (first || t(x, y) < mn)) {
                mn = t(x, y);
                first = false;
            }
    r.min = mn;
    r.max = mx;
    // The zeros of the margin add nothing to the sum, so dividing by nx and ny gives the mean of
    // the image proper.
    r.mean = static_cast<float>(sum) / static_cast<float>(nx) / static_cast<float>(ny);
    return r;
}

}  // namespace

void rd_images(qel1_state& s) {
    modmek& m = s.mek;
    m.namea = m.namea.adjustl();
    m.nameb = m.nameb.adjustl();
    console::line() << "rd_images" << m.namea.trimmed() << " & " << m.nameb.trimmed();
    const std::string a = m.namea.trim();

    // The tests run in this order: a name containing .png or .tif is settled without looking at
    // the disk, an existing file of another name is taken as raw, and only then is .png appended.
    if (m.namea.contains(".png")) {
        read_png_pair(s, a, m.nameb.trim());
    } else if (m.namea.contains(".tif")) {
        console::line() << "TIFF images are not supported :" << a;
        throw stop{};
    } else if (file_exists(a)) {
        read_raw_pair(s);
    } else if (file_exists(a + ".png")) {
        // The second name gets the suffix too, without a test of its own; the decision rests on
        // the first file alone.
        m.nameb = checked_name(m.nameb.trim() + ".png");
        read_png_pair(s, a + ".png", m.nameb.trim());
    } else {
        console::line() << "CANNOT FIND IMAGE FILES";
        throw stop{};
    }

    const modimage& img = s.img;
    const image_stats sa = stats(img.imagea, img.nxa, img.nya);
    const image_stats sb = stats(img.imageb, img.nxb, img.nyb);
    console::line() << sa.min << sa.max << sa.mean << sb.min;
    console::line() << sb.max << sb.mean;
}
