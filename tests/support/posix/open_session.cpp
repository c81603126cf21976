#include "support/open_session.hpp"

#include <chrono>
#include <cstdint>

#include "platform/utmp_fixture.hpp"
#include "test_support.hpp"

namespace tw {

namespace {

// Runs the rest of its arguments in a private mount namespace whose
// /var/run holds the utmp file given as its first argument, so the agent
// sees a known login without touching the host's own list.
const std::vector<std::string> kWithFixtureUtmp = {
    "unshare", "-Urm", "sh", "-c", "mount -t tmpfs tmpfs /var/run && cp \"$0\" /var/run/utmp && exec \"$@\""};

bool private_mounts_available() {
    return run_process({"/bin/sh", "-c", "unshare -Urm sh -c 'mount -t tmpfs tmpfs /var/run' 2>/dev/null"})
               .exit_code == 0;
}

}  // namespace

bool open_sessions_can_be_staged() { return true; }

std::optional<std::vector<std::string>> launcher_with_an_open_session(const std::filesystem::path& dir) {
    const auto utmp = dir / "utmp";
    const auto an_hour_ago = std::chrono::duration_cast<std::chrono::seconds>(
        (std::chrono::system_clock::now() - std::chrono::hours(1)).time_since_epoch());
    write_utmp(utmp, {{USER_PROCESS, 999999, "alice", "pts/0", 0, static_cast<std::int32_t>(an_hour_ago.count())}});
    if (!private_mounts_available()) return std::nullopt;
    std::vector<std::string> launcher = kWithFixtureUtmp;
    launcher.push_back(utmp.string());
    return launcher;
}

}  // namespace tw
