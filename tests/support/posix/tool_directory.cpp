#include "support/tool_directory.hpp"

#include "support/environment.hpp"
#include "test_support.hpp"

namespace tw {

struct ToolDirectory::State {
    TempDir dir;
    ScopedEnvironmentVariable path{"PATH", dir.path().string() + ":" + environment_variable("PATH").value_or("")};
};

ToolDirectory::ToolDirectory() : state_(std::make_unique<State>()) {}

ToolDirectory::~ToolDirectory() = default;

std::filesystem::path ToolDirectory::tool_path(const std::string& name) const { return dir() / name; }

void ToolDirectory::install(const std::string& name, const std::filesystem::path& program) {
    // Copied beside, then renamed over: a tool still running from the old
    // file keeps it, and nothing executes a file half written.
    const std::filesystem::path target = tool_path(name);
    const std::filesystem::path part = target.string() + ".part";
    std::filesystem::copy_file(program, part, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(part, target);
}

void ToolDirectory::hide(const std::string& name) { remove(name); }

void ToolDirectory::remove(const std::string& name) { std::filesystem::remove(tool_path(name)); }

const std::filesystem::path& ToolDirectory::dir() const { return state_->dir.path(); }

}  // namespace tw
