// The process's own environment variables, as the C library and every
// library linked into the process read them.
#pragma once

#include <optional>
#include <string>

namespace tw::platform {

// The value of `name` in UTF-8 (Windows: read as UTF-16, so any text
// comes through); nothing when it is not set.
std::optional<std::string> environment_variable(const std::string& name);

// Sets `name` to `value` (UTF-8), or removes it when there is no value.
// Windows keeps no empty values: an empty text removes the variable there.
void set_environment_variable(const std::string& name, const std::optional<std::string>& value);

}  // namespace tw::platform
