// Run parameters of the correlation program, filled by the configuration readers.
#pragma once

#include <cstdint>

#include "fixed_text.hpp"

namespace qel1 {

struct modsys {
    fixed_text<10> osname;
};

struct modmek {
    fixed_text<120> configfilename;
    int32_t cmx = 0;
    int32_t xml = 0;
    fixed_text<120> namea, nameb;
    fixed_text<120> fpix;
    fixed_text<120> maskname;
    fixed_text<1> yorn;
    fixed_text<120> fgrille;
    fixed_text<256> outputfilename;
    int32_t nx = 0, ny = 0;
    int32_t ibsx = 0, ibsy = 0;
    int32_t isrx = 0, isry = 0;
    int32_t dxshift = 0, dyshift = 0;
    int32_t xoffset = 0, yoffset = 0;
    float roi = 0;
    int32_t intensity_min = 0;
    int32_t level1 = 0, level2 = 0;
    int32_t test_seuil = 0;
    int32_t power4_dist = 0;
    int32_t indx = 0;
    int32_t indexx = 0;
    int32_t cpthart = 0, cpttoosmall = 0;
    int32_t cptnul = 0;

    // Carried values of the configuration formats; no stage reads them.
    int32_t correlation_min = 0;
    int32_t corrdec = 0;
    int32_t deform = 0;
    int32_t ratio = 0;
    float ratiodt = 0;
    int32_t ppasse = 0;
    int32_t power4 = 0;
    int32_t trulm = 0;
    fixed_text<120> oldnc;
    fixed_text<256> inputfilename;
};

// Makes the box sizes odd: ibsx, ibsy, isrx, isry in this order, an even value reduced by one.
// With report set, one line is printed per reduction (older configuration style).
void make_box_sizes_odd(modmek& mek, bool report);

// Intensity minimum given in percent of the range for the 8-bit (width 768) and 12-bit (width 1024)
// cameras, scaled to grey levels; other widths keep the value.
int32_t scaled_intensity_min(int32_t value, int32_t nx);

}  // namespace qel1
