#include "running_binary.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/ctrl_c.hpp"
#include "support/test_child.hpp"
#include "test_support.hpp"

namespace tw {

using namespace std::chrono_literals;

// What the reading threads have collected; shared with them, so a thread
// still blocked on a pipe that an orphan holds open can be left behind.
struct RunningBinary::Output {
    mutable std::mutex lock;
    std::condition_variable changed;
    std::string out, err;
    int open_streams = 2;
    std::vector<std::thread> readers;

    void read(std::unique_ptr<OutputPipe> pipe, std::string Output::*text) {
        char buffer[4096];
        for (std::size_t n; (n = pipe->read(buffer, sizeof buffer)) > 0;) {
            std::lock_guard guard(lock);
            (this->*text).append(buffer, n);
            changed.notify_all();
        }
        std::lock_guard guard(lock);
        --open_streams;
        changed.notify_all();
    }

    // Waits up to `timeout` for both streams to end; joins the readers if
    // they have, else leaves them.
    void finish_reading(std::chrono::milliseconds timeout) {
        bool ended = false;
        {
            std::unique_lock guard(lock);
            ended = changed.wait_for(guard, timeout, [this] { return open_streams == 0; });
        }
        for (std::thread& reader : readers) {
            if (ended)
                reader.join();
            else
                reader.detach();
        }
        readers.clear();
    }
};

RunningBinary::RunningBinary(const std::vector<std::string>& args, const RunningBinaryOptions& options)
    : output_(std::make_shared<Output>()) {
    std::vector<std::string> argv = options.launcher;
    argv.push_back(options.program.empty() ? tarnwick_binary() : options.program);
    argv.insert(argv.end(), args.begin(), args.end());
    TestChildOptions child_options;
    child_options.environment = {{"NO_COLOR", "1"}, {"SPDLOG_LEVEL", std::nullopt}};
    for (const auto& [name, value] : options.environment) child_options.environment[name] = value;
    child_ = std::make_unique<TestChild>(argv, child_options);
    output_->readers.emplace_back([output = output_, pipe = child_->take_output()]() mutable {
        output->read(std::move(pipe), &Output::out);
    });
    output_->readers.emplace_back([output = output_, pipe = child_->take_errors()]() mutable {
        output->read(std::move(pipe), &Output::err);
    });
}

RunningBinary::~RunningBinary() {
    if (child_->alive()) child_->kill();
    child_->wait();
    output_->finish_reading(10s);
}

bool RunningBinary::wait_for_err(const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock guard(output_->lock);
    return output_->changed.wait_for(guard, timeout, [&] {
        return output_->err.find(text) != std::string::npos || output_->open_streams == 0;
    }) && output_->err.find(text) != std::string::npos;
}

void RunningBinary::interrupt() {
    interrupted_ = true;
    child_->interrupt();
}

void RunningBinary::kill() { child_->kill(); }

std::int64_t RunningBinary::pid() const { return child_->pid(); }

bool RunningBinary::alive() { return child_->alive(); }

int RunningBinary::finish(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Under Wine a console event is now and then never delivered (the
    // agent logs no sign of it): an interrupt the agent shows no sign of
    // having received is sent again every 30 s. One it received and did
    // not act on is not.
    auto resend_at = std::chrono::steady_clock::now() + 30s;
    while (child_->alive() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        if (!interrupted_ || std::chrono::steady_clock::now() < resend_at) continue;
        resend_at += 30s;
        if (err().find(kShutdownSignalMessage) != std::string::npos) continue;
        try {
            child_->interrupt();
        } catch (const std::exception&) {
            // It ended meanwhile.
        }
    }
    if (child_->alive()) {
        child_->kill();
        std::lock_guard guard(output_->lock);
        output_->err += "\n[killed by the test: it had not ended " +
                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                        " s after it was asked to finish]\n";
    }
    const int code = child_->wait();
    output_->finish_reading(10s);
    return code;
}

std::string RunningBinary::out() const {
    std::lock_guard guard(output_->lock);
    return output_->out;
}

std::string RunningBinary::err() const {
    std::lock_guard guard(output_->lock);
    return output_->err;
}

}  // namespace tw
