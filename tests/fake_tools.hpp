// Fake operating-system tools for tests: a directory of small shell
// scripts put in front of PATH for the duration of a test.
#pragma once

#include <string>

#include "test_support.hpp"

namespace tw {

class FakeTools {
public:
    FakeTools();
    ~FakeTools();
    // Installs an executable script named `name` with the given body
    // (a /bin/sh script; "$@" are the arguments).
    void add(const std::string& name, const std::string& script_body);
    // Installs `target` (an executable) under the name `name`.
    void link(const std::string& name, const std::filesystem::path& target);
    // Takes a tool away again.
    void remove(const std::string& name);
    const std::filesystem::path& dir() const { return dir_.path(); }

private:
    TempDir dir_;
    std::string old_path_;
};

}  // namespace tw
