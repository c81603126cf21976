// Stand-in until the Windows final-path call is written.
#include "platform/canonical_path.hpp"

#include "util/error.hpp"

namespace tw::platform {

std::string canonical_file_path(const std::string&) { throw Error("not available on Windows yet"); }

}  // namespace tw::platform
