// The count of lost events and its reserve are the agent's own files:
// created owner-only, and a file of another mode planted as the reserve
// neither receives the count nor lends it its mode. Whatever stood as the
// reserve when the agent started, a loss is kept on a disk that filled up
// afterwards.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "log_capture.hpp"
#include "platform/posix/file_mode.hpp"
#include "platform/posix/permissions_enforced.hpp"
#include "security/pipeline/kept_loss.hpp"
#include "security/pipeline/pipeline_fixture.hpp"
#include "storage/store_location.hpp"
#include "support/small_file_system.hpp"

namespace tw {
namespace {

TEST(KeptLossPosix, FilesAreOwnerOnlyWhateverStandsAsTheReserve) {
    TempDir dir;
    const auto file = kept_loss_path(dir.path() / "brennock.db");
    const auto reserve = kept_loss_reserve_path(file);
    LostEvents lost;
    lost.add(make_test_event(Category::Auth, "auth.failure", "a", kTestNow));

    std::shared_ptr<LossReserve> held = reserve_room_for_loss(file);
    EXPECT_EQ(file_mode(reserve), 0600u);
    keep_loss(file, lost, held.get());
    EXPECT_EQ(file_mode(file), 0600u);

    // A readable file of another account's sort, linked in as the reserve.
    const auto other = dir.path() / "shared.conf";
    write_file(other, "precious");
    std::filesystem::permissions(other, std::filesystem::perms(0644));
    std::filesystem::create_hard_link(other, reserve);
    keep_loss(file, lost);
    EXPECT_EQ(file_mode(file), 0600u);
    EXPECT_EQ(file_mode(other), 0644u);
    EXPECT_EQ(read_file(other), "precious");
}

// A socket bound at `path`; false when it cannot be made.
bool bind_socket(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.string().size() >= sizeof address.sun_path) return false;
    std::strcpy(address.sun_path, path.c_str());
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// A socket cannot even be opened: it is named for what it is, like a FIFO
// or a folder, and set aside.
TEST(KeptLossPosix, ASocketInPlaceOfTheCountIsNamedAsASocket) {
    TempDir dir;
    const auto file = kept_loss_path(dir.path() / "brennock.db");
    if (!bind_socket(file)) GTEST_SKIP() << "cannot bind a socket here";
    LogCapture log;
    LostEvents lost;
    const KeptLossFile found = take_kept_loss(file, lost);
    EXPECT_EQ(found, KeptLossFile::Unreadable);
    EXPECT_EQ(lost.uncounted, "reading the count of lost events in " + file.string() +
                                  ": it is a socket, not a regular file");
    forget_kept_loss(file, found);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(unreadable_loss_path(file))));
}

// Whatever stood as the reserve when the agent started (with room on the
// disk), the disk fills up and the stop keeps its loss all the same:
// through a reserve the start set aside anew, owner-only, and nothing
// planted is written through.
// The store's folder on a small file system of its own, for a full disk.
struct StoreOnASmallDisk {
    StoreOnASmallDisk() {
        if (disk.mounted()) std::filesystem::create_directory(store);
    }
    TempDir dir;
    SmallFileSystem disk{dir.path() / "disk", "1m"};
    std::filesystem::path store = dir.path() / "disk" / "data";
    std::filesystem::path file = kept_loss_path(store / "brennock.db");
    std::filesystem::path reserve = kept_loss_reserve_path(file);
};

TEST(KeptLossPosix, ALossIsKeptOnAFullDiskWhateverStoodAsTheReserveAtStart) {
    StoreOnASmallDisk small;
    auto& [dir, disk, store, file, reserve] = small;
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here (needs root): " << disk.error();
    const auto other = dir.path() / "disk" / "shared.conf";
    const std::string precious(kKeptLossRoom, 'p');
    write_file(other, precious);
    std::filesystem::permissions(other, std::filesystem::perms(0644));
    LostEvents lost;
    lost.add(make_test_event(Category::Auth, "auth.failure", "a", kTestNow));
    lost.error = "database or disk is full";

    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    auto sized = [&](std::uintmax_t size, unsigned mode) {
        write_file(reserve, "");
        std::filesystem::resize_file(reserve, size);
        std::filesystem::permissions(reserve, std::filesystem::perms(mode));
    };
    const Case cases[] = {
        {"nothing", [] {}},
        {"hard link", [&] { std::filesystem::create_hard_link(other, reserve); }},
        {"symbolic link", [&] { std::filesystem::create_symlink(other, reserve); }},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(reserve.c_str(), 0600), 0); }},
        {"socket", [&] { ASSERT_TRUE(bind_socket(reserve)); }},
        {"folder", [&] { std::filesystem::create_directory(reserve); }},
        {"sparse file of 20 GB", [&] { sized(std::uintmax_t(20) << 30, 0600); }},
        {"sparse file of its size", [&] { sized(kKeptLossRoom, 0600); }},
        {"readable by others", [&] {
             write_file(reserve, std::string(kKeptLossRoom, '\0'));
             std::filesystem::permissions(reserve, std::filesystem::perms(0644));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : std::filesystem::directory_iterator(store)) std::filesystem::remove_all(entry.path());
        c.plant();
        const std::shared_ptr<LossReserve> held = reserve_room_for_loss(file);  // the start
        disk.fill(dir.path() / "disk" / "filler", 0);
        LogCapture log;
        EXPECT_NO_THROW(keep_loss(file, lost, held.get()));
        EXPECT_EQ(log.count("WARN"), 0u) << "the reserve made at start was not used";
        const std::optional<LostEvents> kept = read_kept_loss(file);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->count, 1u);
        EXPECT_EQ(file_mode(file), 0600u);
        EXPECT_EQ(read_file(other), precious) << "the other file was written";
        std::filesystem::remove(dir.path() / "disk" / "filler");
    }
}

// The reserve is the agent's own and right in every other way, but this
// account may not write it (mode 0400, as an administrator might leave
// it): the start sets it aside and makes a new one, so that a stop on a
// full disk keeps its count. Afterwards the held reserve takes the count
// whatever its mode has become, and the kept count is owner-only.
TEST(KeptLossPosix, AReserveThisAccountCannotWriteIsSetAsideAtTheStart) {
    StoreOnASmallDisk small;
    auto& [dir, disk, store, file, reserve] = small;
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here (needs root): " << disk.error();
    LostEvents lost;
    lost.add(make_test_event(Category::Auth, "auth.failure", "a", kTestNow));

    struct Case {
        const char* name;
        unsigned mode_at_start;
        unsigned mode_later;
    };
    const Case cases[] = {
        {"read-only at the start", 0400, 0400},
        {"made read-only while held", 0600, 0400},
        {"made readable by others while held", 0600, 0644},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : std::filesystem::directory_iterator(store)) std::filesystem::remove_all(entry.path());
        std::string room(kKeptLossRoom, '\0');
        for (std::size_t i = 0; i < room.size(); ++i) room[i] = static_cast<char>(i * 31 + 7);
        write_file(reserve, room);
        std::filesystem::permissions(reserve, std::filesystem::perms(c.mode_at_start),
                                     std::filesystem::perm_options::replace);
        LogCapture log;
        std::shared_ptr<LossReserve> held;
        {
            // This account's rights alone, as an unprivileged agent has.
            PermissionsEnforced unprivileged;
            if (!unprivileged.active()) GTEST_SKIP() << "file permissions cannot be enforced here";
            held = reserve_room_for_loss(file);
        }
        ASSERT_TRUE(held);
        EXPECT_EQ(log.count("WARN what stood as the room for the count of lost events cannot serve; it is set aside"),
                  c.mode_at_start == 0400 ? 1u : 0u);
        std::filesystem::permissions(reserve, std::filesystem::perms(c.mode_later),
                                     std::filesystem::perm_options::replace);
        disk.fill(dir.path() / "disk" / "filler", 0);
        {
            PermissionsEnforced unprivileged;
            EXPECT_TRUE(keep_loss_for_next_start(file, lost, KeptLossFile::None, held.get()));
        }
        EXPECT_EQ(log.count("ERROR the count of lost events cannot be kept"), 0u);
        const std::optional<LostEvents> kept = read_kept_loss(file);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->count, 1u);
        EXPECT_EQ(file_mode(file), 0600u);
        std::filesystem::remove(dir.path() / "disk" / "filler");
    }
}

}  // namespace
}  // namespace tw
