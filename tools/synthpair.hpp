// Synthetic particle-image pairs with a known displacement field, and small image-file writers.
//
// Coordinates are those of the correlation program's images: x = 1..nx along a row, y = 1..ny
// growing upwards, so the first row of the file is y = ny. Pixel (x, y) covers
// [x - 0.5, x + 0.5] x [y - 0.5, y + 0.5].
//
// Displacement convention: a particle at (x, y) in image A appears at (x + u(x, y), y + v(x, y))
// in image B. With a uniform shift (dx, dy) the pattern of B is that of A moved by dx pixels along
// the rows and dy pixels upwards (towards the first file row), which is the displacement the
// correlation measures.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace synth {

// A grey image in file order: sample (row r, column c), r = 0 the first (top) file row, is
// samples[r * nx + c]. Pixel (x, y) is samples[(x - 1) + (ny - y) * nx].
struct grey_image {
    int32_t nx = 0, ny = 0;
    int32_t bits = 8;               // 8 or 16 (12 for raw camera data)
    std::vector<uint16_t> samples;  // nx * ny grey levels

    uint16_t at(int32_t x, int32_t y) const { return samples[index(x, y)]; }
    uint16_t& at(int32_t x, int32_t y) { return samples[index(x, y)]; }
    std::size_t index(int32_t x, int32_t y) const {
        return static_cast<std::size_t>(x - 1) + static_cast<std::size_t>(ny - y) * static_cast<std::size_t>(nx);
    }
};

struct pair_options {
    int32_t nx = 256, ny = 256;
    int32_t bits = 8;           // 8 or 16
    uint64_t seed = 1;
    double density = 0.02;      // particles per pixel
    double diameter = 3.0;      // particle image diameter at e^-2 of the peak, pixels
    double peak = 0.8;          // peak of the brightest particle, fraction of the full grey scale
    double dimmest = 0.5;       // peak of the dimmest particle relative to the brightest
    double background = 0.04;   // uniform background, fraction of the full grey scale
    double noise = 0.0;         // standard deviation of additive Gaussian noise, grey levels
    double margin = 16.0;       // particles are seeded this far beyond the image on every side
};

struct image_pair {
    grey_image a, b;
};

// Displacement (u, v) of the particle at (x, y) of image A.
using displacement_field = std::function<void(double x, double y, double& u, double& v)>;

// Deterministic for given options. Particles are placed uniformly over the image grown by the
// margin (for a uniform shift, by at least the shift plus twice the diameter); each pixel takes
// the integral of every particle's Gaussian over its area, scaled so that a particle centred on
// a pixel gives that pixel its peak; then background and noise are added (noise drawn
// independently for A and B), and the value is rounded and clamped to the grey scale.
image_pair make_pair(const pair_options& o, double dx, double dy);
image_pair make_pair(const pair_options& o, const displacement_field& uv);

// File writers; each throws std::runtime_error naming the file when it fails.
// Grey PNG of 8 or 16 bits (16-bit samples most significant byte first, as PNG stores them).
void write_png(const std::string& path, const grey_image& img);
void write_grey_png(const std::string& path, int32_t nx, int32_t ny, int32_t bits,
                    const std::vector<uint16_t>& samples);
// Any PNG from rows as stored (height rows of rowbytes bytes, rowbytes = ceil(width * channels *
// bit_depth / 8)); colour_type is a PNG_COLOR_TYPE_* value (a grey palette is written for palette
// images). For the odd cases: 1/2/4-bit, palette, RGB, grey with alpha, interlaced.
void write_png_rows(const std::string& path, uint32_t width, uint32_t height, int bit_depth, int color_type,
                    const std::vector<unsigned char>& rows, bool interlaced = false);
// Raw camera files in file order: one byte per pixel (samples cut to 8 bits), or two bytes per
// pixel, least significant first (12-bit data).
void write_raw8(const std::string& path, const grey_image& img);
void write_raw12(const std::string& path, const grey_image& img);
// Bytes as given (truncated files, odd lengths).
void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes);

// Fills an image table indexed (x, y) from -99 to n + 100 (the correlation program's layout, a
// margin of 100 zeros): resize(lo1, hi1, lo2, hi2, fill) and operator()(x, y) are all it needs.
template <class Table>
void fill_table(Table& t, const grey_image& img) {
    t.resize(-99, img.nx + 100, -99, img.ny + 100, 0);
    for (int32_t y = 1; y <= img.ny; ++y)
        for (int32_t x = 1; x <= img.nx; ++x) t(x, y) = img.at(x, y);
}

}  // namespace synth
