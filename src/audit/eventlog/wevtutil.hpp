// Running the event-log tool `wevtutil` and decoding its UTF-16 output.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// The failure of one wevtutil run.
class WevtutilError : public std::runtime_error {
public:
    enum class Kind { ChannelNotFound, AccessDenied, Other };
    WevtutilError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Skips a little-endian byte-order mark, drops a trailing odd byte and
// reads UTF-16LE; unpaired surrogates become U+FFFD.
std::string decode_utf16_output(std::string_view bytes);

// Runs `wevtutil` with the six arguments and "/uni:true" within the
// Windows tools' time limit; the decoded standard output, or throws
// WevtutilError (a run that did not end in time is an `Other` failure).
std::string run_wevtutil(const std::vector<std::string>& args);

// The record number of the channel's newest record, 0 when it has none;
// throws WevtutilError.
std::uint64_t newest_record_id(const std::string& channel);

}  // namespace tw
