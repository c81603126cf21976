/*
 * Decides whether the store folder and its files may be trusted and returns the first reason they
 * may not. The folder is first resolved through realpath. It is then checked itself (a directory
 * owned by us or root, owner-only), then every folder above it up to the root, then each listed
 * file. Each reason names the path and what is wrong with it, ready to report as is; nothing means
 * every check passed.
 */
#include "platform/store_trust.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

namespace tw::platform {
namespace {

// Group or other write bits: with either one, another account can add, remove or replace entries.
constexpr mode_t kChangeableByOthers = S_IWGRP | S_IWOTH;
// Any group or other bit counts, whether read, write or search: 0750 fails the folder check and
// 0700 passes.
constexpr mode_t kReachableByOthers = S_IRWXG | S_IRWXO;

std::string system_text(int error) { return std::system_category().message(error); }

std::string mode_text(mode_t mode) { return fmt::format("mode {:04o}", mode & 07777); }

// A uid of 0 passes as well as the effective account's.
bool owned_by_us_or_root(const struct stat& st) { return st.st_uid == ::geteuid() || st.st_uid == 0; }

std::string other_owner(const std::string& what, const struct stat& st) {
    return fmt::format("{} is owned by another account (uid {})", what, st.st_uid);
}

std::optional<std::filesystem::path> resolved(const std::filesystem::path& folder, std::string& reason) {
    // realpath allocates its result with malloc, so it is released with free. It resolves links
    // and ".." and fails when the folder does not exist.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr), &std::free);
    if (!real) {
        reason = fmt::format("{} cannot be resolved: {}", folder.string(), system_text(errno));
        return std::nullopt;
    }
    return std::filesystem::path(real.get());
}

std::optional<std::string> folder_reason(const std::filesystem::path& real) {
    struct stat st {};
    // stat on the resolved path judges the folder itself, not a link leading to it.
    if (::stat(real.c_str(), &st) != 0) return fmt::format("{} cannot be examined: {}", real.string(), system_text(errno));
    if (!S_ISDIR(st.st_mode)) return fmt::format("{} is not a directory", real.string());
    if (!owned_by_us_or_root(st)) return other_owner(real.string(), st);
    if (st.st_mode & kChangeableByOthers)
        return fmt::format("{} can be changed by other accounts ({})", real.string(), mode_text(st.st_mode));
    // The store folder must be owner-only, so being readable by others is refused too; 0755, for
    // example, fails here.
    if (st.st_mode & kReachableByOthers)
        return fmt::format("{} can be read by other accounts ({}); make it owner-only (chmod 700 {})", real.string(),
                           mode_text(st.st_mode), real.string());
    return std::nullopt;
}

// Whoever may rename or replace a folder above the store's may swap the
// store's folder for one of their own.
std::optional<std::string> ancestors_reason(const std::filesystem::path& real) {
    // Walks upward from the parent. parent_path of "/" is "/", so the loop ends once the root
    // itself has been checked.
    for (std::filesystem::path above = real.parent_path();; above = above.parent_path()) {
        struct stat st {};
        const std::string what = fmt::format("{}, a folder above it,", above.string());
        if (::stat(above.c_str(), &st) != 0) return fmt::format("{} cannot be examined: {}", what, system_text(errno));
        if (!owned_by_us_or_root(st)) return other_owner(what, st);
        // A writable folder with the sticky bit, such as /tmp at 1777, lets others add entries but
        // not rename or remove ours, so it passes.
        if ((st.st_mode & kChangeableByOthers) && !(st.st_mode & S_ISVTX))
            return fmt::format("{} can be changed by other accounts ({}, no sticky bit)", what, mode_text(st.st_mode));
        if (above == above.parent_path()) return std::nullopt;
    }
}

std::optional<std::string> file_reason(const std::filesystem::path& file) {
    struct stat st {};
    // lstat makes a link at the file's place show up as a link rather than as its target.
    if (::lstat(file.c_str(), &st) != 0) {
        // A file that does not exist yet is accepted.
        if (errno == ENOENT) return std::nullopt;
        return fmt::format("{} cannot be examined: {}", file.string(), system_text(errno));
    }
    if (S_ISLNK(st.st_mode)) return fmt::format("{} is a symbolic link", file.string());
    if (!owned_by_us_or_root(st)) return other_owner(file.string(), st);
    if (st.st_mode & kChangeableByOthers)
        return fmt::format("{} can be changed by other accounts ({})", file.string(), mode_text(st.st_mode));
    return std::nullopt;
}

}  // namespace

std::optional<std::string> untrusted_store_reason(const std::filesystem::path& folder,
                                                  const std::vector<std::filesystem::path>& files) {
    std::string reason;
    // An empty folder path means the working directory.
    const auto real = resolved(folder.empty() ? std::filesystem::path(".") : folder, reason);
    if (!real) return reason;
    // The checks stop at the first reason: the folder, then its ancestors, then the files in the
    // order given.
    if (auto r = folder_reason(*real)) return r;
    if (auto r = ancestors_reason(*real)) return r;
    for (const auto& file : files)
        if (auto r = file_reason(file)) return r;
    return std::nullopt;
}

}  // namespace tw::platform
