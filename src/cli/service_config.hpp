// Which configuration file the LocalSystem service is installed with, by
// `service install` and by `startup enable` when it installs the service.
//
// The service takes its settings, and so what it records and where it
// writes, from that file; on Windows only SYSTEM, Administrators and
// TrustedInstaller may be able to change it (the judgement the program
// itself gets). A file named by `--config` or BRENNOCK_CONFIG is taken as
// named, and `install_service` refuses it when it fails that judgement. A
// file only found among the usual places (a "config\tarnwick.toml" in the
// folder of the prompt, which may be an administrator's profile) is not
// taken when it fails: the service takes the machine-wide
// "C:\ProgramData\Tarnwick\tarnwick.toml" instead, as it does when no file
// exists, and a note says so. POSIX has no machine-wide file and judges
// nothing: the chosen file stays.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "cli/config_path.hpp"
#include "util/path_style.hpp"

namespace tw {

// Nothing when only the trusted accounts could change the file at a path;
// otherwise why not (a fake in tests).
using FileChangeJudge = std::function<std::optional<std::string>(const std::filesystem::path& file)>;

struct ServiceConfigFile {
    std::filesystem::path path;
    std::optional<std::string> note;  // a line for standard error, when the chosen file was not taken
};

// The file the service is to take, for the file chosen as `chosen` says.
// With Windows paths a fallback is the machine-wide file, and a candidate
// that `judge` finds others could change is replaced by it (the
// machine-wide file itself is kept, for `install_service` to judge).
ServiceConfigFile service_config_file(const ConfigChoice& chosen, PathStyle style, const FileChangeJudge& judge);

// The system's judgement of a configuration file: its canonical path (links
// resolved) judged as the service's program is.
std::optional<std::string> untrusted_config_file_reason(const std::filesystem::path& file);

// `service_config_file` for this system, its note written to `notes`, and
// the file made ready: a missing one is written with the defaults (for
// SYSTEM and Administrators alone), and said so on `notes`. Returns the
// path to install with. Throws the loader's errors.
std::filesystem::path prepare_service_config(const ConfigChoice& chosen, std::ostream& notes);

}  // namespace tw
