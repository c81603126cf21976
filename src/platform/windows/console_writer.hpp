// How text reaches a standard handle, decided from what the handle is: a
// console is given the text as UTF-16 through WriteConsoleW, which shows
// every character whatever the console's code page (a console handed UTF-8
// bytes shows a character split across two writes as garbage); a file or a
// pipe is given the UTF-8 bytes unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/console_text.hpp"
#include "platform/windows/win32.hpp"

namespace tw::platform::win {

// The process's handle of the stream (null or INVALID_HANDLE_VALUE when it
// has none, as a service).
HANDLE standard_handle(StandardStream stream);

// One standard handle as the writer sees it (a fake in tests).
class StandardHandle {
public:
    virtual ~StandardHandle() = default;
    // Whether the handle is a console (it answers GetConsoleMode).
    virtual bool is_console() const = 0;
    // One WriteConsoleW call: the UTF-16 units the console took, or
    // nothing with the system's error code in `error`.
    virtual std::optional<DWORD> write_console(std::wstring_view text, DWORD& error) = 0;
    // Every byte through WriteFile: empty, or the system's text.
    virtual std::string write_bytes(std::string_view bytes) = 0;
};

// Writes UTF-8 `text` to the handle: on a console the whole text as UTF-16
// in one call (invalid UTF-8 shown as U+FFFD), again for whatever part the
// console did not take; elsewhere the bytes as they are. Empty on success,
// else the system's text.
std::string write_text(StandardHandle& handle, std::string_view text);

}  // namespace tw::platform::win
