#include "platform/standard_streams.hpp"

#include <iostream>
#include <utility>

#include "platform/console_text.hpp"
#include "platform/terminal.hpp"
#include "util/text.hpp"

namespace tw::platform {

LineBuffer::LineBuffer(Writer writer, bool line_by_line) : writer_(std::move(writer)), line_by_line_(line_by_line) {}

bool LineBuffer::finish() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return hand_on(held_.size());
}

LineBuffer::int_type LineBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    const std::lock_guard<std::mutex> lock(mutex_);
    return add(std::string_view(&ch, 1)) ? c : traits_type::eof();
}

std::streamsize LineBuffer::xsputn(const char* s, std::streamsize n) {
    if (n <= 0) return 0;
    const std::lock_guard<std::mutex> lock(mutex_);
    return add(std::string_view(s, static_cast<std::size_t>(n))) ? n : 0;
}

int LineBuffer::sync() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return hand_on_lines() ? 0 : -1;
}

bool LineBuffer::add(std::string_view text) {
    held_.append(text);
    if (line_by_line_ && text.find('\n') != std::string_view::npos) return hand_on_lines();
    if (held_.size() < kGatherBytes) return true;
    if (held_.find('\n') != std::string::npos) return hand_on_lines();
    // One line longer than what is gathered: its pieces are cut between
    // characters, never inside one (the last, perhaps unfinished, one
    // waits). Bytes that are no UTF-8 have no character to keep whole.
    const std::size_t last = floor_char_boundary(held_, held_.size() - 1);
    return hand_on(held_.size() - last <= 4 ? last : held_.size());
}

bool LineBuffer::hand_on(std::size_t count) {
    if (count == 0) return true;
    const bool written = writer_(std::string_view(held_).substr(0, count));
    // What could not be written is dropped, so a gone console or a closed
    // pipe does not make the program hold its output for ever.
    held_.erase(0, count);
    return written;
}

bool LineBuffer::hand_on_lines() {
    const std::size_t end = held_.rfind('\n');
    return end == std::string::npos || hand_on(end + 1);
}

namespace {

LineBuffer* g_output = nullptr;
LineBuffer* g_error = nullptr;

LineBuffer* standard_buffer(StandardStream stream) {
    // Never destroyed: output written while the process ends still has
    // its buffer.
    return new LineBuffer([stream](std::string_view text) { return write_standard(stream, text).empty(); },
                          standard_stream_is_terminal(stream));
}

}  // namespace

void install_standard_streams() {
    if (g_output) return;
    g_output = standard_buffer(StandardStream::Output);
    g_error = standard_buffer(StandardStream::Error);
    std::cout.rdbuf(g_output);
    std::cerr.rdbuf(g_error);
}

void flush_standard_streams() {
    for (LineBuffer* buffer : {g_output, g_error})
        if (buffer) (void)buffer->finish();
}

}  // namespace tw::platform
