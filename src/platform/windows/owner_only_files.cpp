// Stand-in until the Windows access lists are written.
#include "platform/owner_only_files.hpp"

#include "util/error.hpp"

namespace tw::platform {

void create_directories_owner_only(const std::filesystem::path&) { throw Error("not available on Windows yet"); }
void create_file_owner_only(const std::filesystem::path&) { throw Error("not available on Windows yet"); }

}  // namespace tw::platform
