// Forwarding of committed events to a local newline-delimited JSON file.
//
// Each event is one line of compact JSON. Lines are buffered and reach the
// file at most about once a second (or when the buffer fills, at rotation
// and at the shutdown flush). Before a line that would take the live file
// past its size limit, the file is rotated: path.1 is the newest copy,
// path.N (N = keep files) the oldest. A line is never split across files.
// Used only by the pipeline thread; other processes may read, rename or
// delete the file while it is open.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "config/forward_config.hpp"
#include "forward/forwarder.hpp"
#include "forward/line_file_writer.hpp"
#include "util/clock.hpp"

namespace tw {

class NdjsonForwarder : public Forwarder {
  public:
    // Creates the file's parent directories (error context "creating {}")
    // and opens the file with `open_ndjson_output`. The file is `path` of
    // the settings, else "export/events.ndjson" under `base_dir`.
    NdjsonForwarder(const NdjsonForwardConfig& config, const std::filesystem::path& base_dir,
                    std::shared_ptr<const Clock> clock);

    std::string_view name() const override { return "ndjson"; }
    void forward(const Event& event) override;
    void flush() override;

    const std::filesystem::path& path() const { return path_; }
    std::uint64_t max_bytes() const { return max_bytes_; }
    std::uint32_t keep_files() const { return keep_files_; }
    // Bytes of the live file, lines still in the buffer included.
    std::uint64_t current_size() const { return current_size_; }
    bool is_open() const { return writer_.has_value(); }

    // The rotated copy `number` (1 = newest): the path with ".{number}" appended.
    std::filesystem::path rotated_path(std::uint32_t number) const;

  private:
    friend void open_ndjson_output(NdjsonForwarder& forwarder);

    void rotate();
    void shift_rotated_copies();

    std::filesystem::path path_;
    std::optional<LineFileWriter> writer_;
    MonoTime last_flush_;
    std::uint64_t max_bytes_;
    std::uint64_t current_size_ = 0;
    std::uint32_t keep_files_;
    std::shared_ptr<const Clock> clock_;
    // The copies were shifted but the new live file could not be opened:
    // the next rotation only retries the open.
    bool reopen_pending_ = false;
};

// Opens the live file for appending (creating it when missing), counts its
// length as the current size, and installs a fresh writer in place of an
// older one (flushed, errors ignored, and closed). Throws with the context
// "opening {}" (the path).
void open_ndjson_output(NdjsonForwarder& forwarder);

}  // namespace tw
