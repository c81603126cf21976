// Whether a file may serve a service that runs as the system account: the
// program it runs and the configuration file it takes its settings from.
// An account that could change or replace either, or plant a library
// beside the program, would run code with the system's rights or decide
// what the service records and where it writes.
//
// Windows: the file and the folder that holds it must be owned by SYSTEM,
// Administrators or TrustedInstaller and grant the rights to write, add,
// delete, change the access list or take ownership to none but them; every
// folder above, up to the drive's root, must be owned likewise and grant
// none but them the rights to delete it or its entries, change its access
// list or take ownership (whoever may move a folder above aside can put
// another file in its place). The right to add entries there is no threat
// and is not judged. An administrator's own account is not among them:
// the programs it runs without elevation carry that account too.
// This platform's stand-in for the service manager runs nothing as another
// account, so nothing is judged here.
#pragma once

#include <optional>
#include <string>

namespace tw::platform {

// Whose ownership is judged: each file's and folder's own owner, or
// Administrators in every owner's place (whether making Administrators
// the owner of what another account owns is all the fix a refusal needs).
enum class JudgedOwners { AsTheyAre, Administrators };

// Nothing when only those accounts can change or replace the file at
// `path` (UTF-8, absolute; a configuration file's canonical path);
// otherwise the reason, naming the path it concerns and the account.
std::optional<std::string> untrusted_service_file_reason(const std::string& path,
                                                         JudgedOwners owners = JudgedOwners::AsTheyAre);

}  // namespace tw::platform
