// What the file-integrity monitor reads of the Windows file system:
// metadata with and without following links, link targets, whole files
// read without ever standing in another program's way, listings and path
// texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/file_system.hpp"
#include "util/stored_path.hpp"
#include "platform/windows/file_facts.hpp"
#include "platform/windows/windows_file_fixture.hpp"

namespace tw::test {
namespace {

using platform::FileKind;
using platform::ReadOutcome;
using ::testing::ElementsAre;
using ::testing::EndsWith;

class WindowsFileSystemTest : public WindowsFiles {};

// Turns Unix seconds into a FILETIME, which counts 100-nanosecond units from its own earlier
// epoch: seconds times 10^7 plus the offset between the two epochs, split into low and high 32-bit
// halves. For 1'000'000'000 that is 126444736000000000 units; for -86400 it is 116443872000000000,
// still positive, so a time one day before 1970 can be set.
FILETIME file_time(std::int64_t unix_seconds) {
    const std::uint64_t units = static_cast<std::uint64_t>(unix_seconds * 10000000 + 116444736000000000LL);
    return FILETIME{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
}

void set_write_time(const std::filesystem::path& path, FILETIME time) {
    // FILE_WRITE_ATTRIBUTES is all SetFileTime needs, and the backup-semantics flag lets the same
    // call open a folder too; passing nullptr for creation and access times leaves them as they
    // were.
    const win::UniqueHandle file(CreateFileW(win::extended_path(path).c_str(), FILE_WRITE_ATTRIBUTES, win::kShareAll,
                                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(file) << win::last_error_text();
    ASSERT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &time)) << win::last_error_text();
}

TEST_F(WindowsFileSystemTest, MetadataOfFilesAndFolders) {
    for (const std::filesystem::path& path : {plain("\u00e9t\u00e9.txt"), deep("\u4e2d.txt")}) {
        SCOPED_TRACE(text(path));
        write_native(path, "12345");
        set_write_time(path, file_time(1'000'000'000));
        // The second argument says whether to follow links; on a plain file both answers must
        // match, as checked below.
        const auto m = platform::file_metadata(text(path), false);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->kind, FileKind::Regular);
        EXPECT_EQ(m->size, 5u);
        EXPECT_EQ(m->mtime, 1'000'000'000);
        EXPECT_FALSE(m->read_only);
        EXPECT_EQ(platform::file_metadata(text(path), true), m);

        ASSERT_TRUE(SetFileAttributesW(win::extended_path(path).c_str(), FILE_ATTRIBUTE_READONLY));
        EXPECT_TRUE(platform::file_metadata(text(path), false)->read_only);
        ASSERT_TRUE(SetFileAttributesW(win::extended_path(path).c_str(), FILE_ATTRIBUTE_NORMAL));

        // The file's time is set one day before 1970 to check that file_metadata clamps it instead
        // of going negative.
        set_write_time(path, file_time(-86400));
        EXPECT_EQ(platform::file_metadata(text(path), false)->mtime, 0) << "a time before 1970 reads as 0";

        const auto folder = platform::file_metadata(text(path.parent_path()), false);
        ASSERT_TRUE(folder);
        EXPECT_EQ(folder->kind, FileKind::Directory);
        EXPECT_NE(folder->inode, m->inode) << "each object has its own identity";
        // Appending "\\." names the same folder, so the identity read through it must be the
        // folder's own.
        EXPECT_EQ(platform::file_metadata(text(path.parent_path()) + "\\.", false)->inode, folder->inode);
    }
}

TEST_F(WindowsFileSystemTest, MissingPathsAreGoneOthersAreNot) {
    write_native(plain("file"), "x");
    struct Case {
        std::string path;
        bool gone;
    };
    const Case cases[] = {
        {text(plain("missing")), true},
        {text(plain("missing") / "below"), true},
        {text(deep("missing")), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The failure starts as the opposite of the expected one, so the check below only passes
        // if file_metadata really wrote it.
        auto failure = c.gone ? platform::MetadataFailure::Unreadable : platform::MetadataFailure::Gone;
        // A missing path and a path under a missing folder must both come out as Gone, not
        // Unreadable.
        EXPECT_FALSE(platform::file_metadata(c.path, false, &failure));
        EXPECT_EQ(failure == platform::MetadataFailure::Gone, c.gone);
        EXPECT_EQ(platform::read_whole_file(c.path, 100).outcome, ReadOutcome::Gone);
    }
}

TEST_F(WindowsFileSystemTest, LinksAreLinksUnlessFollowed) {
    write_native(plain("target.txt"), "target text");
    const auto link = plain("link.txt");
    // Making a symbolic link may need a privilege or developer mode, so the test skips instead of
    // failing where it is refused.
    if (!make_symlink(link, L"target.txt", false)) GTEST_SKIP() << "this system does not let the test make links";
    const auto seen = platform::file_metadata(text(link), false);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->kind, FileKind::Link);
    const auto followed = platform::file_metadata(text(link), true);
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->kind, FileKind::Regular);
    EXPECT_EQ(followed->size, 11u);
    // The target comes back as it was stored, relative, not resolved against the link's folder.
    EXPECT_EQ(platform::read_link_target(text(link)), "target.txt");
    EXPECT_EQ(platform::read_whole_file(text(link), 100).outcome, ReadOutcome::Changing)
        << "a link met where a file was expected is never read through";

    // With its target deleted the link dangles: following it fails as Gone while the link itself
    // still reads as a Link.
    ASSERT_TRUE(DeleteFileW(win::extended_path(plain("target.txt")).c_str()));
    auto failure = platform::MetadataFailure::Unreadable;
    EXPECT_FALSE(platform::file_metadata(text(link), true, &failure));
    EXPECT_EQ(failure, platform::MetadataFailure::Gone) << "a dangling link leads nowhere";
    EXPECT_EQ(platform::file_metadata(text(link), false)->kind, FileKind::Link);
}

TEST_F(WindowsFileSystemTest, JunctionsAreLinks) {
    std::filesystem::create_directory(plain("real"));
    const auto junction = plain("junction");
    if (!make_junction(junction, plain("real"))) GTEST_SKIP() << "this system does not support junctions";
    EXPECT_EQ(platform::file_metadata(text(junction), false)->kind, FileKind::Link);
    EXPECT_EQ(platform::file_metadata(text(junction), true)->kind, FileKind::Directory);
    // Unlike the relative symbolic link above, a junction stores an absolute target, which reads
    // back as the full path of "real".
    EXPECT_EQ(platform::read_link_target(text(junction)), text(plain("real")));
}

// How attributes, reparse tag and file type name the kind: what decides
// links where a test cannot make one.
TEST(WindowsFileKinds, LinksAreTheReparsePointsThatStandForANameAndNothingElse) {
    // The tag values are fixed here so that kind_of can be checked for every combination without
    // making the objects on disk.
    constexpr DWORD kSymlink = 0xA000000C, kJunction = 0xA0000003, kDeduplicated = 0x80000013;
    constexpr DWORD kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
    struct Case {
        DWORD attributes, tag, type;
        FileKind kind;
    };
    // Only the reparse attribute together with a name-type tag gives Link: the same symlink tag
    // without the attribute stays Regular, a reparse point with another tag stays Regular, and a
    // handle that is not on disk is Other whatever its attributes.
    const Case cases[] = {
        {FILE_ATTRIBUTE_ARCHIVE, 0, FILE_TYPE_DISK, FileKind::Regular},
        {FILE_ATTRIBUTE_READONLY, 0, FILE_TYPE_DISK, FileKind::Regular},
        {FILE_ATTRIBUTE_DIRECTORY, 0, FILE_TYPE_DISK, FileKind::Directory},
        {kReparse | FILE_ATTRIBUTE_ARCHIVE, kSymlink, FILE_TYPE_DISK, FileKind::Link},
        {kReparse | FILE_ATTRIBUTE_DIRECTORY, kSymlink, FILE_TYPE_DISK, FileKind::Link},
        {kReparse | FILE_ATTRIBUTE_DIRECTORY, kJunction, FILE_TYPE_DISK, FileKind::Link},
        {kReparse | FILE_ATTRIBUTE_ARCHIVE, kDeduplicated, FILE_TYPE_DISK, FileKind::Regular},
        {FILE_ATTRIBUTE_ARCHIVE, kSymlink, FILE_TYPE_DISK, FileKind::Regular},
        {FILE_ATTRIBUTE_NORMAL, 0, FILE_TYPE_PIPE, FileKind::Other},
        {FILE_ATTRIBUTE_NORMAL, 0, FILE_TYPE_CHAR, FileKind::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.attributes << " " << c.tag << " " << c.type);
        EXPECT_EQ(win::kind_of(c.attributes, c.tag, c.type), c.kind);
    }
}

// Reparse data as the system hands it out, built byte by byte.
std::string reparse_data(DWORD tag, std::string_view body) {
    // The header is 8 bytes: tag in bytes 0–3, body length in bytes 4–5, bytes 6–7 left zero;
    // values are copied in host byte order and the length is cut to 16 bits.
    std::string data(8, '\0');
    const auto length = static_cast<std::uint16_t>(body.size());
    std::memcpy(&data[0], &tag, 4);
    std::memcpy(&data[4], &length, 2);
    return data + std::string(body);
}

std::string name_data(const std::wstring& substitute, const std::wstring& printed, bool with_flags,
                      std::uint32_t flags = 0) {
    const auto substitute_bytes = static_cast<std::uint16_t>(substitute.size() * 2);
    const auto printed_bytes = static_cast<std::uint16_t>(printed.size() * 2);
    // Offset and length of the substitute name, then of the printed name, all in bytes; the
    // printed name starts where the substitute ends. For L"..\\x.txt" (8 characters) the four
    // values are 0, 16, 16, 16.
    const std::uint16_t offsets[4] = {0, substitute_bytes, substitute_bytes, printed_bytes};
    std::string body(reinterpret_cast<const char*>(offsets), sizeof offsets);
    // Symbolic-link data carries a 4-byte flags field before the names and junction data does not,
    // which is why the junction case passes false.
    if (with_flags) body.append(reinterpret_cast<const char*>(&flags), 4);
    body.append(reinterpret_cast<const char*>(substitute.data()), substitute_bytes);
    body.append(reinterpret_cast<const char*>(printed.data()), printed_bytes);
    return body;
}

TEST(WindowsReparseData, TargetTexts) {
    constexpr DWORD kSymlink = 0xA000000C, kJunction = 0xA0000003, kLinux = 0xA000001D;
    // The Linux-subsystem body is a 4-byte version word followed by the target as raw UTF-8, with
    // no offsets.
    const std::string version2("\x02\0\0\0", 4);
    struct Case {
        const char* name;
        std::string data;
        std::string target;
    };
    const Case cases[] = {
        {"absolute link", reparse_data(kSymlink, name_data(L"\\??\\C:\\Data\\x.txt", L"C:\\Data\\x.txt", true)),
         "C:\\Data\\x.txt"},
        {"relative link", reparse_data(kSymlink, name_data(L"..\\x.txt", L"..\\x.txt", true, 1)), "..\\x.txt"},
        {"link without printed name", reparse_data(kSymlink, name_data(L"\\??\\C:\\Caf\u00e9", L"", true)),
         "C:\\Caf\u00e9"},
        {"link to a share", reparse_data(kSymlink, name_data(L"\\??\\UNC\\srv\\share\\f", L"", true)),
         "\\\\srv\\share\\f"},
        {"junction", reparse_data(kJunction, name_data(L"\\??\\D:\\Target", L"D:\\Target", false)), "D:\\Target"},
        {"Linux subsystem link", reparse_data(kLinux, version2 + "../t\xc3\xa9"), "../t\xc3\xa9"},
        {"other reparse point", reparse_data(0x80000013, name_data(L"x", L"x", false)), ""},
        {"names past the end", reparse_data(kSymlink, name_data(L"\\??\\C:\\x", L"C:\\x", true)).substr(0, 30), ""},
        {"too short", std::string("\x0c\0\0\xa0", 4), ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(win::reparse_target_text(c.data), c.target);
    }
}

TEST_F(WindowsFileSystemTest, ReadWholeFile) {
    const auto path = deep("content.txt");
    write_native(path, "line one\nline two\n");
    platform::FileRead read = platform::read_whole_file(text(path), 100);
    EXPECT_EQ(read.outcome, ReadOutcome::Ok);
    EXPECT_EQ(read.bytes, "line one\nline two\n");
    EXPECT_EQ(read.metadata, platform::file_metadata(text(path), false));

    // The text is 18 bytes, so the limit is inclusive: 17 is too large and 18 reads.
    EXPECT_EQ(platform::read_whole_file(text(path), 17).outcome, ReadOutcome::TooLarge);
    EXPECT_EQ(platform::read_whole_file(text(path), 18).outcome, ReadOutcome::Ok);

    write_native(plain("empty"), "");
    // An empty file under a limit of zero still reads as Ok with no bytes.
    read = platform::read_whole_file(text(plain("empty")), 0);
    EXPECT_EQ(read.outcome, ReadOutcome::Ok);
    EXPECT_EQ(read.bytes, "");

    read = platform::read_whole_file(text(path.parent_path()), 100);
    EXPECT_EQ(read.outcome, ReadOutcome::Unreadable);
    EXPECT_EQ(read.error, "not a regular file");
}

// A file another program holds cannot be hashed: it is unreadable (then
// compared by size and time), never waited for, and its metadata still
// reads.
TEST_F(WindowsFileSystemTest, FileHeldByAnotherProgramIsUnreadableButHasMetadata) {
    const auto path = plain("held.db");
    write_native(path, "0123456789");
    {
        // Share mode 0 denies every other open, so the read fails with the system's
        // sharing-violation code 32 while metadata still reads.
        const win::UniqueHandle exclusive(CreateFileW(win::extended_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                                      0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(exclusive) << win::last_error_text();
        const platform::FileRead read = platform::read_whole_file(text(path), 100);
        EXPECT_EQ(read.outcome, ReadOutcome::Unreadable);
        EXPECT_THAT(read.error, EndsWith("(os error 32)"));
        const auto m = platform::file_metadata(text(path), false);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->size, 10u);
    }
    {
        const win::UniqueHandle locker(CreateFileW(win::extended_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                                   win::kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(locker) << win::last_error_text();
        OVERLAPPED whole{};
        // MAXDWORD for both the low and high length locks every byte the file could hold; a read
        // of it then fails with the lock-violation code 33.
        ASSERT_TRUE(LockFileEx(locker.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                               MAXDWORD, &whole));
        const platform::FileRead read = platform::read_whole_file(text(path), 100);
        if (running_under_wine()) {
            // Wine does not block reads of a locked range.
            EXPECT_EQ(read.outcome, ReadOutcome::Ok);
        } else {
            EXPECT_EQ(read.outcome, ReadOutcome::Unreadable);
            EXPECT_THAT(read.error, EndsWith("(os error 33)"));
        }
        EXPECT_TRUE(platform::file_metadata(text(path), false));
    }
}

TEST_F(WindowsFileSystemTest, FileThatKeepsChangingWhileReadIsReportedSo) {
    const auto path = plain("growing.log");
    // The file starts at 1 MiB so a read takes long enough for the appending thread to change it
    // mid-read.
    write_native(path, std::string(1 << 20, 'x'));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const win::UniqueHandle file(CreateFileW(win::extended_path(path).c_str(), FILE_APPEND_DATA, win::kShareAll,
                                                 nullptr, OPEN_EXISTING, 0, nullptr));
        DWORD written = 0;
        while (!stop) WriteFile(file.get(), "y", 1, &written, nullptr);
    });
    bool saw_changing = false;
    // Up to 50 reads: each must either report Changing with no bytes, or be Ok with bytes matching
    // the size in the metadata returned with it.
    for (int i = 0; i < 50 && !saw_changing; ++i) {
        const platform::FileRead read = platform::read_whole_file(text(path), 64 << 20);
        if (read.outcome == ReadOutcome::Changing) {
            saw_changing = true;
            EXPECT_TRUE(read.bytes.empty());
        } else {
            ASSERT_EQ(read.outcome, ReadOutcome::Ok);
            EXPECT_EQ(read.bytes.size(), read.metadata.size) << "what was read matches the metadata read with it";
        }
    }
    stop = true;
    writer.join();
    EXPECT_TRUE(saw_changing);
}

TEST_F(WindowsFileSystemTest, ListingsAreSortedByTheirUtf8Bytes) {
    const auto folder = deep("list");
    ASSERT_TRUE(CreateDirectoryW(win::extended_path(folder).c_str(), nullptr));
    for (const char* name : {"b", "\u00e9", "Z", "a", "\u4e2d"}) write_native(folder / platform::path_from_utf8(name), "");
    ASSERT_TRUE(CreateDirectoryW(win::extended_path(folder / "sub").c_str(), nullptr));
    // Byte order puts "Z" (0x5A) before "a" (0x61), and "é" and "中", whose UTF-8 starts at 0xC3
    // and 0xE4, after every ASCII name; folders sort among files. A trailing backslash must give
    // the same listing.
    EXPECT_THAT(platform::list_directory(text(folder)), ::testing::Optional(ElementsAre("Z", "a", "b", "sub", "\u00e9", "\u4e2d")));
    EXPECT_THAT(platform::list_directory(text(folder) + "\\"), ::testing::Optional(ElementsAre("Z", "a", "b", "sub", "\u00e9", "\u4e2d")));
    // An empty folder gives an engaged, empty list, not nullopt.
    EXPECT_THAT(platform::list_directory(text(folder / "sub")), ::testing::Optional(ElementsAre()));

    std::string error;
    EXPECT_FALSE(platform::list_directory(text(folder / "none"), &error));
    // A missing folder gives nullopt and an error ending in the system's path-not-found code 3.
    EXPECT_THAT(error, EndsWith("(os error 3)"));
}

// A name holding an unpaired surrogate (which NTFS allows) keeps it in the
// path text: the text names that very file again and is stored in a form
// no other name shares. (Wine cannot make such a file, so only the texts
// are checked here.)
TEST(WindowsPathTexts, UnpairedSurrogatesSurviveThePathText) {
    std::wstring name = L"C:\\Users\\caf";
    name += static_cast<wchar_t>(0xD800);
    const std::filesystem::path path(name);
    const std::string text = platform::utf8_from_path(path);
    EXPECT_EQ(platform::path_from_utf8(text).native(), name);
    EXPECT_EQ(stored_path_text(text), "\"C:\\\\Users\\\\caf\\u{d800}\"");
    EXPECT_NE(text, platform::utf8_from_path(std::filesystem::path(L"C:\\Users\\caf\uFFFD")));
    EXPECT_EQ(win::listed_path(text), L"\\\\?\\" + name);
}

// A path built from listed names is given the extended prefix as it
// stands; typed text is normalised as the system reads it.
TEST(WindowsPathTexts, ListedPathsAreNeverNormalised) {
    // Trailing dots and spaces, device names such as CON and NUL, and share paths are kept as
    // written under the extended prefix; only "." and ".." parts are collapsed.
    const std::pair<const char*, const wchar_t*> cases[] = {
        {"C:\\x\\web.aspx.", L"\\\\?\\C:\\x\\web.aspx."},
        {"C:\\x\\hidden.\\p.bat", L"\\\\?\\C:\\x\\hidden.\\p.bat"},
        {"C:\\x\\spacey \\p0.bat", L"\\\\?\\C:\\x\\spacey \\p0.bat"},
        {"C:\\x\\CON", L"\\\\?\\C:\\x\\CON"},
        {"C:\\x\\NUL.txt", L"\\\\?\\C:\\x\\NUL.txt"},
        {"\\\\srv\\share\\COM1.txt", L"\\\\?\\UNC\\srv\\share\\COM1.txt"},
        {"C:\\x\\..\\y", L"\\\\?\\C:\\y"},  // not a listed path: normalised
        {"C:\\x\\.\\y", L"\\\\?\\C:\\x\\y"},
    };
    for (const auto& [text, extended] : cases) EXPECT_EQ(win::listed_path(text), extended) << text;
    // Typed text loses a trailing dot as the system would drop it, while a wildcard segment is
    // left untouched.
    EXPECT_EQ(platform::normalized_entered_path("C:\\inetpub\\wwwroot."), "C:\\inetpub\\wwwroot");
    EXPECT_EQ(platform::normalized_entered_path("C:\\Users\\*\\.ssh"), "C:\\Users\\*\\.ssh");
}

TEST(WindowsPathTexts, JoinAndSeparators) {
    // A separator is added only when the base lacks one, and the base's own separator style is
    // kept, as the forward-slash case shows.
    EXPECT_EQ(platform::join_path("C:\\Data", "x.txt"), "C:\\Data\\x.txt");
    EXPECT_EQ(platform::join_path("C:\\", "x.txt"), "C:\\x.txt");
    EXPECT_EQ(platform::join_path("C:/Data/", "x.txt"), "C:/Data/x.txt");
    EXPECT_EQ(platform::to_native_separators("C:/ProgramData/ssh/sshd_config"), "C:\\ProgramData\\ssh\\sshd_config");
    EXPECT_EQ(platform::to_native_separators("\\\\srv/share"), "\\\\srv\\share");
}

}  // namespace
}  // namespace tw::test
