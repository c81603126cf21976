/*
 * Support code for the fuzz targets. `fail` prints an escaped finding and aborts. `split_input`
 * cuts an input into parts. `ScriptedPeer` hands its job to the one `PeerThread` through `run`,
 * which first waits for the previous job to finish, so peers play strictly one after another.
 * `received` then waits for that job's `done` flag before the caller reads what the client sent.
 */
#include "fuzz_support.hpp"

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <string>

#include "util/display_text.hpp"

namespace tw::fuzz {

void fail(std::string_view what, std::string_view detail) {
    std::fprintf(stderr, "\nFINDING: %s\n", escape_for_display(what).c_str());
    if (!detail.empty()) std::fprintf(stderr, "  %s\n", escape_for_display(detail).c_str());
    std::fflush(stderr);
    std::abort();
}

namespace {

struct ScratchDir {
    std::filesystem::path path;

    ScratchDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "tarnwick-fuzz-XXXXXX").string();
        // `mkdtemp` rewrites the XXXXXX in place, which is why the template is a mutable string;
        // failure ends the run as a finding.
        if (::mkdtemp(templ.data()) == nullptr) fail("cannot create a scratch directory", templ);
        path = templ;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

const std::filesystem::path& scratch_dir() {
    // Made on the first call; its destructor removes the whole tree when the process exits.
    static const ScratchDir dir;
    return dir.path;
}

std::vector<std::string_view> split_input(std::string_view text, char separator, std::size_t max_parts) {
    std::vector<std::string_view> parts;
    // Stops after max_parts - 1 cuts so the last push keeps the rest: "a\x1eb\x1ec" with max_parts
    // 2 gives "a" and "b\x1ec". With max_parts 0 or 1 nothing is cut.
    while (parts.size() + 1 < max_parts) {
        const auto at = text.find(separator);
        if (at == std::string_view::npos) break;
        parts.push_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    parts.push_back(text);
    return parts;
}

namespace {

// The thread every peer plays on, and the one job it has.
struct PeerThread {
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> job;
    // Starts true so the first `run` installs its job without waiting.
    bool done = true;
    std::thread thread{[this] {
        for (;;) {
            std::unique_lock lock(mutex);
            // The job is moved out and cleared under the lock, then run unlocked, so callers of
            // `run` and `wait` can take the mutex meanwhile.
            changed.wait(lock, [&] { return job != nullptr; });
            auto run = std::move(job);
            job = nullptr;
            lock.unlock();
            run();
            lock.lock();
            done = true;
            changed.notify_all();
        }
    }};

    static PeerThread& instance() {
        // Never destroyed: the thread waits for work until the process ends.
        static PeerThread* const peer_thread = new PeerThread;
        return *peer_thread;
    }

    void run(std::function<void()> work) {
        std::unique_lock lock(mutex);
        // A second peer's constructor blocks here until the first peer's play has ended.
        changed.wait(lock, [&] { return done; });
        done = false;
        job = std::move(work);
        changed.notify_all();
    }

    void wait() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return done; });
    }
};

}  // namespace

ScriptedPeer::ScriptedPeer(int fd, std::string reply) : reply_(std::move(reply)) { start(fd, false); }

ScriptedPeer::ScriptedPeer(Listener listener, std::string reply) : reply_(std::move(reply)) {
    start(listener.fd, true);
}

void ScriptedPeer::start(int fd, bool accept_first) {
    PeerThread::instance().run([this, fd, accept_first] {
        if (!accept_first) return play(fd);
        pollfd p{fd, POLLIN, 0};
        // When no client connects within 10 s, the job returns without playing, and `received_`
        // stays empty.
        if (::poll(&p, 1, 10'000) != 1) return;
        const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) play(connection);
    });
}

ScriptedPeer::~ScriptedPeer() { received(); }

const std::string& ScriptedPeer::received() {
    // `finished_` spares the destructor a second wait once `received` has already waited.
    if (!finished_) PeerThread::instance().wait();
    finished_ = true;
    return received_;
}

void ScriptedPeer::play(int fd) {
    std::size_t sent = 0;
    bool writing = true;
    // With nothing to send, the write side is shut at once so the client reads the end of the
    // stream immediately.
    if (reply_.empty()) {
        ::shutdown(fd, SHUT_WR);
        writing = false;
    }
    char buffer[16 * 1024];
    for (;;) {
        pollfd p{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
        // A client under test never stays silent this long: its own
        // time-outs end it first.
        if (::poll(&p, 1, 30'000) != 1) break;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            // A zero read means the client closed its end; EAGAIN and EINTR are retried through
            // the next poll.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
            if (n > 0) received_.append(buffer, static_cast<std::size_t>(n));
        }
        if (writing && (p.revents & POLLOUT)) {
            const ssize_t n = ::send(fd, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += static_cast<std::size_t>(n);
            // After an error or a complete send, only writing stops; the loop keeps reading until
            // the client closes.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || sent == reply_.size()) {
                ::shutdown(fd, SHUT_WR);
                writing = false;
            }
        }
    }
    ::close(fd);
}

}  // namespace tw::fuzz
