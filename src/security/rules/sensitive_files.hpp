// The built-in sensitive-file patterns: files whose change deserves an
// alert (account databases, sudo and SSH configuration, PAM, cron and
// start-up locations, the hosts file). Wildcard patterns over the whole
// path; a pattern written with '/' never matches a path written with '\'.
#pragma once

#include <string_view>
#include <vector>

#include "core/event.hpp"

namespace tw {

struct SensitiveFilePattern {
    std::string_view pattern;
    Severity severity = Severity::Medium;
};

// The 26 patterns in table order (the order of evaluation).
std::vector<SensitiveFilePattern> builtin_sensitive_file_patterns();

// The first pattern, in order, that matches the whole path; nullptr when none.
const SensitiveFilePattern* first_matching_sensitive_file(const std::vector<SensitiveFilePattern>& patterns,
                                                          std::string_view path);

}  // namespace tw
