#include "platform/console_text.hpp"

#include "platform/os_file.hpp"

namespace tw::platform {

// A terminal takes UTF-8 bytes as they are, like a file or a pipe.
std::string write_standard(StandardStream stream, std::string_view text) {
    std::string error;
    OsFile::standard(stream).write_all(text, error);
    return error;
}

}  // namespace tw::platform
