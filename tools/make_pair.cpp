// make_pair OUT_A.png OUT_B.png --size NX NY --shift DX DY [--seed S] [--density D] [--noise N] [--bits 8|16]
// Writes a synthetic particle-image pair whose particles move by (DX, DY) pixels from A to B
// (x along the rows, y upwards: towards the first row of the file).
#include <charconv>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "synthpair.hpp"

namespace {

const char* const usage =
    "usage: make_pair OUT_A.png OUT_B.png --size NX NY --shift DX DY [--seed S] [--density D] [--noise N] "
    "[--bits 8|16]\n";

// The whole text must be used up: "12x" parses as 12 but stops before the end, so it is refused.
// from_chars also takes no leading blank or plus sign.
template <class T>
bool parse(std::string_view s, T& v) {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

int main(int argc, char** argv) {
    synth::pair_options o;
    std::string out_a, out_b;
    double dx = 0, dy = 0;
    bool have_size = false, have_shift = false;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // Reads the argument after position i and moves i onto it only on success. The main loop
        // thus skips used values, and a negative shift such as "-3" is never mistaken for an
        // option.
        auto value = [&](auto& v) {
            if (i + 1 >= argc || !parse(argv[i + 1], v)) return false;
            ++i;
            return true;
        };
        bool ok = true;
        if (a == "--size") {
            // The calls run from left to right and end at the first failure, so NX is read before
            // NY and the range is checked last.
            ok = value(o.nx) && value(o.ny) && o.nx > 0 && o.ny > 0;
            have_size = true;
        } else if (a == "--shift") {
            ok = value(dx) && value(dy);
            have_shift = true;
        } else if (a == "--seed") {
            ok = value(o.seed);
        } else if (a == "--density") {
            ok = value(o.density) && o.density >= 0;
        } else if (a == "--noise") {
            ok = value(o.noise) && o.noise >= 0;
        } else if (a == "--bits") {
            ok = value(o.bits) && (o.bits == 8 || o.bits == 16);
        } else if (!a.empty() && a[0] != '-' && positional < 2) {
            (positional++ == 0 ? out_a : out_b) = std::string(a);
        } else {
            // Reached by unknown options, an empty argument and a third file name.
            ok = false;
        }
        if (!ok) {
            // After a failure i rests on the last argument accepted: "--size 64 abc" reports "64".
            std::fprintf(stderr, "make_pair: bad argument near \"%s\"\n%s", argv[i], usage);
            return 1;
        }
    }
    if (positional != 2 || !have_size || !have_shift) {
        std::fputs(usage, stderr);
        return 1;
    }
    // Bad options and failed writes arrive as exceptions and become exit code 1.
    try {
        const synth::image_pair p = synth::make_pair(o, dx, dy);
        synth::write_png(out_a, p.a);
        synth::write_png(out_b, p.b);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_pair: %s\n", e.what());
        return 1;
    }
    std::printf("make_pair: %s, %s: %d x %d, %d-bit, shift %g %g, seed %llu, density %g, noise %g\n", out_a.c_str(),
                out_b.c_str(), o.nx, o.ny, o.bits, dx, dy, static_cast<unsigned long long>(o.seed), o.density, o.noise);
    return 0;
}
