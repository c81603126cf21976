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

    reserve_room_for_loss(file);
    EXPECT_EQ(file_mode(reserve), 0600u);
    keep_loss(file, lost);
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

// Whatever stood as the reserve when the agent started (with room on the
// disk), the disk fills up and the stop keeps its loss all the same:
// through a reserve the start set aside anew, owner-only, and nothing
// planted is written through.
TEST(KeptLossPosix, ALossIsKeptOnAFullDiskWhateverStoodAsTheReserveAtStart) {
    TempDir dir;
    SmallFileSystem disk(dir.path() / "disk", "1m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here (needs root): " << disk.error();
    const auto store = dir.path() / "disk" / "data";
    std::filesystem::create_directory(store);
    const auto file = kept_loss_path(store / "brennock.db");
    const auto reserve = kept_loss_reserve_path(file);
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
        reserve_room_for_loss(file);  // the start
        disk.fill(dir.path() / "disk" / "filler", 0);
        LogCapture log;
        EXPECT_NO_THROW(keep_loss(file, lost));
        EXPECT_EQ(log.count("WARN"), 0u) << "the reserve made at start was not used";
        const std::optional<LostEvents> kept = read_kept_loss(file);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->count, 1u);
        EXPECT_EQ(file_mode(file), 0600u);
        EXPECT_EQ(read_file(other), precious) << "the other file was written";
        std::filesystem::remove(dir.path() / "disk" / "filler");
    }
}

}  // namespace
}  // namespace tw
