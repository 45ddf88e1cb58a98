// All records of one correlation run; main owns one instance and hands it to every stage.
#pragma once

#include "cfgxml.hpp"
#include "modcorr.hpp"
#include "modgrille.hpp"
#include "modhart.hpp"
#include "modimage.hpp"
#include "modmek.hpp"
#include "modnetcdf.hpp"
#include "modresultats.hpp"
#include "peakopt.hpp"

namespace qel1 {

struct qel1_state {
    modsys sys;
    modmek mek;
    modimage img;
    modexchg exchg;
    modgrille grid;
    modcorr corr;
    modhart hart;
    peakopt fit;
    modresultats res;
    modnetcdf cdf;
    cfgxml xml;  // configuration-file library state (XML configuration style)
};

}  // namespace qel1
