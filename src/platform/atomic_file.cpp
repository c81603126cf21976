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
    // Bytes that do not repeat: a file system that compresses (or drops
    // blocks of zeros) still gives them room of their own.
    std::string filler(static_cast<std::size_t>(size), '\0');
    std::uint32_t state = 0x9E3779B9u;
    for (char& c : filler) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state);
    }
    std::string error;
    file->write_all(filler, error);
    if (error.empty()) error = file->sync();
    const std::string closed = file->close();
    if (error.empty()) error = closed;
    if (!error.empty()) {
        std::error_code ignored;
        std::filesystem::remove(reserve, ignored);
        throw Error(error);
    }
}

namespace {

// Why the open file cannot serve as room of `size` bytes set aside.
std::optional<std::string> refusal_of(const OsFile& file, std::uint64_t size) {
    const std::optional<OsFileStatus> status = file.status();
    if (!status) return std::string("it cannot be examined");
    if (status->size != size) return "it holds " + std::to_string(status->size) + " bytes, not " + std::to_string(size);
    if (status->allocated < status->size)
        return "only " + std::to_string(status->allocated) + " of its " + std::to_string(status->size) +
               " bytes take room on the disk (a sparse file)";
    return file.shared_with_others();
}

}  // namespace

std::optional<std::string> unusable_reserve(const std::filesystem::path& reserve, std::uint64_t size) {
    try {
        const std::optional<OsFile> file = OsFile::open_single_name(reserve, SingleNameUse::Read);
        return file ? refusal_of(*file, size) : std::nullopt;
    } catch (const Error& e) {
        return std::string(e.what());
    }
}

std::optional<std::string> write_file_through_reserve(const std::filesystem::path& reserve, std::uint64_t size,
                                                      const std::filesystem::path& path, std::string_view content) {
    std::optional<std::string> refused;
    std::optional<OsFile> file;
    try {
        file = OsFile::open_single_name(reserve, SingleNameUse::WriteExisting);
        if (file) refused = refusal_of(*file, size);
    } catch (const FileRefusedError& e) {
        refused = e.what();
    }
    if (!file || refused || content.size() > size) {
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
