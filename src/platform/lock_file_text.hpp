// The text of a lock file, shared by both systems' locks: the holder's
// process id on the first line, then an optional note line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

// "{pid}\n", followed by "{note}\n" when the note is not empty (line
// breaks in it become blanks, and it is cut between characters to at most
// kLockNoteLimit bytes).
std::string lock_file_text(std::uint64_t pid, std::string_view note);

// The first `limit` bytes of a lock file; nothing when it cannot be read,
// or is not a regular file with a single name. Each system's lock
// implements it.
std::optional<std::string> read_lock_file(const std::filesystem::path& path, std::size_t limit);

// The note line of a lock file's text; nothing when there is none.
std::optional<std::string> lock_file_note_of(std::string_view text);

// The process id on the first line of a lock file's text; nothing when it
// holds none.
std::optional<std::uint64_t> lock_file_process_id_of(std::string_view text);

// After `try_acquire` was refused the `refusals`-th time: true when it is
// to ask again (after a pause long enough for a reader's probe to let go),
// false once the refusal stands.
bool ask_again_after_refusal(int& refusals);

}  // namespace tw::platform
