// Shared pieces of the fuzz targets: the check that ends a run when a
// property breaks, a scratch directory that lives as long as the process,
// cutting one input into several texts, and a peer that plays a server's
// bytes to a network client.
//
// A target either returns normally or aborts; libFuzzer (and the
// sanitizers) record the input of every abort, crash, time-out and
// memory blow-up as a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tw::fuzz {

// Prints what broke (texts shown escaped) and aborts.
[[noreturn]] void fail(std::string_view what, std::string_view detail = {});

inline void require(bool ok, std::string_view what, std::string_view detail = {}) {
    if (!ok) fail(what, detail);
}

// A directory created on first use and removed, with everything in it,
// when the process ends.
const std::filesystem::path& scratch_dir();

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The text cut at each `separator` into at most `max_parts` pieces, the
// last piece keeping the rest (separators included); empty pieces are kept.
std::vector<std::string_view> split_input(std::string_view text, char separator, std::size_t max_parts);

// The server end of one stream to a client under test: sends `reply`, then
// ends its side of the stream (the client reads the end of the stream
// after it), while keeping every byte the client sends until the client
// closes. Reading and writing interleave, so neither side can block the
// other. It plays on a thread kept for all peers of the process, one peer
// at a time.
class ScriptedPeer {
public:
    // The next connection accepted on a listening stream socket (not
    // owned); when none comes within 10 s the peer plays nothing.
    struct Listener {
        int fd;
    };

    // Plays on `fd`, a connected stream socket it owns from now on.
    ScriptedPeer(int fd, std::string reply);
    ScriptedPeer(Listener listener, std::string reply);
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;
    ~ScriptedPeer();

    // Waits until the client closed its end; what it sent.
    const std::string& received();

private:
    void start(int fd, bool accept_first);
    void play(int fd);

    std::string reply_;
    std::string received_;
    bool finished_ = false;
};

}  // namespace tw::fuzz
