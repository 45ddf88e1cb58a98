// All records of one correlation run; main owns one instance and hands it to every stage.
#pragma once

#include "modcorr.hpp"
#include "modgrille.hpp"
#include "modimage.hpp"
#include "modmek.hpp"
#include "modnetcdf.hpp"
#include "modresultats.hpp"
#include "peakopt.hpp"

struct qel1_state {
    modsys sys;
    modmek mek;
    modimage img;
    modgrille grid;
    modcorr corr;
    peakopt fit;
    modresultats res;
    modnetcdf cdf;
};
