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
