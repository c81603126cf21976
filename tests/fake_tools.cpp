#include "fake_tools.hpp"

#include <cstdlib>

namespace tw {

FakeTools::FakeTools() {
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
}

FakeTools::~FakeTools() { setenv("PATH", old_path_.c_str(), 1); }

void FakeTools::add(const std::string& name, const std::string& script_body) {
    auto file = dir_.path() / name;
    write_file(file, "#!/bin/sh\n" + script_body + "\n");
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

}  // namespace tw

namespace tw {

void FakeTools::link(const std::string& name, const std::filesystem::path& target) {
    std::filesystem::create_symlink(target, dir_.path() / name);
}

void FakeTools::remove(const std::string& name) { std::filesystem::remove(dir_.path() / name); }

}  // namespace tw
