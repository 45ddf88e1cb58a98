#include "synthpair.hpp"
