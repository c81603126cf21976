// Path patterns over names only a POSIX tree holds: names that are not
// UTF-8.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/path_pattern.hpp"
#include "test_support.hpp"

namespace tw {
namespace {

// A wildcard matches a name as the system gives it: a folder whose name is
// not UTF-8 cannot keep itself out of "/home/*/.ssh".
TEST(ExpandPathPattern, WildcardsMatchNamesThatAreNotUtf8) {
    for (const std::string name : {"caf\xe9", "\x80", "ok\xff\xfe", "x\xed\xa0\x80"}) {  // the last: a lone surrogate
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string top = dir.path().string();
        write_file(top + "/" + name + "/.ssh/authorized_keys", "key\n");
        EXPECT_EQ(expand_path_pattern(top + "/*"), (std::vector<std::string>{top + "/" + name}));
        EXPECT_EQ(expand_path_pattern(top + "/*/.ssh"), (std::vector<std::string>{top + "/" + name + "/.ssh"}));
        EXPECT_EQ(expand_path_pattern(top + "/?*/.ss?"), (std::vector<std::string>{top + "/" + name + "/.ssh"}));
        EXPECT_EQ(expand_path_pattern(top + "/" + name), (std::vector<std::string>{top + "/" + name}));
    }
}

}  // namespace
}  // namespace tw
