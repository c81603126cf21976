/*
 * Judges an open shared file on POSIX. fstat on its descriptor gives the owner and mode. A file
 * owned by neither root nor this process's effective account is accepted only when the named
 * process's account owns it, and that account is read from the process table. Write permission for
 * group or others makes the file untrusted whoever owns it.
 */
#include "platform/shared_folder_trust.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include "platform/process_table.hpp"

namespace tw::platform {
namespace {

// The effective account of a running process; nothing when it has ended
// or cannot be read.
std::optional<uid_t> account_of(std::uint64_t pid) {
    // Zero and ids above 32 bits cannot be looked up, because the process table takes 32-bit ids.
    if (pid == 0 || pid > UINT32_MAX) return std::nullopt;
    const std::optional<std::string> owner = open_process_table()->details(static_cast<std::uint32_t>(pid)).owner;
    if (!owner) return std::nullopt;
    uid_t uid = 0;
    const auto [end, ec] = std::from_chars(owner->data(), owner->data() + owner->size(), uid);
    // The owner text must be a whole decimal uid: "1000" gives 1000, while "1000x" or an empty
    // text gives nothing.
    if (ec != std::errc() || end != owner->data() + owner->size()) return std::nullopt;
    return uid;
}

}  // namespace

std::optional<std::string> untrusted_shared_file_reason(std::intptr_t handle, const std::filesystem::path&,
                                                        std::optional<std::uint64_t> named_process) {
    struct stat st {};
    if (::fstat(static_cast<int>(handle), &st) != 0)
        return "it cannot be examined: " + std::system_category().message(errno);
    // When the named process has ended or cannot be read, account_of gives nothing, which never
    // equals a uid, so the file is refused.
    if (st.st_uid != 0 && st.st_uid != ::geteuid() && (!named_process || account_of(*named_process) != st.st_uid))
        return fmt::format("it is owned by another account (uid {})", st.st_uid);
    // This is checked for root's and our own files too: mode 0664, for example, is refused because
    // of its group write bit.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return fmt::format("it is owned by uid {} and can be changed by other accounts (mode {:04o})", st.st_uid,
                           st.st_mode & 07777);
    return std::nullopt;
}

}  // namespace tw::platform
