#include "platform/terminal.hpp"

#include "platform/windows/win32.hpp"

namespace tw::platform {

// A console answers GetConsoleMode; a file, a pipe and the NUL device
// (which is a character device too) do not.
bool standard_output_is_terminal() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    return out != nullptr && out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode) != 0;
}

}  // namespace tw::platform
