#include "support/fake_tools_owner.hpp"

namespace tw {

// Each test process has a tool directory of its own.
std::optional<std::string> fake_tools_owner() { return std::nullopt; }

}  // namespace tw
