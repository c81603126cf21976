// Linked with the program's own entry into a copy of tarnwick whose
// judgement of the files a LocalSystem service relies on, and of a file
// in a folder every account may write into, reads the owners and access
// lists a test states, where Wine keeps none of its own (it derives them
// from the Unix mode: every file is the Wine user's). The judgement itself
// is the program's: only the reading of the file facts differs. This
// file's definitions of `untrusted_service_file_reason` and
// `untrusted_shared_file_reason` take the place of the library's, so the
// library's objects holding them are never linked in.
//
// The table is the file named by TARNWICK_STATED_FILE_SECURITY: one line a
// path, a tab and the security descriptor in SDDL. A path not listed
// (compared without regard to case and without a "\\?\" prefix) is read
// from the file system.
#include <fstream>
#include <map>
#include <string>

#include "platform/environment.hpp"
#include "platform/path_text.hpp"
#include "platform/service_file_trust.hpp"
#include "platform/shared_folder_trust.hpp"
#include "platform/windows/replaceable_file.hpp"
#include "platform/windows/shared_file_rights.hpp"
#include "platform/windows/win32.hpp"
#include "util/text.hpp"

// clang-format off
#include <sddl.h>
// clang-format on

namespace tw::platform {

namespace {

std::string key_of(const std::wstring& path) {
    return ascii_lower(win::utf8_from_wide(win::without_extended_prefix(path)));
}

std::map<std::string, std::wstring> stated_table() {
    std::map<std::string, std::wstring> table;
    const std::optional<std::string> file = environment_variable("TARNWICK_STATED_FILE_SECURITY");
    if (!file) return table;
    std::ifstream in(path_from_utf8(*file));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        table[key_of(win::wide_from_utf8(line.substr(0, tab)))] = win::wide_from_utf8(line.substr(tab + 1));
    }
    return table;
}

// The security stated for `path`; nothing when none is.
std::optional<std::optional<win::ObjectSecurity>> stated(const std::filesystem::path& path, std::string& error) {
    static const std::map<std::string, std::wstring> table = stated_table();
    const auto found = table.find(key_of(path.native()));
    if (found == table.end()) return std::nullopt;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(found->second.c_str(), SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        error = "the stated security descriptor cannot be read: " + win::last_error_text();
        return std::optional<win::ObjectSecurity>();
    }
    std::optional<win::ObjectSecurity> security = win::object_security(descriptor);
    LocalFree(descriptor);
    if (!security) error = "the stated security descriptor holds an entry that cannot be read";
    return security;
}

std::optional<win::ObjectSecurity> stated_or_real(const std::filesystem::path& path, bool folder, std::string& error) {
    if (auto security = stated(path, error)) return *security;
    return win::security_at(path, folder, error);
}

}  // namespace

std::optional<std::string> untrusted_service_file_reason(const std::string& path, JudgedOwners owners) {
    const std::unique_ptr<win::AccountFacts> accounts = win::system_account_facts();
    return win::replaceable_file_reason(path_from_utf8(path), win::with_judged_owners(stated_or_real, owners),
                                        win::service_file_trusted_accounts(), *accounts);
}

std::optional<std::string> untrusted_shared_file_reason(std::intptr_t handle, const std::filesystem::path& path,
                                                        std::optional<std::uint64_t> named_process) {
    std::string error;
    std::optional<win::ObjectSecurity> security;
    if (auto given = stated(path, error))
        security = *given;
    else
        security = win::read_object_security(win::from_handle_value(handle), error);
    if (!security) return "it cannot be examined: " + error;
    return win::shared_file_rights_reason(*security, *win::system_account_facts(),
                                          named_process ? win::account_of_process(*named_process) : std::nullopt);
}

}  // namespace tw::platform
