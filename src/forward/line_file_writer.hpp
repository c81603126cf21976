// A buffered, append-only writer of whole text lines to one file.
//
// Lines collect in an 8192-byte buffer and reach the file when the buffer
// is full or on `flush`; a line of 8192 bytes or more goes straight to the
// file. Bytes of a failed buffer write-out stay buffered for the next try.
// When the file ends in the middle of a line (a write that failed part-way,
// or a file left that way earlier) a "\n" is written before the next line,
// so a torn line never swallows the one after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/os_file.hpp"

namespace tw {

inline constexpr std::size_t kLineBufferSize = 8192;

class LineFileWriter {
  public:
    // Opens (creating when missing) `path` for appending, never inherited
    // by child processes.
    // Throws tw::Error with the system's reason.
    static LineFileWriter open(const std::filesystem::path& path);

    LineFileWriter(LineFileWriter&& other) noexcept;
    LineFileWriter& operator=(LineFileWriter&& other) noexcept;
    LineFileWriter(const LineFileWriter&) = delete;
    LineFileWriter& operator=(const LineFileWriter&) = delete;
    // Flushes (errors ignored) and closes.
    ~LineFileWriter();

    // The file's length when it was opened (0 when it could not be read).
    std::uint64_t size_at_open() const { return size_at_open_; }

    // Appends one line (its "\n" included). Returns the bytes it adds to
    // the file: the line, plus one when a torn line had to be ended first.
    // Throws when the buffer write-out or the direct write fails.
    std::size_t write_line(std::string_view line);
    // Writes the buffer out; throws on failure.
    void flush();
    // Flushes, ignoring a failure, and closes.
    void close() noexcept;
    // Closes without writing the buffer out; buffered bytes are lost.
    void discard_and_close() noexcept;

  private:
    LineFileWriter(platform::OsFile file, std::string path, std::uint64_t size, bool ends_mid_line);
    [[noreturn]] void fail_writing(const std::string& error) const;

    platform::OsFile file_;
    std::string path_;
    std::string buffer_;
    std::uint64_t size_at_open_ = 0;
    bool ends_mid_line_ = false;
};

}  // namespace tw
