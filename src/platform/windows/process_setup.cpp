#include "platform/process_setup.hpp"

#include "platform/windows/win32.hpp"

namespace tw::platform {

// Windows has no SIGPIPE: a write to a closed socket fails with an error.
// The console shows UTF-8 as it is written.
void prepare_process() {
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
}

}  // namespace tw::platform
