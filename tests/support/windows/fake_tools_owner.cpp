#include "support/fake_tools_owner.hpp"

#include "platform/environment.hpp"
#include "platform/process_facts.hpp"

namespace tw {

namespace {

// The stand-ins sit in the system directory every test process shares, so
// one answers only the process that put it there and what that process
// starts (which inherits this variable); a program another test process
// runs meanwhile finds it "missing" and leaves its record alone.
constexpr const char* kOwnerVariable = "TARNWICK_FAKE_TOOLS_OWNER";

}  // namespace

std::optional<std::string> fake_tools_owner() {
    std::optional<std::string> owner = platform::environment_variable(kOwnerVariable);
    if (!owner) {
        owner = std::to_string(platform::current_process_id());
        platform::set_environment_variable(kOwnerVariable, owner);
    }
    return owner;
}

}  // namespace tw
