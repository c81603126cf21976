/*
 * Derives the names of the store's companion files by appending suffixes to the database path, and
 * prepares and checks the folder before the agent takes the store. The name helpers stack:
 * kept_loss_path feeds the reserve and unreadable names, and the reserve name feeds the unusable
 * one. The trusted set of files decides what is judged or made writable, and store_files adds the
 * two kept-loss files to it.
 */
#include "storage/store_location.hpp"

#include <fmt/format.h>

#include "platform/file_system.hpp"
#include "platform/owner_only_files.hpp"
#include "platform/path_text.hpp"
#include "platform/store_trust.hpp"
#include "storage/store_lock.hpp"
#include "util/log.hpp"

namespace tw {

std::filesystem::path kept_loss_path(const std::filesystem::path& database) {
    // Appending keeps the whole file name: "events.db" gives "events.db.lost", where
    // replace_extension would have dropped ".db".
    std::filesystem::path file = database;
    file += ".lost";
    return file;
}

std::filesystem::path kept_loss_reserve_path(const std::filesystem::path& kept_loss_file) {
    std::filesystem::path file = kept_loss_file;
    file += ".reserve";
    return file;
}

std::filesystem::path unreadable_loss_path(const std::filesystem::path& kept_loss_file) {
    std::filesystem::path file = kept_loss_file;
    file += ".unreadable";
    return file;
}

std::filesystem::path unusable_reserve_path(const std::filesystem::path& reserve) {
    std::filesystem::path file = reserve;
    file += ".unusable";
    return file;
}

std::vector<std::filesystem::path> trusted_store_files(const std::filesystem::path& database) {
    // Four paths in a fixed order: the database, its -wal and -shm files, then the lock file.
    std::vector<std::filesystem::path> files{database};
    for (const char* suffix : {"-wal", "-shm"}) {
        std::filesystem::path companion = database;
        companion += suffix;
        files.push_back(std::move(companion));
    }
    files.push_back(store_lock_path(database));
    return files;
}

std::vector<std::filesystem::path> store_files(const std::filesystem::path& database) {
    std::vector<std::filesystem::path> files = trusted_store_files(database);
    files.push_back(kept_loss_path(database));
    files.push_back(kept_loss_reserve_path(kept_loss_path(database)));
    return files;
}

std::vector<std::filesystem::path> set_aside_store_files(const std::filesystem::path& database) {
    const auto kept = kept_loss_path(database);
    // For "events.db": "events.db.lost.unreadable" and "events.db.lost.reserve.unusable".
    return {unreadable_loss_path(kept), unusable_reserve_path(kept_loss_reserve_path(kept))};
}

void make_store_writable(const std::filesystem::path& database) {
    for (const std::filesystem::path& file : trusted_store_files(database)) {
        // The lock file is already open for writing; the database is the
        // administrator's to make writable.
        if (file == store_lock_path(database)) continue;
        // Every file but the database counts as the agent's own companion, which decides how write
        // access is repaired and how the error names the file.
        const bool own_companion = file != database;
        const platform::WriteAccess access = platform::own_file_write_access(file, own_companion);
        const std::string name = platform::utf8_from_path(file);
        if (access.repaired) log::info("a file of the event store is writable again", {{"file", name}});
        // Files earlier in the list may already have been repaired when a later one throws.
        if (access.problem)
            throw Error(fmt::format("{} {} cannot be written: {}", own_companion ? "the event store's file" : "event store",
                                    name, *access.problem));
    }
}

void check_store_location(const std::filesystem::path& database) {
    std::filesystem::path folder = database.parent_path();
    // A bare file name such as "events.db" has an empty parent, which means the working directory.
    if (folder.empty()) folder = ".";
    const std::string context = fmt::format("creating {}", platform::utf8_from_path(folder));
    try {
        platform::create_directories_owner_only(folder);
    } catch (...) {
        // A folder that cannot be made yet is waited for; a store folder
        // that names an existing file is a mistake in the settings.
        const auto existing = platform::file_metadata(platform::utf8_from_path(folder), true);
        // Only something at the path that is not a directory makes the failure a refusal; any
        // other failure is rethrown with the context.
        if (existing && existing->kind != platform::FileKind::Directory) rethrow_with_reason<StoreRefusedError>(context);
        rethrow_with_reason(context);
    }
    // Runs once the folder exists, over the four trusted files only.
    if (auto reason = platform::untrusted_store_reason(folder, trusted_store_files(database)))
        throw StoreRefusedError(
            fmt::format("refusing to use {} for the event store: {}", platform::utf8_from_path(folder), *reason));
}

}  // namespace tw
