// Naming the calling thread, so debuggers and process listings show what
// each of the agent's threads is for.
#pragma once

#include <string>

namespace tw::platform {

// Sets the calling thread's name (POSIX keeps the first 15 bytes); a
// failure is ignored.
void set_current_thread_name(const std::string& name);

}  // namespace tw::platform
