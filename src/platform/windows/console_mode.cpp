#include "platform/windows/console_mode.hpp"

namespace tw::platform::win {

bool enable_escape_sequences(ConsoleOutputMode& console) {
    const std::optional<DWORD> mode = console.get();
    if (!mode) return true;  // a file or a pipe takes the bytes as they are
    if (*mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
    return console.set(*mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

}  // namespace tw::platform::win
