/*
 * Hands the command line to keldmark_main and returns its result as the exit status.
 */
#include "keldmark.hpp"

int main(int argc, char** argv) { return keldmark::keldmark_main(argc, argv); }
