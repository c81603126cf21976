#include "platform/terminal.hpp"

#include "platform/windows/console_writer.hpp"

namespace tw::platform {

// A console answers GetConsoleMode; a file, a pipe and the NUL device
// (which is a character device too) do not.
bool standard_stream_is_terminal(StandardStream stream) {
    const HANDLE handle = win::standard_handle(stream);
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace tw::platform
