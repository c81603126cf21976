#include "forward/ndjson_forwarder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>
#include <vector>

#include "platform/path_text.hpp"
#include "util/error.hpp"

namespace tw {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kFlushInterval{1};

// The number of a rotated copy's file name ("events.ndjson.3" -> 3), when
// `name` is `stem` followed by "." and a decimal number written as we
// write it (no sign, no leading zero).
std::optional<std::uint32_t> copy_number(std::string_view name, std::string_view stem) {
    if (name.size() <= stem.size() + 1 || !name.starts_with(stem) || name[stem.size()] != '.')
        return std::nullopt;
    const std::string_view digits = name.substr(stem.size() + 1);
    if (digits.front() == '0') return std::nullopt;
    std::uint32_t number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return number;
}

}  // namespace

NdjsonForwarder::NdjsonForwarder(const NdjsonForwardConfig& config, const fs::path& base_dir,
                                 std::shared_ptr<const Clock> clock)
    : path_(config.export_file(base_dir)),
      last_flush_(clock->monotonic()),
      max_bytes_(config.max_file_bytes()),
      keep_files_(config.kept_files()),
      clock_(std::move(clock)) {
    if (path_.has_parent_path()) {
        const fs::path dir = path_.parent_path();
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec)
            with_reason(fmt::format("creating {}", platform::utf8_from_path(dir)),
                         [&] { throw Error(ec.message()); });
    }
    open_ndjson_output(*this);
}

fs::path NdjsonForwarder::rotated_path(std::uint32_t number) const {
    fs::path copy = path_;
    copy += fmt::format(".{}", number);
    return copy;
}

void open_ndjson_output(NdjsonForwarder& forwarder) {
    LineFileWriter writer = with_reason(fmt::format("opening {}", platform::utf8_from_path(forwarder.path_)),
                                         [&] { return LineFileWriter::open(forwarder.path_); });
    forwarder.current_size_ = writer.size_at_open();
    if (forwarder.writer_) forwarder.writer_->close();
    forwarder.writer_.emplace(std::move(writer));
    forwarder.reopen_pending_ = false;
}

void NdjsonForwarder::forward(const Event& event) {
    std::string line = event.to_json();
    line += '\n';
    if (current_size_ > max_bytes_ || line.size() > max_bytes_ - current_size_) rotate();
    if (!writer_) throw Error("ndjson output not open");
    current_size_ += writer_->write_line(line);
    const MonoTime now = clock_->monotonic();
    if (now - last_flush_ >= kFlushInterval) {
        writer_->flush();
        last_flush_ = now;
    }
}

void NdjsonForwarder::flush() {
    if (!writer_) return;
    try {
        writer_->flush();
    } catch (...) {
    }
}

void NdjsonForwarder::rotate() {
    if (writer_) {
        LineFileWriter writer = std::move(*writer_);
        writer_.reset();
        try {
            writer.flush();
        } catch (...) {
            writer.discard_and_close();
            throw;
        }
        writer.close();
    }
    // After a rotation whose open failed, the copies are already in place:
    // shifting them again would only push out the oldest one per event.
    if (!reopen_pending_) shift_rotated_copies();
    reopen_pending_ = true;
    open_ndjson_output(*this);
}

// Deletes path.N, renames path.i to path.(i+1) for the copies 1..N-1 that
// exist, highest first, and the live file to path.1. Failures are ignored:
// a missing copy simply has nothing to move.
void NdjsonForwarder::shift_rotated_copies() {
    std::error_code ec;
    fs::remove(rotated_path(keep_files_), ec);

    std::vector<std::uint32_t> existing;
    const fs::path dir = path_.has_parent_path() ? path_.parent_path() : fs::path(".");
    const std::string stem = platform::utf8_from_path(path_.filename());
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto number = copy_number(platform::utf8_from_path(it->path().filename()), stem);
        if (number && *number >= 1 && *number < keep_files_) existing.push_back(*number);
    }
    std::sort(existing.begin(), existing.end(), std::greater<>());
    for (const std::uint32_t number : existing)
        fs::rename(rotated_path(number), rotated_path(number + 1), ec);
    fs::rename(path_, rotated_path(1), ec);
}

}  // namespace tw
