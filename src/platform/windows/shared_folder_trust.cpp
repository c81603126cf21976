/*
 * Reads the security of a file already open by its handle and judges it as a shared-folder file.
 * The path argument is not used, and a named process adds that process's account to the trusted
 * ones.
 */
#include "platform/shared_folder_trust.hpp"

#include "platform/windows/shared_file_rights.hpp"
#include "platform/windows/win32.hpp"

namespace tw::platform {

std::optional<std::string> untrusted_shared_file_reason(std::intptr_t handle, const std::filesystem::path&,
                                                        std::optional<std::uint64_t> named_process) {
    std::string error;
    const std::optional<win::ObjectSecurity> security =
        win::read_object_security(win::from_handle_value(handle), error);
    // A file whose security cannot be read is reported as untrusted, with the system's error as
    // the reason.
    if (!security) return "it cannot be examined: " + error;
    return win::shared_file_rights_reason(*security, *win::system_account_facts(),
                                          named_process ? win::account_of_process(*named_process) : std::nullopt);
}

}  // namespace tw::platform
