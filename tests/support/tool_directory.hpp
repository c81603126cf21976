// The place the product looks for the operating-system tools it runs,
// while a test puts stand-ins there.
//
// POSIX: a new directory put in front of PATH. Windows: the system
// directory itself (the test prefix's C:\windows\system32), where a file
// a tool is replaced with is kept aside and put back afterwards; Wine is
// told (through the prefix's DllOverrides, the registry form of
// WINEDLLOVERRIDES) to run the file there rather than its own built-in
// copy of a tool it ships. Only one test process at a time holds it there.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace tw {

class ToolDirectory {
public:
    ToolDirectory();
    // Takes every stand-in away and puts back what was changed.
    ~ToolDirectory();
    ToolDirectory(const ToolDirectory&) = delete;
    ToolDirectory& operator=(const ToolDirectory&) = delete;

    // Where the tool of this name is found (Windows adds ".exe" to a name
    // without an extension).
    std::filesystem::path tool_path(const std::string& name) const;
    // Puts a copy of `program` there under the tool's name.
    void install(const std::string& name, const std::filesystem::path& program);
    // Takes the stand-in away (Windows puts back the file it replaced).
    void remove(const std::string& name);
    // Until `remove`, no program of that name is found there: Windows keeps
    // the system's own file aside. (POSIX test hosts have none of the
    // Windows tools, so there the stand-in alone is taken away.)
    void hide(const std::string& name);

    const std::filesystem::path& dir() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tw
