// Where a query command writes and which clock it reads: standard output
// and standard error with the real clock, or streams and a fixed clock in
// tests.
#pragma once

#include <iostream>

#include "core/clock.hpp"

namespace tw::cli {

struct QueryIo {
    std::ostream& out = std::cout;
    std::ostream& err = std::cerr;
    const Clock& clock = *system_clock();
};

}  // namespace tw::cli
