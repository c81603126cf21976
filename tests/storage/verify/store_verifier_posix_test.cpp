// verify on a store this account may only read: its file, its log and
// shared-memory files, and their folder read-only, as for another
// account's store or a copy kept read-only.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "platform/posix/permissions_enforced.hpp"
#include "storage/verify/store_verifier.hpp"
#include "storage/store_fixture.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Gives the paths back their modes at the end.
class ModesKept {
public:
    explicit ModesKept(std::vector<fs::path> paths) : paths_(std::move(paths)) {
        for (const auto& p : paths_) modes_.push_back(fs::status(p).permissions());
    }
    ~ModesKept() {
        for (std::size_t i = 0; i < paths_.size(); ++i) fs::permissions(paths_[i], modes_[i]);
    }
    ModesKept(const ModesKept&) = delete;
    ModesKept& operator=(const ModesKept&) = delete;

private:
    std::vector<fs::path> paths_;
    std::vector<fs::perms> modes_;
};

TEST_F(StoreTest, AStoreThisAccountMayOnlyReadVerifies) {
    // The agent's connection stays open, as while it runs: the log and
    // shared-memory files are there.
    EventStore store = open();
    insert_committed(store, {"first", "second", "third"});
    Config config;
    config.security.database = db_path().string();
    const fs::path folder = db_path().parent_path();
    const fs::path wal = db_path().string() + "-wal";
    const fs::path shm = db_path().string() + "-shm";
    ASSERT_TRUE(fs::exists(wal) && fs::exists(shm));
    ModesKept kept({db_path(), wal, shm, folder});

    const fs::perms read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const fs::perms read_only_folder = read_only | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    struct Case {
        std::string name;
        std::vector<std::pair<fs::path, fs::perms>> modes;
    };
    const std::vector<Case> cases = {
        {"the store file read-only", {{db_path(), read_only}}},
        {"every file and the folder read-only",
         {{db_path(), read_only}, {wal, read_only}, {shm, read_only}, {folder, read_only_folder}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [path, mode] : c.modes) fs::permissions(path, mode);
        std::ostringstream out, err;
        int code = -1;
        {
            PermissionsEnforced enforced;
            if (!enforced.active()) GTEST_SKIP() << "file permissions cannot be enforced for this account";
            code = run_verify(config, out, err);
        }
        EXPECT_EQ(err.str(), "");
        EXPECT_EQ(out.str(), "Checked 3 events (#1 .. #3).\n\u2713 Hash chain intact: no event has been modified or "
                             "removed since it was written.\n");
        EXPECT_EQ(code, 0);
    }
}

}  // namespace
}  // namespace tw
