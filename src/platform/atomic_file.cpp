#include "platform/atomic_file.hpp"

#include <atomic>
#include <string>

#include "platform/os_file.hpp"
#include "platform/process_facts.hpp"
#include "util/error.hpp"

namespace tw::platform {

namespace {

// A name in the target's directory that no other writer uses: hidden, and
// unique per process and call.
std::filesystem::path temporary_name(const std::filesystem::path& path) {
    static std::atomic<unsigned> counter{0};
    std::string name = "." + path.filename().string() + ".tmp-" + std::to_string(current_process_id()) + "-" +
                       std::to_string(counter.fetch_add(1));
    return path.parent_path() / name;
}

}  // namespace

void write_file_atomically(const std::filesystem::path& path, std::string_view content, NewFileAccess access) {
    if (path.filename().empty()) throw Error("Is a directory");
    const std::filesystem::path temp = temporary_name(path);
    std::optional<OsFile> file = OsFile::create_new(temp, access);
    if (!file) throw Error("File exists");

    std::string error;
    file->write_all(content, error);
    if (error.empty()) error = file->sync();
    const std::string closed = file->close();
    if (error.empty()) error = closed;
    if (error.empty()) error = replace_file(temp, path);
    if (!error.empty()) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        throw Error(error);
    }
}

}  // namespace tw::platform
