/*
 * Judges whether an account outside the trusted list could replace a program, walking from the
 * program to its drive's root with a reader of owners and access lists that is passed in;
 * security_at is the reader that opens the real objects.
 */
#include "platform/windows/replaceable_program.hpp"

namespace tw::platform::win {

namespace {

std::string text_of(const std::filesystem::path& path) { return utf8_from_wide(without_extended_prefix(path.native())); }

std::optional<std::string> judge(const std::filesystem::path& path, bool folder, const RightsInQuestion& question,
                                 const SecurityReader& read, const std::vector<SidBytes>& trusted,
                                 const AccountFacts& accounts) {
    std::string error;
    const std::optional<ObjectSecurity> security = read(path, folder, error);
    // A path that cannot be examined becomes the reason itself, so the walk stops there just as it
    // would for a found right.
    if (!security) return text_of(path) + " cannot be examined: " + error;
    return untrusted_change_reason(*security, text_of(path), question, trusted, accounts);
}

}  // namespace

std::optional<std::string> replaceable_program_reason(const std::filesystem::path& program,
                                                      const SecurityReader& read,
                                                      const std::vector<SidBytes>& trusted,
                                                      const AccountFacts& accounts) {
    const std::filesystem::path plain(without_extended_prefix(program.native()));
    if (auto reason = judge(plain, false, kChangeIt, read, trusted, accounts)) return reason;
    std::filesystem::path folder = plain.parent_path();
    if (auto reason = judge(folder, true, kChangeIt, read, trusted, accounts)) return reason;
    // The loop ends when parent_path gives back the same path, as at a root like D:\, or an empty
    // one; each folder above the program's own folder is judged only for the rights to replace
    // what it holds.
    for (std::filesystem::path above = folder.parent_path(); above != folder && !above.empty();
         folder = above, above = folder.parent_path())
        if (auto reason = judge(above, true, kReplaceWhatItHolds, read, trusted, accounts)) return reason;
    return std::nullopt;
}

std::optional<ObjectSecurity> security_at(const std::filesystem::path& path, bool folder, std::string& error) {
    UniqueHandle handle = open_for_security(path, folder ? FILE_FLAG_BACKUP_SEMANTICS : 0);
    if (!handle) {
        error = last_error_text();
        return std::nullopt;
    }
    return read_object_security(handle.get(), error);
}

}  // namespace tw::platform::win
