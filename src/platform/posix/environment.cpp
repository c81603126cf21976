/*
 * Sets a variable in this process's environment, replacing any value it had, or removes it when
 * there is no value.
 */
#include "platform/environment.hpp"

#include <cstdlib>

namespace tw::platform {

void set_environment_variable(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

}  // namespace tw::platform
