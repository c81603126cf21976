// Which test process the stand-in tools it installs answer (the "owner"
// entry of tests/fakes/fake_tool.cpp's behaviour file).
#pragma once

#include <optional>
#include <string>

namespace tw {

// Windows: this process's id, which the processes it starts inherit in
// TARNWICK_FAKE_TOOLS_OWNER. POSIX: nothing, every stand-in answers.
std::optional<std::string> fake_tools_owner();

}  // namespace tw
