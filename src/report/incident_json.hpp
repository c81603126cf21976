// The incident JSON document: the report written to "{incident_id}.json"
// in the incidents directory.
//
// The document is pretty-printed with two blanks per level, keys in the
// record's field order, enums by their JSON names, 32-bit floats in their
// shortest round-trip form with a decimal point (non-finite ones as null).
#pragma once

#include <string>

#include "report/incident_report.hpp"

namespace tw {

// The whole document, without a trailing line break.
std::string render_incident_json(const IncidentReport& report);

// Appends the category's JSON name as a JSON string.
void serialize_root_cause_category(std::string& out, RootCauseCategory category);

// A 32-bit float as the document writes it: "80.0", "72.5", or "null" when
// it is not finite.
std::string json_float32(float value);

}  // namespace tw
