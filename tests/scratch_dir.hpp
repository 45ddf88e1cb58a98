// Former name of the test kit's scratch directory.
#pragma once

#include "kit/scratch.hpp"
