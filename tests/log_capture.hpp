// Captures the log lines written while it lives (every level down to
// debug), for tests that check what was logged.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/log.hpp"

namespace tw {

class LogCapture {
  public:
    LogCapture() {
        log::install_for_tests(log::Filter::at_level(log::Level::Debug),
                               [this](const std::string& line) {
                                   std::lock_guard lock(mutex_);
                                   lines_.push_back(line);
                               });
    }
    ~LogCapture() { log::uninstall_for_tests(); }

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Lines containing `text`.
    std::size_t count(std::string_view text) const {
        std::size_t n = 0;
        for (const auto& l : lines())
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace tw
