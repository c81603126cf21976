#include "platform/process_setup.hpp"

#include <cstdio>

#include "platform/windows/win32.hpp"
// After windows.h.
#include <fcntl.h>
#include <io.h>

namespace tw::platform {

// Windows has no SIGPIPE: a write to a closed socket fails with an error.
// The console shows UTF-8 as it is written. Standard output and error carry
// the bytes the program writes, line ends "\n" as in the log lines, with no
// translation by the C runtime: piped or redirected output is the same on
// both systems.
void prepare_process() {
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace tw::platform
