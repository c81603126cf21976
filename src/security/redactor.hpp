// Secret redaction, as the pipeline and the file-integrity monitor use it:
// `Redactor` and `builtin_redaction_rules`. Its rules, one file per
// principle, are in redaction/.
#pragma once

#include "security/redaction/redactor.hpp"
