/*
 * Writes text to standard output or error by handing win::write_text a StandardHandle backed by
 * the real stream. A console gets the text through WriteConsoleW; anything else gets the bytes
 * through OsFile's write_all.
 */
#include "platform/console_text.hpp"

#include "platform/os_file.hpp"
#include "platform/terminal.hpp"
#include "platform/windows/console_writer.hpp"

namespace tw::platform {

namespace {

class SystemStandardHandle final : public win::StandardHandle {
public:
    explicit SystemStandardHandle(StandardStream stream) : stream_(stream), handle_(win::standard_handle(stream)) {}

    // Console detection goes through standard_stream_is_terminal for the stream, not through
    // handle_.
    bool is_console() const override { return standard_stream_is_terminal(stream_); }

    std::optional<DWORD> write_console(std::wstring_view text, DWORD& error) override {
        DWORD written = 0;
        if (WriteConsoleW(handle_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) return written;
        error = GetLastError();
        return std::nullopt;
    }

    std::string write_bytes(std::string_view bytes) override {
        std::string error;
        // Returns whatever write_all left in error; write_text passes it on, and empty means
        // success.
        OsFile::standard(stream_).write_all(bytes, error);
        return error;
    }

private:
    StandardStream stream_;
    HANDLE handle_;
};

}  // namespace

std::string write_standard(StandardStream stream, std::string_view text) {
    SystemStandardHandle handle(stream);
    return win::write_text(handle, text);
}

}  // namespace tw::platform
