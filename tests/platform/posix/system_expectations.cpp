/*
 * These are the POSIX versions of the shared test helpers. Error texts come from std::errc, and
 * owner-only means no group or other bits. The Wine hooks do nothing, and ReadingBlocked clears a
 * path's permissions while holding PermissionsEnforced, so root is blocked too.
 */
#include "system_expectations.hpp"

#include <sys/stat.h>

#include "platform/posix/permissions_enforced.hpp"

namespace tw {

std::string system_text(std::errc posix, unsigned long) { return std::make_error_code(posix).message(); }

::testing::AssertionResult is_owner_only(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return ::testing::AssertionFailure() << path << " cannot be examined";
    if ((st.st_mode & 0077) != 0)
        return ::testing::AssertionFailure() << path << " has mode " << std::oct << (st.st_mode & 07777);
    return ::testing::AssertionSuccess();
}

bool running_under_wine() { return false; }

void let_wine_watch_subfolders(const std::filesystem::path&) {}

// A failure throws from create_symlink rather than returning false.
bool try_create_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::filesystem::create_symlink(target, link);
    return true;
}

struct ReadingBlocked::Hold {
    PermissionsEnforced enforced;
};

// hold_ is built before the body, so capabilities are dropped before the permissions are cleared.
ReadingBlocked::ReadingBlocked(const std::filesystem::path& path) : hold_(std::make_unique<Hold>()) {
    std::filesystem::permissions(path, std::filesystem::perms::none);
}

ReadingBlocked::~ReadingBlocked() = default;

bool ReadingBlocked::active() const { return hold_->enforced.active(); }

}  // namespace tw
