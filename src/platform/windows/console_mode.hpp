// Turning on a Windows console's processing of escape sequences, decided
// from what the console answers: its output mode, and whether it accepts
// the mode with ENABLE_VIRTUAL_TERMINAL_PROCESSING added (consoles before
// Windows 10 refuse it).
#pragma once

#include <optional>

#include "platform/windows/win32.hpp"

namespace tw::platform::win {

// One console output handle's mode (a fake in tests).
class ConsoleOutputMode {
public:
    virtual ~ConsoleOutputMode() = default;
    // Nothing when the handle is no console (a file, a pipe).
    virtual std::optional<DWORD> get() const = 0;
    virtual bool set(DWORD mode) = 0;
};

// Whether escape sequences written to the handle give colour rather than
// text: true when it is no console or its processing of them is (now) on;
// false when the console refuses to turn it on.
bool enable_escape_sequences(ConsoleOutputMode& console);

}  // namespace tw::platform::win
