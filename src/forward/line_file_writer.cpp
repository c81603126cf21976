/*
 * Implements LineFileWriter. open appends to the file and reads its last byte through a second,
 * read-only handle to learn whether a line was left unfinished. write_line first ends a torn line,
 * then buffers the line, flushes, or writes it directly. flush writes the buffer and keeps any
 * unwritten tail. A direct write that writes part of a line before failing sets ends_mid_line_, so
 * the next line starts on a fresh line.
 */
#include "forward/line_file_writer.hpp"

#include <fmt/format.h>

#include <utility>

#include "platform/path_text.hpp"
#include "util/error.hpp"

namespace tw {

LineFileWriter LineFileWriter::open(const std::filesystem::path& path) {
    platform::OsFile file = platform::OsFile::open_append(path, platform::NewFileAccess::Shared);
    const std::optional<platform::OsFileStatus> status = file.status();
    const std::uint64_t size = status ? status->size : 0;
    // True when the regular file's last byte is not a line end.
    bool ends_mid_line = false;
    // Only a non-empty regular file is probed; a missing status counts as size 0 with no torn
    // line.
    if (status && status->regular && size > 0) {
        try {
            const std::optional<char> last = platform::OsFile::open_read(path).byte_at(size - 1);
            ends_mid_line = last && *last != '\n';
        } catch (const std::exception&) {
            // Unreadable: taken as ending in a whole line.
        }
    }
    return LineFileWriter(std::move(file), platform::utf8_from_path(path), size, ends_mid_line);
}

LineFileWriter::LineFileWriter(platform::OsFile file, std::string path, std::uint64_t size, bool ends_mid_line)
    : file_(std::move(file)), path_(std::move(path)), size_at_open_(size), ends_mid_line_(ends_mid_line) {
    buffer_.reserve(kLineBufferSize);
}

LineFileWriter::LineFileWriter(LineFileWriter&& other) noexcept
    : file_(std::move(other.file_)),
      path_(std::move(other.path_)),
      buffer_(std::move(other.buffer_)),
      size_at_open_(other.size_at_open_),
      ends_mid_line_(other.ends_mid_line_) {}

LineFileWriter& LineFileWriter::operator=(LineFileWriter&& other) noexcept {
    if (this != &other) {
        // close flushes before closing, with errors ignored, so the lines buffered for the old
        // file are written if possible.
        close();
        file_ = std::move(other.file_);
        path_ = std::move(other.path_);
        buffer_ = std::move(other.buffer_);
        size_at_open_ = other.size_at_open_;
        ends_mid_line_ = other.ends_mid_line_;
    }
    return *this;
}

LineFileWriter::~LineFileWriter() {
    close();
}

std::size_t LineFileWriter::write_line(std::string_view line) {
    // added counts the bytes the file gains: a 100-byte line after a tear returns 101.
    std::size_t added = line.size();
    if (ends_mid_line_) {
        // The buffer is empty here: the tear happened at its last write-out.
        buffer_.insert(buffer_.begin(), '\n');
        ends_mid_line_ = false;
        ++added;
    }
    const std::size_t free =
        buffer_.size() < kLineBufferSize ? kLineBufferSize - buffer_.size() : 0;
    // The strict comparison keeps the buffer below kLineBufferSize, so a line that would exactly
    // fill it forces a write-out first.
    if (line.size() < free) {
        buffer_.append(line);
        return added;
    }
    flush();
    if (line.size() < kLineBufferSize) {
        buffer_.append(line);
        return added;
    }
    std::string error;
    const std::size_t written = file_.write_all(line, error);
    if (!error.empty()) {
        // Only a partial write leaves a torn line; when nothing was written, the file still ends
        // where it did.
        if (written > 0) ends_mid_line_ = true;
        fail_writing(error);
    }
    return added;
}

void LineFileWriter::fail_writing(const std::string& error) const {
    throw Error(fmt::format("writing {}: {}", path_, error));
}

void LineFileWriter::flush() {
    if (buffer_.empty()) return;
    std::string error;
    const std::size_t written = file_.write_all(buffer_, error);
    // Erasing only the written prefix keeps the rest of the buffer for the next flush.
    buffer_.erase(0, written);
    if (!error.empty()) fail_writing(error);
}

void LineFileWriter::close() noexcept {
    if (!file_.is_open()) return;
    try {
        flush();
    } catch (...) {
    }
    discard_and_close();
}

void LineFileWriter::discard_and_close() noexcept {
    buffer_.clear();
    file_.close();
}

}  // namespace tw
