/*
 * Hands the command line to norva::run and returns its exit code.
 */
#include "composition/run.hpp"

int main(int argc, char** argv) { return norva::run(argc, argv); }
