// Program entry: see cli/entry for the whole flow.
#include "cli/entry.hpp"

int main(int argc, char** argv) { tw::run_program(argc, argv); }
