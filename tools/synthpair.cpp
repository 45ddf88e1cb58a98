/*
 * Makes pairs of particle images that differ by a known displacement, and writes images as PNG or
 * raw bytes. Both make_pair overloads end in make, which seeds the particles, renders each image
 * into a plane of doubles and has finish turn it into grey samples. One random_source supplies
 * positions and peaks, then the noise of A, then that of B, so changing the order of draws changes
 * the images for a given seed. PNG output ends in write_png_rows and raw output in write_bytes;
 * failures leave as exceptions.
 */
#include "synthpair.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <random>
#include <stdexcept>

namespace synth {

namespace {

// Uniform doubles in [0, 1) and standard normals from a fully specified engine.
class random_source {
public:
    explicit random_source(uint64_t seed) : e_(seed) {}
    // The top 53 of 64 bits fill a double's mantissa exactly, so the largest result is 1 - 2^-53
    // and 1 is not reached.
    double uniform() { return static_cast<double>(e_() >> 11) * 0x1.0p-53; }
    // Box-Muller: two uniforms give two independent normals, the second kept in spare_ for the
    // next call.
    double normal() {
        if (has_spare_) {
            has_spare_ = false;
            return spare_;
        }
        double u1 = 0;
        // Zero is redrawn because its logarithm is infinite.
        do u1 = uniform();
        while (u1 <= 0);
        const double u2 = uniform();
        const double r = std::sqrt(-2.0 * std::log(u1));
        const double t = 2.0 * 3.14159265358979323846 * u2;
        spare_ = r * std::sin(t);
        has_spare_ = true;
        return r * std::cos(t);
    }

private:
    std::mt19937_64 e_;
    double spare_ = 0;
    bool has_spare_ = false;
};

// Centre in pixel coordinates, possibly outside the image, and peak in grey levels.
struct particle {
    double x, y, peak;
};

// Adds the particles to a plane of nx * ny values in file order.
void render(std::vector<double>& plane, int32_t nx, int32_t ny, const std::vector<particle>& ps, double diameter) {
    // A Gaussian falls to e^-2 at two sigma from its centre, so the diameter there is four sigma.
    const double sigma = diameter / 4.0;
    const double k = 1.0 / (std::sqrt(2.0) * sigma);
    const double centre = 2.0 * std::erf(0.5 * k);  // share of a centred particle along one axis
    // 1.5 diameters are six sigma, beyond which the light is negligible. A diameter of 3 gives
    // ceil(4.5) + 1 = 6, so the tables hold 13 entries.
    const int32_t reach = static_cast<int32_t>(std::ceil(1.5 * diameter)) + 1;
    std::vector<double> gx(2 * reach + 1), gy(2 * reach + 1);
    for (const particle& p : ps) {
        // Particles that cannot reach the image (or are not finite) are skipped.
        if (!(p.x > -reach && p.x < nx + 1.0 + reach && p.y > -reach && p.y < ny + 1.0 + reach)) continue;
        // The test above has bounded the coordinates, so rounding them to 32 bits cannot overflow
        // for ordinary image sizes.
        const int32_t cx = static_cast<int32_t>(std::lround(p.x)), cy = static_cast<int32_t>(std::lround(p.y));
        for (int32_t i = -reach; i <= reach; ++i) {
            // The Gaussian is separable, so a pixel's integral is the product of one factor per
            // axis. Dividing by centre makes the factor 1 for a particle exactly on the pixel.
            gx[i + reach] = (std::erf((cx + i + 0.5 - p.x) * k) - std::erf((cx + i - 0.5 - p.x) * k)) / centre;
            gy[i + reach] = (std::erf((cy + i + 0.5 - p.y) * k) - std::erf((cy + i - 0.5 - p.y) * k)) / centre;
        }
        for (int32_t j = -reach; j <= reach; ++j) {
            const int32_t y = cy + j;
            if (y < 1 || y > ny) continue;
            for (int32_t i = -reach; i <= reach; ++i) {
                const int32_t x = cx + i;
                if (x < 1 || x > nx) continue;
                // Row ny is stored first: with nx = ny = 256, pixel (1, 256) is element 0 and (1,
                // 1) is element 65280. Overlapping particles add up.
                plane[static_cast<std::size_t>(x - 1) + static_cast<std::size_t>(ny - y) * nx] +=
                    p.peak * gx[i + reach] * gy[j + reach];
            }
        }
    }
}

grey_image finish(const std::vector<double>& plane, const pair_options& o, random_source& rnd) {
    grey_image img;
    img.nx = o.nx;
    img.ny = o.ny;
    img.bits = o.bits;
    img.samples.resize(plane.size());
    const double full = o.bits == 16 ? 65535.0 : 255.0;
    for (std::size_t k = 0; k < plane.size(); ++k) {
        double v = plane[k] + o.background * full;
        // With zero noise nothing is drawn from rnd.
        if (o.noise > 0) v += o.noise * rnd.normal();
        // Clamping comes before rounding so that the value fits the sample type.
        img.samples[k] = static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, full)));
    }
    return img;
}

image_pair make(const pair_options& o, double margin, const displacement_field& uv) {
    if (o.nx < 1 || o.ny < 1) throw std::invalid_argument("synth::make_pair: image size must be positive");
    if (o.bits != 8 && o.bits != 16) throw std::invalid_argument("synth::make_pair: bits must be 8 or 16");
    // Written as a negation so that NaN is refused too.
    if (!(o.diameter > 0)) throw std::invalid_argument("synth::make_pair: particle diameter must be positive");
    random_source rnd(o.seed);
    const double x0 = 0.5 - margin, x1 = o.nx + 0.5 + margin;
    const double y0 = 0.5 - margin, y1 = o.ny + 0.5 + margin;
    // The default options give 288 * 288 * 0.02 = 1658.88, hence 1659 particles. A negative
    // density gives none.
    const auto count = static_cast<std::size_t>(std::llround(std::max(0.0, o.density * (x1 - x0) * (y1 - y0))));
    const double full = o.bits == 16 ? 65535.0 : 255.0;
    std::vector<particle> pa(count), pb(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Three separate statements fix the draw order x, y, peak; the displacement field takes no
        // part in it.
        const double x = x0 + (x1 - x0) * rnd.uniform();
        const double y = y0 + (y1 - y0) * rnd.uniform();
        const double peak = o.peak * full * (o.dimmest + (1.0 - o.dimmest) * rnd.uniform());
        // Starting from zero, a field that leaves u or v unset means no shift on that axis.
        double u = 0, v = 0;
        uv(x, y, u, v);
        pa[i] = {x, y, peak};
        pb[i] = {x + u, y + v, peak};
    }
    const std::size_t n = static_cast<std::size_t>(o.nx) * static_cast<std::size_t>(o.ny);
    std::vector<double> plane_a(n, 0.0), plane_b(n, 0.0);
    render(plane_a, o.nx, o.ny, pa, o.diameter);
    render(plane_b, o.nx, o.ny, pb, o.diameter);
    image_pair r;
    r.a = finish(plane_a, o, rnd);
    r.b = finish(plane_b, o, rnd);
    return r;
}

// libpng writing with its errors turned into a false result.
void png_error_jump(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_warning_ignore(png_structp, png_const_charp) {}

// Errors inside libpng jump back to the setjmp here. No object with a destructor is created in
// this function, since longjmp would not run it; the caller owns everything.
bool write_png_core(png_structp png, png_infop info, std::FILE* fp, uint32_t width, uint32_t height, int bit_depth,
                    int color_type, bool interlaced, png_colorp palette, int palette_size, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, fp);
    png_set_IHDR(png, info, width, height, bit_depth, color_type,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (palette_size > 0) png_set_PLTE(png, info, palette, palette_size);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    if (interlaced) png_set_interlace_handling(png);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

// Owns the file and the libpng state, so every throw in write_png_rows releases whatever had been
// created by then.
struct png_writer {
    std::FILE* fp = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~png_writer() {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
        if (fp) std::fclose(fp);
    }
};

int channels_of(int color_type) {
    switch (color_type) {
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
        // Plain grey and palette images store one value per pixel.
        default: return 1;
    }
}

}  // namespace

image_pair make_pair(const pair_options& o, double dx, double dy) {
    // Particles must be able to enter B from outside A. For dx = 20, dy = 0 and diameter 3 the
    // margin grows from 16 to 26; this also changes the particle count and positions, so A differs
    // from that of a small shift with the same seed.
    const double margin = std::max(o.margin, std::max(std::abs(dx), std::abs(dy)) + 2.0 * o.diameter);
    return make(o, margin, [dx, dy](double, double, double& u, double& v) {
        u = dx;
        v = dy;
    });
}

// The margin is used as given, so it should cover the field's largest displacement near the edges.
image_pair make_pair(const pair_options& o, const displacement_field& uv) { return make(o, o.margin, uv); }

void write_png_rows(const std::string& path, uint32_t width, uint32_t height, int bit_depth, int color_type,
                    const std::vector<unsigned char>& rows, bool interlaced) {
    // Rows are padded to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
    const std::size_t rowbytes =
        (static_cast<std::size_t>(width) * channels_of(color_type) * static_cast<std::size_t>(bit_depth) + 7) / 8;
    // Checked before the file is opened, so short data leaves an existing file untouched. Surplus
    // bytes are ignored.
    if (rows.size() < rowbytes * height) throw std::runtime_error("write " + path + ": too few bytes for the rows");
    std::vector<png_bytep> row_ptrs(height);
    for (uint32_t i = 0; i < height; ++i)
        row_ptrs[i] = const_cast<png_bytep>(rows.data()) + static_cast<std::size_t>(i) * rowbytes;
    std::vector<png_color> palette;
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
        const int n = 1 << bit_depth;
        for (int i = 0; i < n; ++i) {
            // An even grey ramp over the full range: 2 bits give 0, 85, 170, 255.
            const auto g = static_cast<png_byte>(i * 255 / (n - 1));
            palette.push_back({g, g, g});
        }
    }
    png_writer w;
    w.fp = std::fopen(path.c_str(), "wb");
    if (!w.fp) throw std::runtime_error("write " + path + ": cannot create the file");
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_jump, png_warning_ignore);
    if (w.png) w.info = png_create_info_struct(w.png);
    if (!w.png || !w.info) throw std::runtime_error("write " + path + ": cannot create the PNG state");
    if (!write_png_core(w.png, w.info, w.fp, width, height, bit_depth, color_type, interlaced, palette.data(),
                        static_cast<int>(palette.size()), row_ptrs.data()))
        throw std::runtime_error("write " + path + ": PNG library error");
    // Buffered data may fail only now, and the destructor ignores the result of fclose.
    if (std::fflush(w.fp) != 0) throw std::runtime_error("write " + path + ": write error");
}

void write_grey_png(const std::string& path, int32_t nx, int32_t ny, int32_t bits,
                    const std::vector<uint16_t>& samples) {
    if (bits != 8 && bits != 16) throw std::invalid_argument("write " + path + ": bits must be 8 or 16");
    const std::size_t n = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    if (nx < 1 || ny < 1 || samples.size() < n) throw std::invalid_argument("write " + path + ": bad image size");
    std::vector<unsigned char> rows;
    rows.reserve(n * (bits / 8));
    for (std::size_t k = 0; k < n; ++k) {
        // A sample 0x1234 becomes the bytes 12 34; with 8 bits only the low byte is kept.
        if (bits == 16) rows.push_back(static_cast<unsigned char>(samples[k] >> 8));
        rows.push_back(static_cast<unsigned char>(samples[k] & 0xFF));
    }
    write_png_rows(path, static_cast<uint32_t>(nx), static_cast<uint32_t>(ny), bits, PNG_COLOR_TYPE_GRAY, rows);
}

void write_png(const std::string& path, const grey_image& img) {
    write_grey_png(path, img.nx, img.ny, img.bits, img.samples);
}

void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) throw std::runtime_error("write " + path + ": cannot create the file");
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
    // fclose stands first so that it runs even after a short write.
    if (std::fclose(fp) != 0 || !ok) throw std::runtime_error("write " + path + ": write error");
}

void write_raw8(const std::string& path, const grey_image& img) {
    std::vector<unsigned char> b(img.samples.size());
    for (std::size_t k = 0; k < b.size(); ++k) b[k] = static_cast<unsigned char>(img.samples[k] & 0xFF);
    write_bytes(path, b);
}

// Each sample is stored whole, without masking to 12 bits: 0x0ABC becomes BC 0A.
void write_raw12(const std::string& path, const grey_image& img) {
    std::vector<unsigned char> b(2 * img.samples.size());
    for (std::size_t k = 0; k < img.samples.size(); ++k) {
        b[2 * k] = static_cast<unsigned char>(img.samples[k] & 0xFF);
        b[2 * k + 1] = static_cast<unsigned char>(img.samples[k] >> 8);
    }
    write_bytes(path, b);
}

}  // namespace synth
