// The parsed command line: the optional configuration path and the chosen
// command with the arguments it was given.
//
// Built once at start by the parser (cli/cli_parser) and then only read;
// `dispatch_command` runs the command it names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tw::cli {

struct Run {
    bool operator==(const Run&) const = default;
};

struct Search {
    std::vector<std::string> query;
    std::string since;
    std::optional<std::string> until;
    std::uint64_t limit = 0;
    bool json = false;
    bool operator==(const Search&) const = default;
};

struct Sessions {
    std::string since;
    bool active = false;
    std::optional<std::string> user;
    std::uint64_t limit = 0;
    bool json = false;
    bool operator==(const Sessions&) const = default;
};

struct Session {
    std::string id;
    std::optional<std::filesystem::path> html;
    bool json = false;
    bool diffs = false;
    bool operator==(const Session&) const = default;
};

struct Changes {
    std::optional<std::string> path;
    std::string since;
    std::uint64_t limit = 0;
    bool json = false;
    bool operator==(const Changes&) const = default;
};

struct Diff {
    std::int64_t id = 0;
    bool before = false;
    bool after = false;
    bool operator==(const Diff&) const = default;
};

struct Alerts {
    std::optional<std::int64_t> id;
    std::string since;
    std::string min;
    std::uint64_t limit = 0;
    bool json = false;
    bool operator==(const Alerts&) const = default;
};

struct Verify {
    bool operator==(const Verify&) const = default;
};
struct Doctor {
    bool operator==(const Doctor&) const = default;
};

struct Enable {
    std::string method;
    bool operator==(const Enable&) const = default;
};
struct Disable {
    bool operator==(const Disable&) const = default;
};
struct Status {
    bool operator==(const Status&) const = default;
};
using StartupAction = std::variant<Enable, Disable, Status>;

struct Startup {
    StartupAction action;
    bool operator==(const Startup&) const = default;
};

struct TestEmail {
    bool operator==(const TestEmail&) const = default;
};

enum class ServiceAction { Install, Uninstall };

struct Service {
    ServiceAction action = ServiceAction::Install;
    bool operator==(const Service&) const = default;
};

struct ServiceRun {
    bool operator==(const ServiceRun&) const = default;
};

// One alternative per command, in the order of the help listing.
using CliCommand = std::variant<Run, Search, Sessions, Session, Changes, Diff, Alerts, Verify, Doctor,
                                Startup, TestEmail, Service, ServiceRun>;

struct Cli {
    std::optional<std::filesystem::path> config;
    // Absent when the command line names no command, which means `run`.
    std::optional<CliCommand> command;
    bool operator==(const Cli&) const = default;
};

}  // namespace tw::cli
