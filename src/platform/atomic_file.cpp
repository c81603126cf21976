#include "platform/atomic_file.hpp"

#include <atomic>
#include <string>

#include "platform/os_file.hpp"
#include "platform/path_text.hpp"
#include "platform/process_facts.hpp"
#include "util/error.hpp"

namespace tw::platform {

namespace {

// A name in the target's directory that no other writer uses: hidden, and
// unique per process and call.
std::filesystem::path temporary_name(const std::filesystem::path& path) {
    static std::atomic<unsigned> counter{0};
    std::string name = "." + utf8_from_path(path.filename()) + ".tmp-" + std::to_string(current_process_id()) + "-" +
                       std::to_string(counter.fetch_add(1));
    return path.parent_path() / path_from_utf8(name);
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

void create_reserve_file(const std::filesystem::path& reserve, std::uint64_t size) {
    std::optional<OsFile> file = OsFile::create_new(reserve, NewFileAccess::OwnerOnly);
    if (!file) return;
    std::string error;
    file->write_all(std::string(static_cast<std::size_t>(size), '\0'), error);
    if (error.empty()) error = file->sync();
    const std::string closed = file->close();
    if (error.empty()) error = closed;
    if (!error.empty()) {
        std::error_code ignored;
        std::filesystem::remove(reserve, ignored);
        throw Error(error);
    }
}

std::optional<std::string> write_file_through_reserve(const std::filesystem::path& reserve,
                                                      const std::filesystem::path& path, std::string_view content) {
    std::optional<std::string> refused;
    std::optional<OsFile> file;
    try {
        file = OsFile::open_single_name(reserve, SingleNameUse::WriteExisting);
    } catch (const FileRefusedError& e) {
        refused = e.what();
    }
    const std::optional<OsFileStatus> status = file ? file->status() : std::nullopt;
    if (!status || status->size < content.size()) {
        write_file_atomically(path, content, NewFileAccess::OwnerOnly);
        return refused;
    }
    std::string error;
    file->write_all(content, error);
    if (error.empty()) error = file->resize(content.size());
    if (error.empty()) error = file->sync();
    const std::string closed = file->close();
    if (error.empty()) error = closed;
    if (error.empty()) error = replace_file(reserve, path);
    if (!error.empty()) throw Error(error);
    return std::nullopt;
}

}  // namespace tw::platform
