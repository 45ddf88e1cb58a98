// Record modresultats of the correlation program: the peak found on each node's plane.
#pragma once

#include "table.hpp"

namespace qel1 {

struct modresultats {
    table1<float> ur{"ur"};            // (node): peak position along x, plane index units
    table1<float> vr{"vr"};            // (node): peak position along y, plane index units
    table1<float> corrval{"corrval"};  // (node): value of the fitted surface at the peak
};

}  // namespace qel1
