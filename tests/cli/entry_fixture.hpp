// What the tests of the command line as a whole share: the binary run as
// a child with a configuration of its own, security auditing off.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "running_binary.hpp"
#include "test_support.hpp"

namespace tw {

// How often the second text occurs in the first.
inline std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
    return n;
}

class EntryTest : public testing::Test {
protected:
    void SetUp() override {
        config_ = dir_.path() / "tarnwick.toml";
        write_file(config_, "[storage]\nbase_dir = " + toml_path(dir_.path() / "data") +
                                "\n\n[security]\nenabled = false\n");
    }

    ProcessResult run(const std::vector<std::string>& args) {
        std::vector<std::string> argv{tarnwick_binary()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(argv, {{"NO_COLOR", "1"}, {"SPDLOG_LEVEL", std::nullopt}});
    }

    // `run`, bounded: a run still going after a minute is killed (exit code
    // -1), so a command that blocks fails instead of hanging the suite.
    ProcessResult run_bounded(const std::vector<std::string>& args) {
        RunningBinary binary(args);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (binary.alive() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (binary.alive()) binary.kill();
        ProcessResult r;
        r.exit_code = binary.finish();
        r.out = binary.out();
        r.err = binary.err();
        return r;
    }

    TempDir dir_;
    std::filesystem::path config_;
};

}  // namespace tw
