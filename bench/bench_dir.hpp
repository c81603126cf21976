// A temporary directory for one benchmark run's database, removed with
// everything in it when the run is done.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace tw {

class BenchDir {
public:
    BenchDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "tarnwick-bench-XXXXXX").string();
        if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
        path_ = templ;
    }
    ~BenchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    BenchDir(const BenchDir&) = delete;
    BenchDir& operator=(const BenchDir&) = delete;

    std::filesystem::path db() const { return path_ / "brennock.db"; }

private:
    std::filesystem::path path_;
};

}  // namespace tw
