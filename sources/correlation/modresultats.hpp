// Record modresultats of the correlation program: the peak found on each node's plane.
#pragma once

#include "table.hpp"

struct modresultats {
    table1<float> ur;       // (node): peak position along x, plane index units
    table1<float> vr;       // (node): peak position along y, plane index units
    table1<float> corrval;  // (node): value of the fitted surface at the peak
};
