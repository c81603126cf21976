// Files through Windows handles: creation, reading, appending and atomic
// replacement on non-ASCII paths and on paths longer than 260 characters,
// sharing that never stands in another program's way, and links never
// followed by exclusive creation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/atomic_file.hpp"
#include "platform/file_system.hpp"
#include "platform/os_file.hpp"
#include "platform/windows/windows_file_fixture.hpp"

namespace tw::test {
namespace {

using platform::NewFileAccess;
using platform::OsFile;
using platform::StandardStream;
using ::testing::EndsWith;
using ::testing::HasSubstr;

class WindowsOsFileTest : public WindowsFiles {};

// Reads until `read_some` returns 0, taken as the end of the file. With 7 bytes a call, the
// 13-byte file below takes a full read, a 6-byte read and a final empty one.
std::string read_all(OsFile& file) {
    std::string text;
    char buffer[7];  // small, so that reading takes several calls
    while (const std::size_t n = file.read_some(buffer, sizeof buffer)) text.append(buffer, n);
    return text;
}

// Expects every byte to be written and returns the error text, which is empty on success; that is
// why callers compare it with "".
std::string write(OsFile& file, std::string_view data) {
    std::string error;
    EXPECT_EQ(file.write_all(data, error), data.size()) << error;
    return error;
}

TEST_F(WindowsOsFileTest, CreateReadAppendAndReplaceOnLongAndNonAsciiPaths) {
    std::filesystem::create_directory(plain("flat"));
    // One non-ASCII name in an ordinary folder, one under `deep`, each run through the same steps.
    for (const std::filesystem::path& path : {plain("flat") / L"r\u00e9sum\u00e9 \u65e5\u672c.txt", deep("\u00fcber.log")}) {
        SCOPED_TRACE(text(path));

        std::optional<OsFile> created = OsFile::create_new(path, NewFileAccess::Shared);
        ASSERT_TRUE(created);
        EXPECT_EQ(write(*created, "first\n"), "");
        EXPECT_EQ(created->sync(), "");
        EXPECT_EQ(created->close(), "");
        // `create_new` answers an empty optional when something already stands at the path.
        EXPECT_FALSE(OsFile::create_new(path, NewFileAccess::Shared)) << "an existing file is never replaced";

        OsFile appended = OsFile::open_append(path, NewFileAccess::Shared);
        EXPECT_EQ(write(appended, "second\n"), "");
        const std::optional<platform::OsFileStatus> status = appended.status();
        ASSERT_TRUE(status);
        // 6 bytes of "first\n" plus 7 of "second\n".
        EXPECT_EQ(status->size, 13u);
        EXPECT_TRUE(status->regular);

        OsFile reader = OsFile::open_read(path);
        // Offset 6 is the first byte of "second"; 13 is one past the last byte, index 12.
        EXPECT_EQ(reader.byte_at(6), 's');
        EXPECT_EQ(reader.byte_at(13), std::nullopt) << "past the end";
        // `read_all` runs after the `byte_at` calls and still starts from offset 0.
        EXPECT_EQ(read_all(reader), "first\nsecond\n") << "reading at an offset left the position alone";
        EXPECT_EQ(platform::read_file_bytes(path), "first\nsecond\n");

        appended.close();
        reader.close();
        platform::write_file_atomically(path, "replaced", platform::NewFileAccess::Shared);
        EXPECT_EQ(read_native(path), "replaced");
        // Optional(ElementsAre(...)) needs the listing to succeed and hold exactly one entry, the
        // file's own name.
        EXPECT_THAT(platform::list_directory(text(path.parent_path())),
                    ::testing::Optional(::testing::ElementsAre(text(path.filename()))))
            << "no temporary file is left behind";
    }
}

// Each handle writes at the file's current end rather than at its own offset, so the second
// handle's line is not overwritten by the first handle's later write.
TEST_F(WindowsOsFileTest, AppendedLinesLandAtTheEndWhateverElseWritesThere) {
    const auto path = deep("shared.log");
    OsFile first = OsFile::open_append(path, NewFileAccess::Shared);
    OsFile second = OsFile::open_append(path, NewFileAccess::Shared);
    write(first, "a1\n");
    write(second, "b1\n");
    write(first, "a2\n");
    EXPECT_EQ(read_native(path), "a1\nb1\na2\n");
}

// The other program opens with every share mode plus DELETE access and then renames the file. This
// only works if the agent's own open handles share reading, writing and deletion.
TEST_F(WindowsOsFileTest, OpenFilesNeverBlockOtherPrograms) {
    const auto path = plain("agent.log");
    OsFile appender = OsFile::open_append(path, NewFileAccess::Shared);
    write(appender, "before\n");
    OsFile reader = OsFile::open_read(path);

    // Another program opens it for anything, and rotates it away.
    const win::UniqueHandle other(CreateFileW(win::extended_path(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                              win::kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(other) << win::last_error_text();
    const auto rotated = plain("agent.log.1");
    // With flags 0 the rename replaces nothing, and `rotated` does not exist beforehand.
    EXPECT_TRUE(MoveFileExW(win::extended_path(path).c_str(), win::extended_path(rotated).c_str(), 0))
        << win::last_error_text();
    // The handle refers to the file, not the name, so this write lands in the renamed file.
    write(appender, "after\n");
    EXPECT_EQ(read_native(rotated), "before\nafter\n") << "the open file moved with its name";
}

TEST_F(WindowsOsFileTest, CreateNewNeverFollowsWhatStandsAtThePath) {
    const auto folder = plain("folder");
    std::filesystem::create_directory(folder);
    EXPECT_FALSE(OsFile::create_new(folder, NewFileAccess::Shared));

    const auto link = plain("link");
    const auto target = plain("target");
    // Making links can need a privilege the test run lacks; the test skips rather than fails.
    if (!make_symlink(link, L"target", false)) GTEST_SKIP() << "this system does not let the test make links";
    // The link dangles, so creating the file through it would also create `target`; the next check
    // catches that.
    EXPECT_FALSE(OsFile::create_new(link, NewFileAccess::OwnerOnly));
    EXPECT_FALSE(std::filesystem::exists(target)) << "a dangling link's target was created";
}

TEST_F(WindowsOsFileTest, FailuresCarryTheSystemsText) {
    const auto missing = plain("missing") / "x.txt";
    // A missing folder gives system error 3 and a missing file in an existing folder gives 2. The
    // atomic write uses HasSubstr because its text goes on after the code.
    EXPECT_THAT(failure_of([&] { OsFile::open_read(missing); }), EndsWith("(os error 3)"));
    EXPECT_THAT(failure_of([&] { platform::read_file_bytes(plain("nothing.txt")); }), EndsWith("(os error 2)"));
    EXPECT_THAT(failure_of([&] { OsFile::open_append(missing, NewFileAccess::Shared); }), EndsWith("(os error 3)"));
    EXPECT_THAT(platform::replace_file(plain("nothing.txt"), plain("other.txt")), EndsWith("(os error 2)"));
    EXPECT_THAT(failure_of([&] { platform::write_file_atomically(missing, "x", platform::NewFileAccess::Shared); }), HasSubstr("(os error 3)"));
}

// Destroying the first wrapper must leave the process's standard error handle open;
// GetHandleInformation fails on a closed handle.
TEST_F(WindowsOsFileTest, StandardErrorIsNotClosedWithTheObject) {
    { OsFile err = OsFile::standard(StandardStream::Error); }
    OsFile again = OsFile::standard(StandardStream::Error);
    EXPECT_TRUE(again.is_open());
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD flags = 0;
    // A process may have no standard error handle at all, and then there is nothing to check.
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        EXPECT_TRUE(GetHandleInformation(handle, &flags)) << "the process's standard error was closed";
    }
}

// The room set aside for the count of lost events, held for the run: no
// other program may write, rename, replace or delete it meanwhile (the
// name stays the file the agent checked), while it is renamed through its
// own handle, here deep and under a name of other scripts, over a file
// standing at the target. What it says of itself follows a second name.
TEST_F(WindowsOsFileTest, AHeldFileKeepsItsNameFromOthersAndIsRenamedThroughItsHandle) {
    const std::filesystem::path reserve = deep("r\u00e9serve");
    const std::filesystem::path kept = deep("kept \u65e5\u672c");
    const std::filesystem::path other = plain("other");
    write_native(reserve, std::string(4096, 'r'));
    write_native(kept, "an earlier count");
    write_native(other, "precious");
    std::optional<OsFile> held = OsFile::open_single_name(reserve, platform::SingleNameUse::Hold);
    ASSERT_TRUE(held);

    const std::wstring name = win::extended_path(reserve);
    // While the handle is held, replacing, deleting and renaming by name from outside all fail,
    // and `other` is left as it was.
    EXPECT_FALSE(MoveFileExW(win::extended_path(other).c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(DeleteFileW(name.c_str()));
    EXPECT_FALSE(MoveFileExW(name.c_str(), win::extended_path(plain("moved")).c_str(), 0));
    EXPECT_EQ(read_native(other), "precious");
    // The held file has one name only, so no second hard link reaches it.
    ASSERT_EQ(held->status()->links, 1u);

    EXPECT_EQ(write(*held, "the count"), "");
    // The 9-byte write starts at offset 0, and `resize(9)` drops the rest of the 4096 'r' bytes.
    EXPECT_EQ(held->resize(9), "");
    EXPECT_EQ(held->restrict_to_owner(), "");
    // The rename goes through the handle onto `kept`, replacing the earlier count that stands
    // there.
    EXPECT_EQ(held->give_name(reserve, kept), "");
    EXPECT_EQ(held->close(), "");
    EXPECT_EQ(read_native(kept), "the count");
    EXPECT_FALSE(std::filesystem::exists(reserve));
}

}  // namespace
}  // namespace tw::test
