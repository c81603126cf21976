// A temporary directory for one benchmark run's database, removed with
// everything in it when the run is done.
#pragma once

#include <filesystem>

#include "test_support.hpp"

namespace tw {

class BenchDir {
public:
    std::filesystem::path db() const { return dir_.path() / "brennock.db"; }

private:
    TempDir dir_;
};

}  // namespace tw
