/*
 * Returns the fixed folder /var/tmp for machine notes.
 */
#include "platform/machine_notes.hpp"

namespace tw::platform {

std::filesystem::path machine_note_folder() { return "/var/tmp"; }

}  // namespace tw::platform
