#include "platform/process_setup.hpp"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/windows/win32.hpp"

namespace tw::platform {

// Windows has no SIGPIPE: a write to a closed socket fails with an error.
// The console shows UTF-8 as it is written. Standard output and error
// carry bytes as written: in text mode every "\n" would become "\r\n",
// so a stored file printed whole (`diff --before`) would not come out as
// it was, and one with "\r\n" lines would gain a second '\r'.
void prepare_process() {
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace tw::platform
