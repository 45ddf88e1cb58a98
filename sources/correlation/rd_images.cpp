#include "rd_images.hpp"

void rd_images(qel1_state& s) { (void)s; }
