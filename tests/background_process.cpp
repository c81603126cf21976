/*
 * Wraps a TestChild so that destroying the object ends the child: stop() asks it to end, checks
 * every 20 ms for up to 250 tries (five seconds), then kills it, and waits for the child either
 * way.
 */
#include "background_process.hpp"

#include <chrono>
#include <thread>

#include "support/test_child.hpp"

namespace tw {

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const std::filesystem::path& output)
    : child_(std::make_unique<TestChild>(argv, TestChildOptions{.output_file = output})) {}

BackgroundProcess::~BackgroundProcess() { stop(); }

bool BackgroundProcess::running() { return child_ && child_->alive(); }

void BackgroundProcess::stop() {
    using namespace std::chrono_literals;
    if (!running()) return;
    child_->request_stop();
    for (int i = 0; i < 250 && running(); ++i) std::this_thread::sleep_for(20ms);
    if (running()) child_->kill();
    child_->wait();
}

void BackgroundProcess::kill() {
    if (!running()) return;
    child_->kill();
    child_->wait();
}

}  // namespace tw
