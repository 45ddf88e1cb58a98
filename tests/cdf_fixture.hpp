// Former name of the test kit's netCDF fixtures.
#pragma once

#include "kit/cdf.hpp"
