// Whether the operating system audits process creation (so the event log
// reports every process start and no polling is needed).
#pragma once

namespace tw {

// Runs `auditpol /get /subcategory:{Process Creation} /r`; true only when
// the tool ran, ended with exit code 0 and one of its output lines,
// lower-cased, contains "success". False in every other case.
bool process_creation_auditing_enabled();

}  // namespace tw
