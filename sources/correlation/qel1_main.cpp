/*
 * Passes the arguments to qel1_main and returns its exit status.
 */
#include "qel1.hpp"

int main(int argc, char** argv) { return qel1::qel1_main(argc, argv); }
