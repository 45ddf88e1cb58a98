// Former name of the test kit's program runner.
#pragma once

#include "kit/programs.hpp"
