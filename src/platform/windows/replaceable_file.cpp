/*
 * Walks from a service's file up to its drive's root, reading each object's owner and access list
 * and asking untrusted_change_reason whether an account outside the trusted list holds a right
 * that matters there; the first reason found ends the walk. The reader is passed in: security_at
 * reads the real file system, and with_judged_owners can wrap any reader so that Administrators
 * owns every object it reads.
 */
#include "platform/windows/replaceable_file.hpp"

// clang-format off
#include <sddl.h>
// clang-format on

namespace tw::platform::win {

namespace {

// NT SERVICE\TrustedInstaller.
constexpr const wchar_t* kTrustedInstallerSid = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Copies the SID the system allocated into owned bytes and frees it; a text the system rejects
// throws.
SidBytes sid_from_text(const wchar_t* text) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(text, &sid)) fail_last_error("reading a well-known account");
    const auto* first = static_cast<const unsigned char*>(sid);
    SidBytes bytes(first, first + GetLengthSid(sid));
    LocalFree(sid);
    return bytes;
}

std::string text_of(const std::filesystem::path& path) { return utf8_from_wide(without_extended_prefix(path.native())); }

std::optional<std::string> judge(const std::filesystem::path& path, bool folder, const RightsInQuestion& question,
                                 const SecurityReader& read, const std::vector<SidBytes>& trusted,
                                 const AccountFacts& accounts) {
    std::string error;
    // An object that cannot be read is reported as a reason instead of being skipped, so a path
    // that cannot be examined is never judged unreplaceable.
    const std::optional<ObjectSecurity> security = read(path, folder, error);
    if (!security) return text_of(path) + " cannot be examined: " + error;
    return untrusted_change_reason(*security, text_of(path), question, trusted, AdministratorsMembers::Untrusted,
                                   accounts);
}

}  // namespace

std::optional<std::string> replaceable_file_reason(const std::filesystem::path& file, const SecurityReader& read,
                                                   const std::vector<SidBytes>& trusted,
                                                   const AccountFacts& accounts) {
    const std::filesystem::path plain(without_extended_prefix(file.native()));
    if (auto reason = judge(plain, false, kChangeIt, read, trusted, accounts)) return reason;
    std::filesystem::path folder = plain.parent_path();
    if (auto reason = judge(folder, true, kChangeIt, read, trusted, accounts)) return reason;
    for (std::filesystem::path above = folder.parent_path(); above != folder && !above.empty();
         folder = above, above = folder.parent_path())
        if (auto reason = judge(above, true, kReplaceWhatItHolds, read, trusted, accounts)) return reason;
    return std::nullopt;
}

std::vector<SidBytes> service_file_trusted_accounts() {
    return {well_known_sid(WinLocalSystemSid), well_known_sid(WinBuiltinAdministratorsSid),
            sid_from_text(kTrustedInstallerSid)};
}

std::optional<ObjectSecurity> security_at(const std::filesystem::path& path, bool folder, std::string& error) {
    // A folder opens only with FILE_FLAG_BACKUP_SEMANTICS; files are opened without it.
    UniqueHandle handle = open_for_security(path, folder ? FILE_FLAG_BACKUP_SEMANTICS : 0);
    if (!handle) {
        error = last_error_text();
        return std::nullopt;
    }
    return read_object_security(handle.get(), error);
}

SecurityReader with_judged_owners(SecurityReader read, JudgedOwners owners) {
    if (owners == JudgedOwners::AsTheyAre) return read;
    return [read = std::move(read)](const std::filesystem::path& path, bool folder, std::string& error) {
        std::optional<ObjectSecurity> security = read(path, folder, error);
        // Only a successful read is changed; a failure passes through with its error text.
        if (security) security->owner = well_known_sid(WinBuiltinAdministratorsSid);
        return security;
    };
}

}  // namespace tw::platform::win
