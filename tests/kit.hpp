// The test kit: netCDF fixtures and their reader, scratch directories, stage and program runners.
#pragma once

#include "kit/cdf.hpp"
#include "kit/programs.hpp"
#include "kit/scratch.hpp"
#include "stage_run.hpp"
