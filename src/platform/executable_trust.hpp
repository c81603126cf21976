// Whether a program may be registered as a service that runs as the
// system account: an account that could replace the program, or plant a
// library beside it, would then run code with the system's rights.
//
// Windows: the executable and the folder that holds it must be owned by
// SYSTEM, Administrators or TrustedInstaller and grant the rights to write,
// add, delete, change the access list or take ownership to none but them.
// The account installing counts among them while it acts as a member of
// Administrators (it could change those files anyway).
// This platform's stand-in for the service manager runs nothing as another
// account, so nothing is judged here.
#pragma once

#include <optional>
#include <string>

namespace tw::platform {

// Nothing when only those accounts can change the executable at
// `executable` (UTF-8) and its folder; otherwise the reason, naming the
// path it concerns.
std::optional<std::string> replaceable_executable_reason(const std::string& executable);

}  // namespace tw::platform
