#include "lib/run.hpp"

int main(int argc, char** argv) { return norva::run(argc, argv); }
