// The program's std::cout and std::cerr, handing the system whole lines:
// a line built from many pieces (`err << "error: " << chain << '\n'`)
// reaches the console in one write, so a console that does not join UTF-8
// split across writes still shows every character, and text one thread
// inserts whole is never mixed with another thread's. Output to a terminal is handed on line by line as
// each line ends; output to a file or a pipe is gathered into larger
// writes until the stream is flushed. A flush hands on the finished lines
// only; the last unfinished one goes at `flush_standard_streams`, which the
// program calls as it ends.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>

namespace tw::platform {

// A stream buffer that hands its text on in whole lines.
class LineBuffer final : public std::streambuf {
public:
    // Hands text on: true when it was written.
    using Writer = std::function<bool(std::string_view)>;

    // With `line_by_line` every finished line is handed on at once (a
    // terminal); without, lines are gathered until the stream is flushed
    // or `kGatherBytes` are held (a file or a pipe).
    LineBuffer(Writer writer, bool line_by_line);

    // Hands on everything held, an unfinished last line too; false when
    // the writer failed.
    bool finish();

    // What is gathered before it is handed on without a flush. A line
    // longer than this is handed on in pieces, each cut between characters.
    static constexpr std::size_t kGatherBytes = 64 * 1024;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    // With the lock held: adds text and hands on what is due.
    bool add(std::string_view text);
    // With the lock held: hands on the first `count` bytes held.
    bool hand_on(std::size_t count);
    // With the lock held: hands on every finished line held.
    bool hand_on_lines();

    std::mutex mutex_;
    Writer writer_;
    bool line_by_line_;
    std::string held_;
};

// Points std::cout and std::cerr at line buffers writing through
// `write_standard` (console_text.hpp), line by line where the stream is a
// terminal. Once, before anything is written.
void install_standard_streams();

// Hands on what the installed buffers still hold (nothing when they were
// not installed).
void flush_standard_streams();

}  // namespace tw::platform
