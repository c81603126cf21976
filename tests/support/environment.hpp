// The test process's own environment, which the children it starts
// inherit.
#pragma once

#include <optional>
#include <string>

namespace tw {

std::optional<std::string> environment_variable(const std::string& name);

// A value sets the variable, nothing removes it.
void set_environment_variable(const std::string& name, const std::optional<std::string>& value);

// Sets a variable for its lifetime, then puts back what was there.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(std::string name, const std::optional<std::string>& value)
        : name_(std::move(name)), previous_(environment_variable(name_)) {
        set_environment_variable(name_, value);
    }
    ~ScopedEnvironmentVariable() { set_environment_variable(name_, previous_); }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

    void set(const std::optional<std::string>& value) { set_environment_variable(name_, value); }

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace tw
