/*
 * Hands the command line to ospen_main and returns its exit status.
 */
#include "ospen.hpp"

int main(int argc, char** argv) { return ospen::ospen_main(argc, argv); }
