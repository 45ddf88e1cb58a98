/*
 * Program entry: passes the arguments on and returns the exit status.
 */
#include "qel1.hpp"

int main(int argc, char** argv) { return qel1_main(argc, argv); }
