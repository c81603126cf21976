#include "storage/store_location.hpp"

#include <fmt/format.h>

#include "platform/owner_only_files.hpp"
#include "platform/path_text.hpp"
#include "platform/store_trust.hpp"
#include "storage/store_lock.hpp"

namespace tw {

std::filesystem::path kept_loss_path(const std::filesystem::path& database) {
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

std::vector<std::filesystem::path> store_files(const std::filesystem::path& database) {
    std::vector<std::filesystem::path> files{database};
    for (const char* suffix : {"-wal", "-shm"}) {
        std::filesystem::path companion = database;
        companion += suffix;
        files.push_back(std::move(companion));
    }
    files.push_back(store_lock_path(database));
    files.push_back(kept_loss_path(database));
    files.push_back(kept_loss_reserve_path(kept_loss_path(database)));
    files.push_back(unreadable_loss_path(kept_loss_path(database)));
    return files;
}

void check_store_location(const std::filesystem::path& database) {
    std::filesystem::path folder = database.parent_path();
    if (folder.empty()) folder = ".";
    with_reason(fmt::format("creating {}", platform::utf8_from_path(folder)),
                 [&] { platform::create_directories_owner_only(folder); });
    if (auto reason = platform::untrusted_store_reason(folder, store_files(database)))
        throw StoreRefusedError(
            fmt::format("refusing to use {} for the event store: {}", platform::utf8_from_path(folder), *reason));
}

}  // namespace tw
