#include "platform/lock_file_text.hpp"

#include "platform/file_lock.hpp"
#include "util/text.hpp"

#include <charconv>
#include <chrono>
#include <system_error>
#include <thread>

namespace tw::platform {

std::string lock_file_text(std::uint64_t pid, std::string_view note) {
    std::string text = std::to_string(pid) + "\n";
    if (note.empty()) return text;
    std::string line(note.substr(0, floor_char_boundary(note, kLockNoteLimit)));
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    return text + line + "\n";
}

std::optional<std::string> lock_file_note_of(std::string_view text) {
    const std::size_t first_end = text.find('\n');
    if (first_end == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(first_end + 1);
    rest = rest.substr(0, rest.find('\n'));
    if (rest.empty()) return std::nullopt;
    return std::string(rest.substr(0, floor_char_boundary(rest, kLockNoteLimit)));
}

std::optional<std::uint64_t> lock_file_process_id_of(std::string_view text) {
    std::uint64_t pid = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc() || end == text.data() || pid == 0) return std::nullopt;
    return pid;
}

bool ask_again_after_refusal(int& refusals) {
    // A probe holds the lock for the time of two system calls, longer only
    // when its process is not scheduled in between: looks ten milliseconds
    // apart for half a second outlast it on a busy host too, and delay a
    // second agent's refusal by no more than that.
    constexpr int kLooks = 50;
    if (++refusals >= kLooks) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
}

std::optional<std::string> lock_file_note(const std::filesystem::path& path) {
    const auto text = read_lock_file(path, 64 + kLockNoteLimit);
    return text ? lock_file_note_of(*text) : std::nullopt;
}

std::optional<std::uint64_t> lock_holder_process_id(const std::filesystem::path& path) {
    const auto text = read_lock_file(path, 32);
    return text ? lock_file_process_id_of(*text) : std::nullopt;
}

}  // namespace tw::platform
