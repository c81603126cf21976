// The folder where the agent leaves what `doctor` must learn when the
// folder of its configuration file cannot take it (an account that may
// not write there): one that every account may write into and that
// administrators read, found the same way by the agent and by `doctor`
// whatever their environment. POSIX "/var/tmp" (kept across restarts);
// Windows the system's own temporary folder ("C:\Windows\Temp").
#pragma once

#include <filesystem>

namespace tw::platform {

std::filesystem::path machine_note_folder();

}  // namespace tw::platform
