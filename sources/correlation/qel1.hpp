// The correlation program: one image pair and its configuration to one velocity-field file.
#pragma once

#include <string>
#include <vector>

#include "qel1_state.hpp"

namespace qel1 {

// Runs the whole program on the given arguments (without the program name) and state.
void qel1_run(qel1_state& s, const std::vector<std::string>& args);

// Entry point used by main: exit status of the run.
int qel1_main(int argc, char** argv);

}  // namespace qel1
