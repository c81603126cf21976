// Whether a program may be registered as a service that runs as the
// system account: an account that could replace the program, or plant a
// library beside it, would then run code with the system's rights.
//
// Windows: the executable and the folder that holds it must be owned by
// SYSTEM, Administrators, TrustedInstaller or a member of Administrators
// and grant the rights to write, add, delete, change the access list or
// take ownership to none but them; every folder above, up to the drive's
// root, must be owned likewise and grant none but them the rights to
// delete it or its entries, change its access list or take ownership
// (whoever may move a folder above aside can put another program in its
// place). The right to add entries there is no threat and is not judged.
// This platform's stand-in for the service manager runs nothing as another
// account, so nothing is judged here.
#pragma once

#include <optional>
#include <string>

namespace tw::platform {

// Nothing when only those accounts can change or replace the executable at
// `executable` (UTF-8); otherwise the reason, naming the path it concerns.
std::optional<std::string> replaceable_executable_reason(const std::string& executable);

}  // namespace tw::platform
