#include "core/process_exit.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace tw {

void exit_process(int code) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace tw
