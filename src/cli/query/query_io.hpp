// Where a query command writes and which clock it reads: standard output
// and standard error with the real clock, or streams and a fixed clock in
// tests; and whether `out` is shown on a terminal.
#pragma once

#include <iostream>

#include "core/clock.hpp"

namespace tw::cli {

struct QueryIo {
    std::ostream& out = std::cout;
    std::ostream& err = std::cerr;
    const Clock& clock = *system_clock();
    // Output shown on a terminal has its control characters escaped even
    // where it is otherwise written byte for byte (a whole stored file).
    bool out_is_terminal = false;
};

}  // namespace tw::cli
