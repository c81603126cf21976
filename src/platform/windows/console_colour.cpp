/*
 * Turns on escape-sequence processing for standard error by handing enable_escape_sequences a
 * ConsoleOutputMode backed by the process's standard error handle.
 */
#include "platform/console_colour.hpp"

#include "platform/windows/console_mode.hpp"

namespace tw::platform {

namespace {

class StandardErrorMode final : public win::ConsoleOutputMode {
public:
    std::optional<DWORD> get() const override {
        DWORD mode = 0;
        // A missing, invalid or non-console handle reports no mode, which enable_escape_sequences
        // takes as needing no change.
        if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE || !GetConsoleMode(handle_, &mode))
            return std::nullopt;
        return mode;
    }
    bool set(DWORD mode) override { return SetConsoleMode(handle_, mode); }

private:
    HANDLE handle_ = GetStdHandle(STD_ERROR_HANDLE);
};

}  // namespace

bool prepare_console_colour() {
    StandardErrorMode console;
    return win::enable_escape_sequences(console);
}

}  // namespace tw::platform
