/*
 * Chooses the configuration file a service install uses and readies it. service_config_file
 * decides by where the chosen path came from and, with Windows paths, may swap a found candidate
 * for the machine-wide file with a note. untrusted_config_file_reason is the judge passed in for
 * this system. prepare_service_config prints that note, then loads the file so that a missing one
 * is created and bad settings fail before installation.
 */
#include "cli/service_config.hpp"

#include <ostream>

#include "config/config_loader.hpp"
#include "platform/absolute_path.hpp"
#include "platform/canonical_path.hpp"
#include "platform/path_text.hpp"
#include "platform/paths.hpp"
#include "platform/service_file_trust.hpp"
#include "util/display_text.hpp"
#include "util/error.hpp"
#include "util/text.hpp"

namespace tw {

ServiceConfigFile service_config_file(const ConfigChoice& chosen, PathStyle style, const FileChangeJudge& judge) {
    if (style != PathStyle::Windows) return {chosen.path, std::nullopt};
    const std::filesystem::path machine_wide = platform::path_from_utf8(platform::kProgramDataConfigFile);
    switch (chosen.origin) {
        case ConfigOrigin::Option:
        case ConfigOrigin::Environment:
            return {chosen.path, std::nullopt};
        case ConfigOrigin::Fallback:
            return {machine_wide, std::nullopt};
        case ConfigOrigin::Candidate:
            break;
    }
    const std::string found = platform::utf8_from_path(chosen.path);
    // The machine-wide file is never swapped for itself; the comparison ignores ASCII case, as
    // Windows paths do.
    if (ascii_iequals(found, platform::kProgramDataConfigFile)) return {chosen.path, std::nullopt};
    const std::optional<std::string> reason = judge(chosen.path);
    if (!reason) return {chosen.path, std::nullopt};
    return {machine_wide, "note: " + escape_for_display(found) + " was not taken for the service: " +
                              escape_for_display(*reason) + "; the service uses " +
                              std::string(platform::kProgramDataConfigFile) + "\n"};
}

std::optional<std::string> untrusted_config_file_reason(const std::filesystem::path& file) {
    const std::string given = platform::utf8_from_path(file);
    std::string canonical;
    try {
        canonical = platform::canonical_file_path(given);
    } catch (const std::exception& e) {
        // A path that cannot be resolved counts as untrusted, so a candidate that cannot be
        // examined is replaced by the machine-wide file.
        return given + " cannot be examined: " + error_chain(e);
    }
    return platform::untrusted_service_file_reason(canonical);
}

std::filesystem::path prepare_service_config(const ConfigChoice& chosen, std::ostream& notes) {
    const ServiceConfigFile file = service_config_file(chosen, platform::kPathStyle, untrusted_config_file_reason);
    // The note is flushed before loading so that it comes out ahead of anything the loader writes
    // to the same stream.
    if (file.note) notes << *file.note << std::flush;
    (void)load_service_config(file.path, notes);
    return file.path;
}

}  // namespace tw
