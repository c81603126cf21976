/*
 * Runs a Python aiosmtpd peer script as a background process for email tests. Its startup output,
 * the received messages and its event lines all go to files in a private temporary directory. The
 * constructor builds the arguments, starts the script and polls its output until a full READY line
 * gives the port. messages() polls the messages file for JSON lines until enough arrive. events()
 * reads the events file once.
 */
#include "notification/email/aiosmtpd_server.hpp"

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tw {

namespace {

using namespace std::chrono_literals;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

// Lets tests skip when the interpreter cannot import aiosmtpd.
bool AiosmtpdServer::available() {
    return run_process({kPython, "-c", "import aiosmtpd"}).exit_code == 0;
}

AiosmtpdServer::AiosmtpdServer(const AiosmtpdOptions& options) {
    std::vector<std::string> args = {kPython, std::string(TARNWICK_TEST_FIXTURES) + "/smtp/aiosmtpd_peer.py",
                                     "--messages", (dir_.path() / "messages").string(), "--events",
                                     (dir_.path() / "events").string()};
    // The certificate and key are written into the temporary directory. Implicit TLS is passed
    // only together with TLS.
    if (options.tls) {
        const auto [cert, key] = options.tls->write(dir_.path(), "server");
        args.insert(args.end(), {"--tls", cert.string(), key.string()});
        if (options.implicit_tls) args.push_back("--implicit-tls");
    }
    if (options.auth) args.insert(args.end(), {"--auth", options.auth->first, options.auth->second});
    const auto output = dir_.path() / "server.out";
    process_ = std::make_unique<BackgroundProcess>(args, output);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        const std::string text = read_file(output);
        // Waiting for the newline after READY ensures the port digits are fully written. Offset 6
        // skips "READY ", so "READY 2525\n" yields 2525.
        if (const auto ready = text.find("READY "); ready != std::string::npos && text.find('\n', ready) != std::string::npos) {
            port_ = static_cast<std::uint16_t>(std::stoi(text.substr(ready + 6)));
            return;
        }
        // Throws with whatever the script printed if it exits, or if 30 seconds pass without
        // READY.
        if (!process_->running() || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("aiosmtpd did not start: " + text);
        std::this_thread::sleep_for(20ms);
    }
}

// Each line is one JSON message. After 10 seconds it returns what it has, possibly fewer than
// count, and leaves the check to the caller.
std::vector<nlohmann::json> AiosmtpdServer::messages(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        std::vector<nlohmann::json> out;
        for (const auto& line : lines_of(read_file(dir_.path() / "messages")))
            out.push_back(nlohmann::json::parse(line));
        if (out.size() >= count || std::chrono::steady_clock::now() > deadline) return out;
        std::this_thread::sleep_for(20ms);
    }
}

std::vector<std::string> AiosmtpdServer::events() { return lines_of(read_file(dir_.path() / "events")); }

}  // namespace tw
