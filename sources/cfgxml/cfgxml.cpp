#include "cfgxml.hpp"
