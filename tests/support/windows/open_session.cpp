#include "support/open_session.hpp"

namespace tw {

// The open sessions come from the terminal-services list, which the test
// cannot fill (start-up with a given list is tested in-process).
bool open_sessions_can_be_staged() { return false; }

std::optional<std::vector<std::string>> launcher_with_an_open_session(const std::filesystem::path&) {
    return std::nullopt;
}

}  // namespace tw
