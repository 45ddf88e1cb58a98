/*
 * Returns at once and leaves the state passed to it unchanged.
 */
#include "defaultmesh.hpp"

void defaultmesh(qel1_state& s) { (void)s; }
