#include "util/path_style.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

// A relative path read in a folder (the configuration file's), by the rules
// of each system: what a file in C:\ProgramData\Tarnwick or /etc/tarnwick
// means by each kind of path.
TEST(PathStyle, PathsAreReadInTheirFolder) {
    struct Case {
        PathStyle style;
        const char* folder;
        const char* path;
        const char* resolved;
    };
    const Case cases[] = {
        // Relative: joined, "." and ".." resolved, the system's separators.
        {PathStyle::Windows, R"(C:\ProgramData\Tarnwick)", "./data", R"(C:\ProgramData\Tarnwick\data)"},
        {PathStyle::Windows, R"(C:\ProgramData\Tarnwick)", "data/logs/", R"(C:\ProgramData\Tarnwick\data\logs)"},
        {PathStyle::Windows, R"(C:\ProgramData\Tarnwick)", R"(..\Store\.\x.db)", R"(C:\ProgramData\Store\x.db)"},
        {PathStyle::Windows, R"(C:\ProgramData\Tarnwick)", R"(..\..\..\..\x)", R"(C:\x)"},
        {PathStyle::Windows, R"(C:\ProgramData\Tarnwick)", "", R"(C:\ProgramData\Tarnwick)"},
        {PathStyle::Windows, R"(C:\)", "data", R"(C:\data)"},
        {PathStyle::Windows, R"(C:/conf/./sub/..)", "data", R"(C:\conf\data)"},
        // The folder in the extended-length form the service is given: the
        // plain form of its drive or share.
        {PathStyle::Windows, R"(\\?\C:\ProgramData\Tarnwick)", "./data", R"(C:\ProgramData\Tarnwick\data)"},
        {PathStyle::Windows, R"(\\?\C:\ProgramData\Tarnwick)", R"(..\..\..\x)", R"(C:\x)"},
        {PathStyle::Windows, R"(\\?\UNC\server\share\conf)", R"(..\..\data)", R"(\\server\share\data)"},
        {PathStyle::Windows, R"(\\?\Volume{1234}\conf)", R"(..\..\data)", R"(\\?\Volume{1234}\data)"},
        {PathStyle::Windows, R"(\\server\share\conf)", R"(..\..\data)", R"(\\server\share\data)"},
        // A prefix that names fewer parts than it should: one separator
        // after what it names.
        {PathStyle::Windows, R"(\\server\)", "data", R"(\\server\data)"},
        {PathStyle::Windows, R"(\\?\UNC\server\)", "data", R"(\\server\data)"},
        // A server named "?" has no plain form: the root stays as written.
        {PathStyle::Windows, R"(\\?\UNC\?\UNC\s\conf)", R"(..\data)", R"(\\?\UNC\?\UNC\s\data)"},
        // From the root: the folder's drive or share.
        {PathStyle::Windows, R"(D:\Tarnwick\conf)", R"(\data)", R"(D:\data)"},
        {PathStyle::Windows, R"(\\?\D:\Tarnwick)", "/data", R"(D:\data)"},
        {PathStyle::Windows, R"(\\server\share\conf)", R"(\data)", R"(\\server\share\data)"},
        // A drive without a root: the folder on its own drive, the root of another.
        {PathStyle::Windows, R"(D:\Tarnwick)", "d:data", R"(D:\Tarnwick\data)"},
        {PathStyle::Windows, R"(\\?\D:\Tarnwick)", "D:data", R"(D:\Tarnwick\data)"},
        {PathStyle::Windows, R"(C:\Tarnwick)", "E:data", R"(E:\data)"},
        // Absolute: as written.
        {PathStyle::Windows, R"(C:\ProgramData\Tarnwick)", R"(D:\data\.)", R"(D:\data\.)"},
        {PathStyle::Windows, R"(C:\ProgramData\Tarnwick)", "E:/store", "E:/store"},
        {PathStyle::Windows, R"(C:\ProgramData\Tarnwick)", R"(\\nas\tw)", R"(\\nas\tw)"},
        {PathStyle::Windows, R"(C:\ProgramData\Tarnwick)", R"(\\?\C:\x)", R"(\\?\C:\x)"},
        {PathStyle::Posix, "/etc/tarnwick", "./data", "/etc/tarnwick/data"},
        {PathStyle::Posix, "/etc/tarnwick", "../../../var/lib/./tw/", "/var/lib/tw"},
        {PathStyle::Posix, "/etc/tarnwick", "", "/etc/tarnwick"},
        {PathStyle::Posix, "/", "data", "/data"},
        {PathStyle::Posix, "/etc//tarnwick/", "a\\b", "/etc/tarnwick/a\\b"},
        {PathStyle::Posix, "/etc/tarnwick", "/srv/./data", "/srv/./data"},
        // POSIX reads a Windows path as a relative name.
        {PathStyle::Posix, "/etc/tarnwick", R"(C:\ProgramData)", R"(/etc/tarnwick/C:\ProgramData)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " + " + c.path);
        EXPECT_EQ(resolve_path_text(c.style, c.folder, c.path), c.resolved);
        EXPECT_TRUE(is_absolute_path_text(c.style, c.resolved));
    }
    for (const char* relative : {"data", R"(\data)", "C:data", "", "./x"})
        EXPECT_FALSE(is_absolute_path_text(PathStyle::Windows, relative)) << relative;
    for (const char* relative : {"data", R"(C:\data)", "", "./x"})
        EXPECT_FALSE(is_absolute_path_text(PathStyle::Posix, relative)) << relative;
}

}  // namespace
}  // namespace tw
