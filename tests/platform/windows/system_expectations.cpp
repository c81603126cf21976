/*
 * Windows answers to the checks the tests make of the system: error text for a code, whether a
 * path is open to its owner alone, whether the run is under Wine, symbolic links, and a file held
 * so that nothing else can open it. Most calls pass straight to the helpers in tw::test, and under
 * Wine several of them check or do less.
 */
#include "system_expectations.hpp"

#include <algorithm>

#include "platform/file_system.hpp"
#include "platform/path_text.hpp"
#include "platform/windows/windows_file_fixture.hpp"

namespace tw {

std::string system_text(std::errc, unsigned long windows_code) {
    // Only windows_code shapes the text.
    return platform::win::error_text(static_cast<DWORD>(windows_code));
}

::testing::AssertionResult is_owner_only(const std::filesystem::path& path) {
    // Fails on an empty grant list, on any grant to an account outside owner_only_accounts(), and,
    // except under Wine, on a list that still takes entries from its folder.
    const test::AccessList list = test::access_list_at(path);
    const std::vector<platform::win::SidBytes> accounts = platform::win::owner_only_accounts();
    if (list.grants.empty()) return ::testing::AssertionFailure() << platform::utf8_from_path(path) << " grants nothing";
    for (const test::Grant& grant : list.grants)
        if (std::find(accounts.begin(), accounts.end(), grant.account) == accounts.end())
            return ::testing::AssertionFailure()
                   << platform::utf8_from_path(path) << " grants rights to an account beyond the owner-only three";
    // Wine keeps no access lists: it derives them from the Unix mode.
    if (!list.is_protected && !test::running_under_wine())
        return ::testing::AssertionFailure() << platform::utf8_from_path(path) << " takes grants from its folder";
    return ::testing::AssertionSuccess();
}

bool running_under_wine() { return test::running_under_wine(); }

void let_wine_watch_subfolders(const std::filesystem::path& root) {
    // Walks every folder below root depth first with a stack, opening each one for listing; the
    // handle lives only until the end of its pass. A folder that cannot be listed counts as empty,
    // and only children whose metadata reads as a directory are pushed.
    if (!test::running_under_wine()) return;
    std::vector<std::filesystem::path> folders{root};
    while (!folders.empty()) {
        const std::filesystem::path folder = std::move(folders.back());
        folders.pop_back();
        const platform::win::UniqueHandle opened(CreateFileW(platform::win::extended_path(folder).c_str(),
                                                             FILE_LIST_DIRECTORY, platform::win::kShareAll, nullptr,
                                                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        for (const std::string& name : platform::list_directory(platform::utf8_from_path(folder)).value_or(
                 std::vector<std::string>{})) {
            const std::filesystem::path child = folder / platform::path_from_utf8(name);
            const auto m = platform::file_metadata(platform::utf8_from_path(child), false);
            if (m && m->kind == platform::FileKind::Directory) folders.push_back(child);
        }
    }
}

bool try_create_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
    // The arguments swap order here, and a target that is not an existing folder at this moment
    // yields a file link.
    return test::make_symlink(link, target.native(), std::filesystem::is_directory(target));
}

struct ReadingBlocked::Hold {
    platform::win::UniqueHandle file;
};

// Share mode 0 opens the file exclusively, so other opens of it fail while the handle stays open;
// a missing file or a failed open leaves the handle invalid, which active() reports.
ReadingBlocked::ReadingBlocked(const std::filesystem::path& path)
    : hold_(std::make_unique<Hold>(Hold{platform::win::UniqueHandle(
          CreateFileW(platform::win::extended_path(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))})) {}

// Defined here, where Hold is complete, because std::unique_ptr must see the whole type to destroy
// it.
ReadingBlocked::~ReadingBlocked() = default;

bool ReadingBlocked::active() const { return hold_->file.valid(); }

}  // namespace tw
