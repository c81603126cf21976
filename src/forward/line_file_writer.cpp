#include "forward/line_file_writer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/fd_write.hpp"
#include "util/error.hpp"

namespace tw {

namespace {

using platform::write_fully;

std::string reason(int error) {
    return std::system_category().message(error);
}

// True when the regular file's last byte is not a line end.
bool ends_mid_line(const std::filesystem::path& path, std::uint64_t size) {
    if (size == 0) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char last = '\n';
    const bool read = ::pread(fd, &last, 1, static_cast<off_t>(size - 1)) == 1;
    ::close(fd);
    return read && last != '\n';
}

}  // namespace

LineFileWriter LineFileWriter::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) throw Error(reason(errno));
    struct stat st {};
    std::uint64_t size = 0;
    bool regular = false;
    if (::fstat(fd, &st) == 0) {
        size = static_cast<std::uint64_t>(st.st_size);
        regular = S_ISREG(st.st_mode);
    }
    return LineFileWriter(fd, path.string(), size, regular && ends_mid_line(path, size));
}

LineFileWriter::LineFileWriter(int fd, std::string path, std::uint64_t size, bool ends_mid_line)
    : fd_(fd), path_(std::move(path)), size_at_open_(size), ends_mid_line_(ends_mid_line) {
    buffer_.reserve(kLineBufferSize);
}

LineFileWriter::LineFileWriter(LineFileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      buffer_(std::move(other.buffer_)),
      size_at_open_(other.size_at_open_),
      ends_mid_line_(other.ends_mid_line_) {}

LineFileWriter& LineFileWriter::operator=(LineFileWriter&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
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
    std::size_t added = line.size();
    if (ends_mid_line_) {
        // The buffer is empty here: the tear happened at its last write-out.
        buffer_.insert(buffer_.begin(), '\n');
        ends_mid_line_ = false;
        ++added;
    }
    const std::size_t free =
        buffer_.size() < kLineBufferSize ? kLineBufferSize - buffer_.size() : 0;
    if (line.size() < free) {
        buffer_.append(line);
        return added;
    }
    flush();
    if (line.size() < kLineBufferSize) {
        buffer_.append(line);
        return added;
    }
    int error = 0;
    const std::size_t written = write_fully(fd_, line, error);
    if (error != 0) {
        if (written > 0) ends_mid_line_ = true;
        fail_writing(error);
    }
    return added;
}

void LineFileWriter::fail_writing(int error) const {
    throw Error(fmt::format("writing {}: {}", path_, reason(error)));
}

void LineFileWriter::flush() {
    if (buffer_.empty()) return;
    int error = 0;
    const std::size_t written = write_fully(fd_, buffer_, error);
    buffer_.erase(0, written);
    if (error != 0) fail_writing(error);
}

void LineFileWriter::close() noexcept {
    if (fd_ < 0) return;
    try {
        flush();
    } catch (...) {
    }
    discard_and_close();
}

void LineFileWriter::discard_and_close() noexcept {
    buffer_.clear();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace tw
