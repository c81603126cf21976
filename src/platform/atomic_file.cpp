/*
 * Writes files through a temporary file and a rename, and manages a reserve file of preallocated
 * bytes. The reserve is made by `create_reserve_file`, checked and kept open by
 * `hold_reserve_file`, and later overwritten and renamed by `write_through_held_reserve`, which
 * falls back to `write_file_atomically`.
 */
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
    // The atomic counter gives concurrent calls distinct names, and the process id keeps different
    // processes apart.
    static std::atomic<unsigned> counter{0};
    std::string name = "." + utf8_from_path(path.filename()) + ".tmp-" + std::to_string(current_process_id()) + "-" +
                       std::to_string(counter.fetch_add(1));
    return path.parent_path() / path_from_utf8(name);
}

}  // namespace

void write_file_atomically(const std::filesystem::path& path, std::string_view content, NewFileAccess access) {
    // A path that ends in a separator, such as "out/", has no file name to replace.
    if (path.filename().empty()) throw Error("Is a directory");
    const std::filesystem::path temp = temporary_name(path);
    std::optional<OsFile> file = OsFile::create_new(temp, access);
    // If the temporary name is already taken, the write fails rather than using that entry.
    if (!file) throw Error("File exists");

    std::string error;
    // Only the first error is kept. Close still runs after a failed write or sync so the handle is
    // released, and the rename happens only when every earlier step succeeded.
    file->write_all(content, error);
    if (error.empty()) error = file->sync();
    const std::string closed = file->close();
    if (error.empty()) error = closed;
    if (error.empty()) error = replace_file(temp, path);
    if (!error.empty()) {
        std::error_code ignored;
        // Removing the temporary file means a failure leaves only the old target behind; any error
        // from the removal is dropped so the first error is what gets thrown.
        std::filesystem::remove(temp, ignored);
        throw Error(error);
    }
}

void create_reserve_file(const std::filesystem::path& reserve, std::uint64_t size) {
    std::optional<OsFile> file = OsFile::create_new(reserve, NewFileAccess::OwnerOnly);
    // If anything already stands at the reserve path, it is left alone and nothing is reported.
    if (!file) return;
    // Bytes that do not repeat: a file system that compresses (or drops
    // blocks of zeros) still gives them room of their own.
    std::string filler(static_cast<std::size_t>(size), '\0');
    // A fixed nonzero seed for a shift-and-xor generator. Each byte takes the low eight bits of
    // the state, so the filler is the same on every call.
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
    // For example, a 4096-byte file asked to serve as 1048576 gives "it holds 4096 bytes, not
    // 1048576".
    if (status->size != size) return "it holds " + std::to_string(status->size) + " bytes, not " + std::to_string(size);
    if (status->allocated < status->size)
        return "only " + std::to_string(status->allocated) + " of its " + std::to_string(status->size) +
               " bytes take room on the disk (a sparse file)";
    // The final check returns nothing when the file is the agent's alone, and that empty result
    // means the file can serve.
    return file.shared_with_others();
}

}  // namespace

HeldReserve hold_reserve_file(const std::filesystem::path& reserve, std::uint64_t size) {
    HeldReserve held;
    try {
        held.file = OsFile::open_single_name(reserve, SingleNameUse::Hold);
    } catch (const FileRefusedError& e) {
        // A refusal keeps its own text; any other error is prefixed to say that opening failed.
        held.refused = e.what();
    } catch (const Error& e) {
        held.refused = std::string("it cannot be opened for writing: ") + e.what();
    }
    if (held.file) {
        held.refused = refusal_of(*held.file, size);
        // Dropping the file on refusal means the result never holds both a file and a reason.
        if (held.refused) held.file.reset();
    }
    return held;
}

std::optional<std::string> write_through_held_reserve(OsFile& held, const std::filesystem::path& reserve,
                                                      std::uint64_t size, const std::filesystem::path& path,
                                                      std::string_view content) {
    std::optional<std::string> refused;
    const std::optional<OsFileStatus> status = held.status();
    // Checks run in order and the first failure is reported. A link count other than one means a
    // name was added or removed while the file was held.
    if (!held.is_open()) refused = "it is no longer held";
    else if (!status) refused = "it cannot be examined";
    else if (status->links != 1) refused = "it has " + std::to_string(status->links) + " names now, not one";
    else if (content.size() > size) refused = "the text is longer than the room";
    if (!refused) {
        std::string error;
        held.write_all(content, error);
        // Truncating to the content drops leftover filler: a 1 MiB reserve written with 10 KB ends
        // at 10 KB.
        if (error.empty()) error = held.resize(content.size());
        // Rights are set again because they may have changed while the file was held.
        if (error.empty()) error = held.restrict_to_owner();
        if (error.empty()) error = held.sync();
        if (error.empty()) error = held.give_name(reserve, path);
        if (error.empty()) {
            held.close();
            return std::nullopt;
        }
        refused = error;
    }
    // Closing first returns the reserve's room before the ordinary write. The refusal is returned
    // only if that write succeeds, because any failure throws.
    held.close();
    write_file_atomically(path, content, NewFileAccess::OwnerOnly);
    return refused;
}

}  // namespace tw::platform
