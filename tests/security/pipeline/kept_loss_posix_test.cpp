// The count of lost events and its reserve are the agent's own files:
// created owner-only, and a file of another mode planted as the reserve
// neither receives the count nor lends it its mode.
#include <gtest/gtest.h>

#include "platform/posix/file_mode.hpp"
#include "security/pipeline/kept_loss.hpp"
#include "security/pipeline/pipeline_fixture.hpp"
#include "storage/store_location.hpp"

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

}  // namespace
}  // namespace tw
