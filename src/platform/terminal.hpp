// Whether the program's standard output is shown on a terminal (a console
// window on Windows) rather than written to a file or a pipe: output that
// reaches a terminal is shown with its control characters escaped, output
// that goes elsewhere is written as it is.
#pragma once

namespace tw::platform {

bool standard_output_is_terminal();

}  // namespace tw::platform
